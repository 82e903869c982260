/*
 * Gives tests their dealings with real files: reading, listing, linking, dating and locking them,
 * and looking into a recycle bin or trash. Jobs whose system calls differ have one body for
 * Windows and one for the rest; the Windows bodies that must reach a file by its literal name
 * build their path with exact_name. A failure comes back as a value (a marker text, false, an
 * empty optional), and the caller decides what it means. TemporaryTrash instead works on shared
 * state, the process's environment and one static folder, so two objects alive together would
 * empty each other's trash.
 */
#include "file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane::test {

QByteArray read_all(const QString& path) {
    QFile f(path);
    // The marker, unlike an empty array, cannot be mistaken for the content of an empty file.
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return f.readAll();
}

QStringList file_tree(const QString& root, bool folders) {
    QStringList out;
    // Without QDir::Hidden the iterator would also skip what lies inside hidden folders;
    // QDir::System adds dangling links and special files on Unix. Folders are walked into even
    // when they are not listed.
    const QDir::Filters filters = (folders ? QDir::AllEntries : QDir::Files) | QDir::Hidden |
                                  QDir::System | QDir::NoDotAndDotDot;
    QDirIterator it(root, filters, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // isDir() follows links, so a symbolic link to a folder gets the '/' too, although the
        // iterator, not told to follow links, does not enter it.
        out.append(QDir(root).relativeFilePath(p) + (QFileInfo(p).isDir() ? "/" : ""));
    }
    // The iterator's order depends on the file system. Sorting goes by character code, so "a.txt"
    // comes before "a/", as '.' is just below '/'.
    out.sort();
    return out;
}

#ifdef Q_OS_WIN
namespace {

// Windows takes a path with this prefix literally and would not read '/' as a separator, hence the
// conversion first: "C:/t/a." becomes "\\?\C:\t\a." and keeps its dot.
std::wstring exact_name(const QString& path) {
    return L"\\\\?\\" + QDir::toNativeSeparators(path).toStdWString();
}

// Ticks of 100 ns from 1601 to 1970, the start of Windows' file times.
constexpr qint64 EPOCH_TICKS = 116444736000000000LL;

}  // namespace

QByteArray read_by_exact_name(const QString& path) {
    // Sharing all three kinds of access lets this open a file that another handle still writes to,
    // unless that handle itself refuses to share.
    const HANDLE h = CreateFileW(exact_name(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return QByteArray("<unreadable>");
    QByteArray out;
    char buffer[4096];
    // ReadFile reports the end of a file by succeeding with 0 bytes, so the loop needs the test of
    // `got` as well as that of the result.
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

bool write_by_exact_name(const QString& path, const QByteArray& content) {
    // CREATE_NEW fails when the name is taken, so an existing file is not overwritten.
    const HANDLE h = CreateFileW(exact_name(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(h, content.constData(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == static_cast<DWORD>(content.size());
    CloseHandle(h);
    return ok;
}

bool exists_by_exact_name(const QString& path) {
    // The attributes are those of a link itself, not of its target, so a dangling link counts as
    // there, as with lstat in the other branch.
    return GetFileAttributesW(exact_name(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool set_modification_time(const QString& path, FileTime time) {
    // The right to write attributes is enough to set a time, and is granted even on a file marked
    // read-only. A folder would need backup semantics to open, so for one this returns false.
    const HANDLE h = CreateFileW(exact_name(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Seconds count 10,000,000 ticks each and nanoseconds are divided by 100: 1 s 500 ns becomes
    // EPOCH_TICKS + 10,000,005.
    const auto ticks = static_cast<ULONGLONG>(EPOCH_TICKS + time.seconds * 10000000LL +
                                              time.nanoseconds / FILE_TIME_STEP_NS);
    const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The two null times leave creation and last access as they are.
    const bool ok = SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    return ok;
}

std::optional<FileTime> modification_time(const QString& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(exact_name(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    const qint64 ticks =
        static_cast<qint64>((static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                            data.ftLastWriteTime.dwLowDateTime) -
        EPOCH_TICKS;
    // Reverses the sum in set_modification_time: 10,000,005 ticks after 1970 give 1 s and 5 * 100
    // = 500 ns.
    return FileTime{ticks / 10000000, (ticks % 10000000) * FILE_TIME_STEP_NS};
}

HeldWithoutSharing::HeldWithoutSharing(const QString& path) {
    // Backup semantics open a folder as well as a file.
    const HANDLE h = CreateFileW(exact_name(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed open gives INVALID_HANDLE_VALUE, which is not null; storing it would make held()
    // true and have the destructor close it.
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

HeldWithoutSharing::~HeldWithoutSharing() {
    if (handle_) CloseHandle(handle_);
}
#else
QByteArray read_by_exact_name(const QString& path) { return read_all(path); }

bool write_by_exact_name(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(content) == content.size();
}

bool exists_by_exact_name(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool set_modification_time(const QString& path, FileTime time) {
    // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
    // time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time.seconds, time.nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

std::optional<FileTime> modification_time(const QString& path) {
    struct stat st {};
    // stat follows a link, as utimensat does with flags of 0, so both time functions deal with the
    // target's time.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

HeldWithoutSharing::HeldWithoutSharing(const QString&) {}
HeldWithoutSharing::~HeldWithoutSharing() = default;
#endif

bool make_symlink(const QString& target, const QString& link) {
#ifdef Q_OS_WIN
    // CreateSymbolicLinkW takes the link before the target, the reverse of symlink().
    const std::wstring t = QDir::toNativeSeparators(target).toStdWString();
    const std::wstring l = QDir::toNativeSeparators(link).toStdWString();
    // Wine makes something here that Windows' calls do not take for a link.
    return CreateSymbolicLinkW(l.c_str(), t.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           QFileInfo(link).isSymLink();
#else
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
#endif
}

bool make_folder_link(const QString& target, const QString& link) {
#ifdef Q_OS_WIN
    // Both attributes are required, so neither a plain folder nor a link made as a file passes;
    // directory links and junctions do.
    const auto is_link = [&] {
        const DWORD attributes = GetFileAttributesW(exact_name(link).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (CreateSymbolicLinkW(
            QDir::toNativeSeparators(link).toStdWString().c_str(),
            QDir::toNativeSeparators(target).toStdWString().c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_link())
        return true;
    // mklink refuses a name that exists, so the place has to be free. This call removes an empty
    // folder or the link itself, not the contents of a link's target.
    RemoveDirectoryW(exact_name(link).c_str());  // whatever a call that failed left
    QProcess cmd;
    cmd.start("cmd.exe", {"/c", "mklink", "/J", QDir::toNativeSeparators(link),
                          QDir::toNativeSeparators(target)});
    cmd.waitForFinished(30000);
    // The state on disk decides, so a cmd that did not start, failed or ran out of its 30 seconds
    // needs no handling of its own.
    return is_link();
#else
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
           0;
#endif
}

bool make_hard_link(const QString& target, const QString& link) {
#ifdef Q_OS_WIN
    return CreateHardLinkW(QDir::toNativeSeparators(link).toStdWString().c_str(),
                           QDir::toNativeSeparators(target).toStdWString().c_str(), nullptr) != 0;
#else
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

QList<BinEntry> windows_bin_entries(const QString& root) {
    QList<BinEntry> out;
#ifdef Q_OS_WIN
    // The first two characters are the drive: "C:/t" leads to "C:/$Recycle.Bin".
    const QDir bin(root.left(2) + QStringLiteral("/$Recycle.Bin"));
    const auto hidden = QDir::Hidden | QDir::System;
    for (const QFileInfo& user : bin.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | hidden)) {
        for (const QFileInfo& info :
             QDir(user.filePath()).entryInfoList({"$I*"}, QDir::Files | hidden)) {
            const QByteArray data = read_all(info.filePath());
            // Version, size and deletion time take 8 bytes each, so a shorter record has no path
            // to read.
            if (data.size() < 24) continue;
            const qint64 version = qFromLittleEndian<qint64>(data.constData());
            qsizetype at = 24;
            qsizetype chars = (data.size() - at) / 2;
            if (version == 2) {
                if (data.size() < 28) continue;
                at = 28;
                // The length in the record is capped by what the file holds: 48 bytes leave (48 -
                // 28) / 2 = 10 characters, even if the record claims 40.
                chars = std::min<qsizetype>((data.size() - at) / 2,
                                            qFromLittleEndian<quint32>(data.constData() + 24));
            } else if (version != 1) {
                continue;
            }
            QString original;
            for (qsizetype i = 0; i < chars; ++i) {
                const auto unit = qFromLittleEndian<quint16>(data.constData() + at + 2 * i);
                // The path may be shorter than its field, so the first zero ends it.
                if (unit == 0) break;
                original += QChar(unit);
            }
            original = QDir::fromNativeSeparators(original);
            // The added '/' keeps "C:/tmp/a" from counting as under "C:/t". `root` must therefore
            // come without a final slash.
            if (!original.startsWith(root + '/', Qt::CaseInsensitive)) continue;
            // The caller's spelling replaces the record's: for root "C:/t", "c:/T/a.jpg" becomes
            // "C:/t/a.jpg". Dropping "$I" from the record's name gives the ending its "$R" file
            // shares.
            out.append({root + original.mid(root.size()),
                        user.filePath() + "/$R" + info.fileName().mid(2), info.filePath()});
        }
    }
#else
    Q_UNUSED(root);
#endif
    return out;
}

namespace {

// The one temporary home of this process's trashes, removed at exit.
QTemporaryDir& process_home() {
    static QTemporaryDir home;
    return home;
}

// Removes the trash folder, or a file standing in its place.
void empty_trash(const QString& trash) {
    // With nothing at the path, isDir() is false and the remove fails without harm.
    if (QFileInfo(trash).isDir())
        QDir(trash).removeRecursively();
    else
        QFile::remove(trash);
}

}  // namespace

// The old values are read before the body replaces them. qgetenv gives an empty array both for an
// unset variable and for an empty one, so the flags tell the destructor whether to restore or
// unset.
TemporaryTrash::TemporaryTrash()
    : saved_home_(qgetenv("HOME")),
      saved_data_(qgetenv("XDG_DATA_HOME")),
      had_home_(qEnvironmentVariableIsSet("HOME")),
      had_data_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    EXPECT_TRUE(process_home().isValid());
    qputenv("HOME", QFile::encodeName(process_home().path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_home()));
    // The data folder is made, but the trash inside is just cleared, so a test starts with no
    // Trash folder at all.
    QDir().mkpath(data_home());
    empty_trash(trash());
}

TemporaryTrash::~TemporaryTrash() {
    empty_trash(trash());
    if (had_home_)
        qputenv("HOME", saved_home_);
    else
        qunsetenv("HOME");
    if (had_data_)
        qputenv("XDG_DATA_HOME", saved_data_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TemporaryTrash::data_home() const { return process_home().path() + "/data"; }

QString TemporaryTrash::trash() const { return data_home() + "/Trash"; }

}  // namespace sorvane::test
