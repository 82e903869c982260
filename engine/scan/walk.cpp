// The walk: every file under a folder, listed by kind (scan_files).
#include "platform/file_system.h"
#include "scan/scan.h"

#include <QByteArray>
#include <QDir>
#include <QSet>

#include <vector>

namespace sorvane {

namespace {

// The folders of the systems' recycle bins and of their own bookkeeping:
// a deleted copy there is older than the live picture and would be kept
// over it, and a copy moved out of a bin cannot be restored. Never walked,
// whatever the case of their names. ".Trash-{uid}" and the freedesktop.org
// home trash ("Trash" under ".local/share") are told apart below.
constexpr const char* SYSTEM_FOLDERS[] = {"$RECYCLE.BIN", "System Volume Information", ".Trash"};

bool is_trash_of_user(const QString& name) {
    const QLatin1String prefix(".Trash-");
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size()) return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i)
        if (!name[i].isDigit()) return false;
    return true;
}

bool named(const QString& name, const char* text) {
    return name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

// A sub-folder waiting to be walked, and the names of the two folders above
// it (empty where the scanned folder's text names none).
struct PendingFolder {
    QString media_path;
    QString name;
    QString parent_name;
};

bool is_excluded(const PendingFolder& folder, const QString& name) {
    for (const char* excluded : EXCLUDED_FOLDERS)
        if (platform::same_folder_name(name, QLatin1String(excluded))) return true;
    for (const char* system : SYSTEM_FOLDERS)
        if (named(name, system)) return true;
    return is_trash_of_user(name) || (named(name, "Trash") && named(folder.name, "share") &&
                                      named(folder.parent_name, ".local"));
}

void add_to_inventory(Inventory& inventory, const QString& name, QString path) {
    switch (kind_of(name)) {
        case MediaKind::Image:
            inventory.images.append(std::move(path));
            break;
        case MediaKind::Video:
            inventory.videos.append(std::move(path));
            break;
        case MediaKind::Audio:
            inventory.audio.append(std::move(path));
            break;
        case MediaKind::Other:
            inventory.others.append(std::move(path));
            break;
    }
}

// The last two names of the scanned folder's text, for the trash test.
PendingFolder top_folder(const QString& folder) {
    QStringList names =
        QDir::fromNativeSeparators(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    PendingFolder top{folder, {}, {}};
    if (!names.isEmpty()) top.name = names.takeLast();
    if (!names.isEmpty()) top.parent_name = names.takeLast();
    return top;
}

}  // namespace

Inventory scan_files(const QString& folder, QStringList* errors, ScanControl* worker,
                     QList<NotRead>* not_read) {
    platform::FileSystem& fs = platform::file_system();
    Inventory inventory;
    // The folders entered, by their identity on their volume, so that a
    // folder reached a second time (through a bind mount or another
    // redirection) is not walked again.
    QSet<FileIdentity> entered;
    // Depth first, a folder before its contents: the stack holds the folders
    // still to walk, the next one on top.
    std::vector<PendingFolder> stack;
    stack.push_back(top_folder(folder));
    for (bool first = true; !stack.empty(); first = false) {
        // A stop is noticed between folders; the top folder is always listed.
        if (!first && worker && !worker->_is_running.load()) break;
        const PendingFolder current = std::move(stack.back());
        stack.pop_back();
        // Only the scanned folder itself may be reached through a link.
        const Outcome<platform::FolderListing> listing = fs.list_folder(current.media_path, first);
        if (!listing.ok()) {
            if (not_read) not_read->append({current.media_path, listing.status().reason()});
            continue;
        }
        if (entered.contains(listing.value().identity)) continue;
        entered.insert(listing.value().identity);

        const QString prefix = join_path(current.media_path, QString());
        std::vector<PendingFolder> sub_folders;
        for (const platform::FolderEntry& entry : listing.value().entries) {
            const bool is_folder = entry.type != platform::EntryType::File;
            if (!entry.name_is_text) {
                // Such bytes would become a text that names another file, or
                // none, and whatever the scan did with it would be done to
                // the wrong file.
                if (errors && entry.type != platform::EntryType::LinkedFolder)
                    errors->append(
                        QStringLiteral("[ERROR] %1: %2")
                            .arg(prefix + escaped_name(entry.raw_name),
                                 is_folder
                                     ? QStringLiteral(
                                           "folder name is not valid UTF-8; folder not scanned")
                                     : QStringLiteral(
                                           "file name is not valid UTF-8; file left alone")));
                continue;
            }
            if (entry.type == platform::EntryType::LinkedFolder) continue;
            if (entry.type == platform::EntryType::Folder) {
                if (!is_excluded(current, entry.name))
                    sub_folders.push_back({prefix + entry.name, entry.name, current.name});
                continue;
            }
            QString path = prefix + entry.name;
            if (entry.online_only && kind_of(entry.name) != MediaKind::Other) {
                // Listed, so that the log names it, but never opened: opening
                // it would download it.
                if (errors)
                    errors->append(QStringLiteral("[ERROR] %1: %2")
                                       .arg(path, QLatin1String(platform::ONLINE_ONLY)));
                inventory.online_only.append(path);
            }
            add_to_inventory(inventory, entry.name, std::move(path));
        }
        for (auto it = sub_folders.rbegin(); it != sub_folders.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return inventory;
}

}  // namespace sorvane
