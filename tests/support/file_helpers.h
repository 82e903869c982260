#pragma once

// Small helpers for tests on real folders: reading files back, listing a
// tree, and a trash of the test's own.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sorvane::test {

// The whole file, or "<unreadable>".
QByteArray read_all(const QString& path);

// Every entry under `root` (hidden ones too) as a relative path with '/',
// sorted. With `folders`, folders are listed too, ending with '/'.
QStringList file_tree(const QString& root, bool folders = false);

// Makes a symbolic link at `link` to the file `target` (which need not
// exist); false where the system refuses. Windows makes them only for an
// administrator or in developer mode, and Wine's are not links to Windows.
bool make_symlink(const QString& target, const QString& link);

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
