#pragma once

// Small helpers for tests on real folders: reading files back, listing a
// tree, and a trash of the test's own.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

namespace sorvane::test {

// The whole file, or "<unreadable>".
QByteArray read_all(const QString& path);

// Every entry under `root` (hidden ones too) as a relative path with '/',
// sorted. With `folders`, folders are listed too, ending with '/'.
QStringList file_tree(const QString& root, bool folders = false);

// read_all, a new file's writing and whether something is there, reaching
// the file by its exact name: on Windows through the \\?\ form of `path`
// (absolute, with no "." or ".." steps), so that a name ending in a dot or a
// blank names itself, as the engine's paths do, where Qt's would fold it onto
// its namesake without them. The write makes a new file in a folder that
// exists; false when it cannot.
QByteArray read_by_exact_name(const QString& path);
bool write_by_exact_name(const QString& path, const QByteArray& content);
bool exists_by_exact_name(const QString& path);

// The finest step of a modification time that the system keeps: 100 ns on
// Windows, 1 ns elsewhere.
#ifdef Q_OS_WIN
inline constexpr qint64 FILE_TIME_STEP_NS = 100;
#else
inline constexpr qint64 FILE_TIME_STEP_NS = 1;
#endif

// A modification time: seconds since the epoch and the nanoseconds after.
struct FileTime {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};
inline void PrintTo(const FileTime& t, std::ostream* os) {
    *os << t.seconds << " s " << t.nanoseconds << " ns";
}

// Sets the modification time of the file at `path` (its nanoseconds a
// multiple of FILE_TIME_STEP_NS); false when the system refuses.
bool set_modification_time(const QString& path, FileTime time);
// The modification time of the file at `path`, as the system keeps it.
std::optional<FileTime> modification_time(const QString& path);

// Keeps `path` (a file or a folder) open as another program would that
// shares it with no one, for as long as it lives: every other open of it
// fails with the system's sharing violation. Only Windows holds a file so;
// elsewhere held() is false.
class HeldWithoutSharing {
public:
    explicit HeldWithoutSharing(const QString& path);
    ~HeldWithoutSharing();
    HeldWithoutSharing(const HeldWithoutSharing&) = delete;
    HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;

    bool held() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

// Makes a symbolic link at `link` to the file `target` (which need not
// exist); false where the system refuses. Windows makes them only for an
// administrator or in developer mode, and Wine's are not links to Windows.
bool make_symlink(const QString& target, const QString& link);

// Makes `link` a link to the folder `target`: a symbolic link, or on Windows
// a directory link or else a junction (cmd's mklink /J, which needs no
// privilege). False when none was made: Wine 8 makes neither.
bool make_folder_link(const QString& target, const QString& link);

// Makes `link` a second name of the file `target` (a hard link); false
// where the system refuses.
bool make_hard_link(const QString& target, const QString& link);

// One file in a recycle bin: where it was, the file in the bin, and the
// bin's record of it.
struct BinEntry {
    QString original;  // spelt from the `root` asked for, with '/'
    QString stored;
    QString record;
};

// The Windows recycle bin's entries for files that were under `root` (an
// absolute path with a drive letter); empty on other systems. Windows keeps
// them in <drive>\$Recycle.Bin\<user's SID>: "$I..." records the original
// path, "$R..." with the same ending is the file. A record holds a version,
// the size and the time of deletion, then (version 2) the path's length and
// the path, or (version 1) the path in a field of MAX_PATH characters;
// UTF-16, little-endian.
QList<BinEntry> windows_bin_entries(const QString& root);

// Points the freedesktop.org trash at a temporary folder for its lifetime:
// XDG_DATA_HOME for the trash, and HOME, which decides which trash a file of
// the temporary folder's volume goes to. GIO reads both once per process, so
// every TemporaryTrash of a process uses the same folder, emptied when one is
// made and when it goes, and removed when the process ends: create one before
// the process's first trash call. The previous values of the variables come
// back when it goes (for child processes started later).
class TemporaryTrash {
public:
    TemporaryTrash();
    ~TemporaryTrash();
    TemporaryTrash(const TemporaryTrash&) = delete;
    TemporaryTrash& operator=(const TemporaryTrash&) = delete;

    QString data_home() const;  // the XDG_DATA_HOME set
    QString trash() const;      // data_home() + "/Trash"

private:
    QByteArray saved_home_;
    QByteArray saved_data_;
    bool had_home_ = false;
    bool had_data_ = false;
};

}  // namespace sorvane::test
