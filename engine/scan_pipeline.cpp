// The walk, the pipeline that reads as the scan, and the shared helpers.
#include "native_path.h"
#include "photo_tool_v16.h"
#include "status.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_set>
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

const std::array<const char*, 9> IMAGE_FORMATS = {"png",  "jpg",  "jpeg", "bmp", "heic",
                                                  "heif", "webp", "tiff", "raw"};
const std::array<const char*, 8> VIDEO_FORMATS = {"mp4", "mov", "mkv",  "avi",
                                                  "wmv", "flv", "mpeg", "m4v"};
const std::array<const char*, 7> AUDIO_FORMATS = {"mp3", "wav", "m4a", "flac", "aac", "ogg", "wma"};
const std::array<const char*, 3> EXCLUDED_FOLDERS = {"Duplicates", "For Review", "Deleted Files"};

QString extension_of(const QString& file_name) {
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file_name.mid(dot + 1).toLower();
}

namespace {
template <std::size_t N>
bool in_table(const std::array<const char*, N>& table, const QString& ext) {
    for (const char* entry : table)
        if (ext == QLatin1String(entry)) return true;
    return false;
}
}  // namespace

MediaKind kind_of(const QString& file_name) {
    const QString ext = extension_of(file_name);
    if (in_table(IMAGE_FORMATS, ext)) return MediaKind::Image;
    if (in_table(VIDEO_FORMATS, ext)) return MediaKind::Video;
    if (in_table(AUDIO_FORMATS, ext)) return MediaKind::Audio;
    return MediaKind::Other;
}

QString join_path(const QString& folder, const QString& name) {
    const QChar sep = QDir::separator();
    if (folder.isEmpty() || folder.endsWith(sep) || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + sep + name;
}

// ---------------------------------------------------------------------------
// Size text

QString format_size(std::int64_t size_bytes) {
    struct Unit {
        std::int64_t bytes;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1073741824, " GB"}, {1048576, " MB"}, {1024, " KB"}};
    for (const Unit& unit : kUnits) {
        if (size_bytes < unit.bytes) continue;
        // size_bytes / unit in tenths, rounded to nearest with halves to even,
        // in whole numbers so that no binary fraction can tip a half.
        const std::int64_t whole = size_bytes / unit.bytes;
        const std::int64_t rest = size_bytes % unit.bytes;  // below 2^30: rest * 10 fits
        std::int64_t tenths = whole * 10 + rest * 10 / unit.bytes;
        const std::int64_t left = rest * 10 % unit.bytes;  // what the tenths leave over
        if (2 * left > unit.bytes || (2 * left == unit.bytes && tenths % 2 != 0)) ++tenths;
        return QStringLiteral("%1.%2%3")
            .arg(tenths / 10)
            .arg(tenths % 10)
            .arg(QLatin1String(unit.name));
    }
    return QString::number(size_bytes) + QStringLiteral(" Bytes");
}

// ---------------------------------------------------------------------------
// The walk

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

// A folder's identity on its volume, so that a folder reached a second time
// (through a bind mount, a junction or another redirection) is not walked again.
struct FolderId {
    std::uint64_t volume = 0;
    std::uint64_t index_hi = 0;
    std::uint64_t index_lo = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}(id.volume);
        h ^= std::hash<std::uint64_t>{}(id.index_hi) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::uint64_t>{}(id.index_lo) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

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

bool folder_id(const NativePath& folder, FolderId& id) {
    HANDLE raw =
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, HandleCloser> handle(raw);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(raw, &info)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// Lists `folder` unless it cannot be listed or was entered before.
bool list_folder(const NativePath& folder, const QString& media_path,
                 std::unordered_set<FolderId, FolderIdHash>& entered, Listing& out) {
    FolderId id;
    if (!folder_id(folder, id) || !entered.insert(id).second) return false;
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

// `raw` as text, each byte that is not part of a valid UTF-8 sequence written
// as \xHH, so that an error line can show which name it means.
QString escaped_name(const QByteArray& raw) {
    QString out;
    qsizetype i = 0;
    while (i < raw.size()) {
        // The shortest valid piece from here is one whole character.
        qsizetype length = 0;
        for (qsizetype k = 1; k <= 4 && i + k <= raw.size() && length == 0; ++k)
            if (QUtf8StringView(raw.constData() + i, k).isValidUtf8()) length = k;
        if (length > 0) {
            out += QString::fromUtf8(raw.constData() + i, length);
            i += length;
        } else {
            const auto byte = static_cast<unsigned char>(raw[i]);
            out +=
                QStringLiteral("\\x") + QString::number(byte, 16).rightJustified(2, u'0').toUpper();
            ++i;
        }
    }
    return out;
}

bool list_folder(const NativePath& folder, const QString& media_path,
                 std::unordered_set<FolderId, FolderIdHash>& entered, Listing& out) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return false;
    struct stat st;
    if (fstat(dirfd(dir.get()), &st) != 0) return false;
    const FolderId id{static_cast<std::uint64_t>(st.st_dev), 0,
                      static_cast<std::uint64_t>(st.st_ino)};
    if (!entered.insert(id).second) return false;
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
    std::unordered_set<FolderId, FolderIdHash> entered;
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

// ---------------------------------------------------------------------------
// The pipeline

namespace {

// Writes the skipped-files log into `src`: UTF-8 without a byte-order mark,
// every line ended by CR LF. Returns the log's path, or fails with the error
// line for the scan's list; the scan goes on either way.
Outcome<QString> write_skipped_log(const QString& src, const QStringList& others) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString timestamp = now.toString(QStringLiteral("HHmmss"));
    const QString date_str = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString log_path =
        join_path(src, QStringLiteral("skipped_files_log_%1.txt").arg(timestamp));

    QByteArray text;
    const auto line = [&text](const QString& s) { text += s.toUtf8() + "\r\n"; };
    line(QStringLiteral("===== SKIPPED FILES (%1) =====").arg(others.size()));
    line(QStringLiteral("Scan Date: ") + date_str);
    line(QString());
    for (const QString& path : others) line(path);

    QFile file(log_path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(text) == text.size() && file.flush();
    if (!written)
        return Status::failure(QStringLiteral("[ERROR] %1: %2").arg(log_path, file.errorString()));
    return log_path;
}

ScanResult empty_shape(const QString& src, Inventory inventory, QStringList errors) {
    ScanResult result;
    result.inventory = std::move(inventory);
    result.errors = std::move(errors);
    result.dup_folder = join_path(src, QStringLiteral("Duplicates"));
    result.review_folder = join_path(src, QStringLiteral("For Review"));
    result.empty = true;
    return result;
}

// What the result actions check a file against before they act on it: the
// stats of every file the result names.
void keep_stats_of_named_files(ScanResult& result, const StatsTable& stats_cache) {
    const auto keep = [&](const QString& path) {
        const auto found = stats_cache.constFind(path);
        if (found != stats_cache.cend()) result.file_stats.insert(path, *found);
    };
    for (const QString& path : result.duplicates) keep(path);
    for (const ReviewPair& pair : result.review) {
        keep(pair.file_to_move);
        keep(pair.reference_file);
    }
    for (const auto& entry : result.dup_groups) keep(entry.value.master);
    for (const auto& entry : result.review_groups) keep(entry.value.reference);
}

ScanResult early_aborted_shape() {
    ScanResult result;
    result.aborted = true;
    return result;
}

}  // namespace

ScanResult run_cleaner(const QString& src, int threshold, ScanControl* worker) {
    const QString dup_folder = join_path(src, QStringLiteral("Duplicates"));
    const QString review_folder = join_path(src, QStringLiteral("For Review"));

    QStringList walk_errors;
    Inventory inventory = scan_files(src, &walk_errors, worker);
    const QStringList media_files = inventory.images + inventory.videos + inventory.audio;

    CacheResult cache = build_cache(media_files, worker);
    cache.errors = walk_errors + cache.errors;

    DiagnosticSink& diagnostics = diagnostics_of(worker);
    const BucketTable buckets = split_large_groups(
        group_files_by_resolution(cache.valid_files, cache.stats_cache), cache.stats_cache);

    diagnostics.diagnostic(
        QStringLiteral("\n[DEBUG] Total groups created: %1").arg(buckets.size()));
    if (buckets.empty()) {
        diagnostics.diagnostic(QStringLiteral("[DEBUG] No groups created"));
        return empty_shape(src, std::move(inventory), std::move(cache.errors));
    }
    qsizetype largest = 0;
    for (const Bucket& bucket : buckets) largest = std::max(largest, bucket.files.size());
    diagnostics.diagnostic(QStringLiteral("[DEBUG] Largest group size: %1").arg(largest));

    // A stop noticed before matching: a scan that had fingerprinted something
    // ends as aborted (a scan that had fingerprinted nothing ended as empty above).
    if (worker && !worker->_is_running.load()) return early_aborted_shape();

    ScanResult result;
    const int total_files = static_cast<int>(cache.valid_files.size());
    int processed_so_far = 0;
    std::int64_t recoverable_bytes = 0;
    for (const Bucket& bucket : buckets) {
        diagnostics.diagnostic(QStringLiteral("[DEBUG] Processing group %1 with %2 files")
                                   .arg(bucket.name)
                                   .arg(bucket.files.size()));
        const MatchCounts earlier{static_cast<int>(result.duplicates.size()),
                                  static_cast<int>(result.review.size())};
        const MatchResult found =
            process(bucket.files, cache.phash_cache, cache.dhash_cache, cache.stats_cache,
                    threshold, worker, processed_so_far, total_files, earlier);
        processed_so_far += static_cast<int>(bucket.files.size());

        result.duplicates += found.strong_moves;
        result.review += found.review_moves;
        result.dup_groups.append(found.duplicate_groups);
        result.review_groups.append(found.review_groups);

        for (const QString& path : found.strong_moves)
            recoverable_bytes += cache.stats_cache.value(path).size;
        for (const ReviewPair& pair : found.review_moves)
            recoverable_bytes += cache.stats_cache.value(pair.file_to_move).size;
    }
    keep_stats_of_named_files(result, cache.stats_cache);

    result.inventory = std::move(inventory);
    result.errors = std::move(cache.errors);
    if (!result.inventory.others.isEmpty()) {
        const Outcome<QString> log = write_skipped_log(src, result.inventory.others);
        if (log.ok())
            result.skipped_log = log.value();
        else
            result.errors.append(log.status().reason());
    }

    result.recoverable_size = format_size(recoverable_bytes);
    diagnostics.diagnostic(
        QStringLiteral("[DEBUG] Recoverable Size: %1").arg(*result.recoverable_size));

    result.dup_folder = dup_folder;
    result.review_folder = review_folder;
    result.aborted = worker && worker->_was_stopped.load();
    return result;
}

}  // namespace sorvane
