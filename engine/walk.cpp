// The walk: every file under a folder, listed by kind (scan_files).
#include "native_path.h"
#include "stages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace sorvane {

namespace {

bool is_excluded(const QString& name) {
    // Windows' folder names ignore case: "duplicates" there is the very
    // folder that a move into "Duplicates" fills.
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity name_case = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity name_case = Qt::CaseSensitive;
#endif
    for (const char* excluded : EXCLUDED_FOLDERS)
        if (name.compare(QLatin1String(excluded), name_case) == 0) return true;
    return false;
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

// The folders entered, by their identity on their volume, so that a folder
// reached a second time (through a bind mount, a junction or another
// redirection) is not walked again.
using EnteredFolders = QSet<FileIdentity>;

// The identity of an open folder, as the reading stage reads a file's.
FileIdentity folder_identity(std::uint64_t volume, std::uint64_t index) {
    FileIdentity id;
    id.known = true;
    id.volume = volume;
    id.index_lo = index;
    return id;
}

#ifdef Q_OS_WIN
using NativePath = std::wstring;

NativePath native_of(const QString& folder) { return win32_path(folder); }
NativePath native_child(const NativePath& parent, const std::wstring& name) {
    if (!parent.empty() && (parent.back() == L'\\' || parent.back() == L'/')) return parent + name;
    return parent + L'\\' + name;
}
#else
using NativePath = std::string;

NativePath native_of(const QString& folder) { return QFile::encodeName(folder).toStdString(); }
NativePath native_child(const NativePath& parent, const char* name) {
    NativePath child;
    child.reserve(parent.size() + 1 + std::char_traits<char>::length(name));
    child += parent;
    child += '/';
    child += name;
    return child;
}
#endif

// A sub-folder waiting to be walked.
struct PendingFolder {
    NativePath native;
    QString media_path;
};

// One folder's listing: its files as media paths, its sub-folders (pruned),
// in the order the file system gave them.
struct Listing {
    std::vector<QString> file_names;
    std::vector<QString> file_paths;
    std::vector<PendingFolder> sub_folders;
    QStringList errors;  // entries left out, one error line each
};

#ifdef Q_OS_WIN

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
struct FindCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
    }
};

bool folder_id(const NativePath& folder, FileIdentity& id) {
    HANDLE raw =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, HandleCloser> handle(raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(raw, &info)) return false;
    id = folder_identity(
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

// Lists `folder` unless it cannot be listed or was entered before.
bool list_folder(const NativePath& folder, const QString& media_path, EnteredFolders& entered,
                 Listing& out) {
    FileIdentity id;
    if (!folder_id(folder, id) || entered.contains(id)) return false;
    entered.insert(id);
    WIN32_FIND_DATAW data;
    const NativePath pattern = native_child(folder, L"*");
    HANDLE raw = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (raw == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, FindCloser> find(raw);
    const QString prefix = join_path(media_path, QString());
    do {
        const std::wstring native_name(data.cFileName);
        if (native_name == L"." || native_name == L"..") continue;
        const QString name = QString::fromStdWString(native_name);
        const bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                             data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
        if (is_dir && is_link) continue;  // a link to a folder: neither entered nor listed
        if (is_dir) {
            if (!is_excluded(name))
                out.sub_folders.push_back({native_child(folder, native_name), prefix + name});
            continue;
        }
        out.file_paths.push_back(prefix + name);
        out.file_names.push_back(name);
    } while (FindNextFileW(raw, &data));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

#else

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool list_folder(const NativePath& folder, const QString& media_path, EnteredFolders& entered,
                 Listing& out) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;
    struct stat st;
    if (fstat(dirfd(dir.get()), &st) != 0) return false;
    const FileIdentity id = folder_identity(static_cast<std::uint64_t>(st.st_dev),
                                            static_cast<std::uint64_t>(st.st_ino));
    if (entered.contains(id)) return false;
    entered.insert(id);
    const QString prefix = join_path(media_path, QString());
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        // A listing that breaks off is passed over like one that could not start.
        if (!entry) return errno == 0;
        const char* raw_name = entry->d_name;
        if (raw_name[0] == '.' &&
            (raw_name[1] == '\0' || (raw_name[1] == '.' && raw_name[2] == '\0')))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems give no type in the listing: ask for this entry only.
            struct stat entry_st;
            if (lstat(native_child(folder, raw_name).c_str(), &entry_st) != 0) continue;
            type = S_ISDIR(entry_st.st_mode) ? DT_DIR : S_ISLNK(entry_st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) {
            // A link to a folder is neither entered nor listed; any other link
            // (to a file, or dangling) is listed like a file.
            struct stat target;
            if (stat(native_child(folder, raw_name).c_str(), &target) == 0 &&
                S_ISDIR(target.st_mode))
                continue;
        }
        if (!QUtf8StringView(raw_name).isValidUtf8()) {
            // File names are read as UTF-8 (QFile::decodeName): these bytes
            // would become a text that names another file, or none, and
            // whatever the scan did with it would be done to the wrong file.
            out.errors.append(
                QStringLiteral("[ERROR] %1: %2")
                    .arg(prefix + escaped_name(QByteArray(raw_name)),
                         type == DT_DIR
                             ? QStringLiteral("folder name is not valid UTF-8; folder not scanned")
                             : QStringLiteral("file name is not valid UTF-8; file left alone")));
            continue;
        }
        const QString name = QFile::decodeName(raw_name);
        if (type == DT_DIR) {
            if (!is_excluded(name))
                out.sub_folders.push_back({native_child(folder, raw_name), prefix + name});
            continue;
        }
        out.file_paths.push_back(prefix + name);
        out.file_names.push_back(name);
    }
}

#endif

}  // namespace

Inventory scan_files(const QString& folder, QStringList* errors, ScanControl* worker) {
    Inventory inventory;
    EnteredFolders entered;
    // Depth first, a folder before its contents: the stack holds the folders
    // still to walk, the next one on top.
    std::vector<PendingFolder> stack;
    stack.push_back({native_of(folder), folder});
    for (bool first = true; !stack.empty(); first = false) {
        // A stop is noticed between folders; the top folder is always listed.
        if (!first && worker && !worker->_is_running.load()) break;
        const PendingFolder current = std::move(stack.back());
        stack.pop_back();
        Listing listing;
        if (!list_folder(current.native, current.media_path, entered, listing)) continue;
        if (errors) *errors += listing.errors;
        for (std::size_t i = 0; i < listing.file_paths.size(); ++i)
            add_to_inventory(inventory, listing.file_names[i], std::move(listing.file_paths[i]));
        for (auto it = listing.sub_folders.rbegin(); it != listing.sub_folders.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return inventory;
}

}  // namespace sorvane
