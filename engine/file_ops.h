#pragma once

// The engine's own file-system steps: those of the mover, which must never
// replace an existing file, and the writing of the engine's logs. Private to
// the engine; the tests reach them to show the guarantees directly.
//
// file_ops.cpp holds the steps that read the same on every system;
// file_ops_posix.cpp and file_ops_windows.cpp (one of them is built) hold
// the system calls, declared in the last section below.

#include "status.h"

#include <QFile>
#include <QString>

namespace sorvane::file_ops {

enum class Placement {
    Done,         // the file now lives at the new name; the old name is gone
    Taken,        // something already exists at the new name; nothing changed
    OtherVolume,  // the two names lie on different volumes; nothing changed
};

// Renames `from` to `to` only if nothing (file, folder or link) exists at
// `to`, atomically: renameat2(RENAME_NOREPLACE), else link() and unlink(),
// else an exclusive placeholder that the rename then takes over; on Windows
// MoveFileExW without MOVEFILE_REPLACE_EXISTING. Never copies. Fails with
// the file system's message on any other failure; nothing changed then,
// unless the reason also says that a new name it made could not be removed.
Outcome<Placement> rename_no_replace(const QString& from, const QString& to);

// The name of every partial copy: ".sorvane-move-" and 16 lower-case hex
// digits, then ".part". Nothing else is ever removed as a partial copy.
bool is_partial_copy_name(const QString& name);

// Keeps a partial copy marked as in use (POSIX: an flock held on it) for as
// long as it lives, so that another mover never takes it for a leftover.
class CopyLock {
public:
    CopyLock() = default;
    explicit CopyLock(int fd) : fd_(fd) {}
    CopyLock(CopyLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    CopyLock& operator=(CopyLock&& other) noexcept;
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;
    ~CopyLock();

private:
    int fd_ = -1;
};

// A finished copy of a file on another volume, under a partial copy's name.
struct PartialCopy {
    QString path;
    CopyLock lock;  // held on the copy until it is in place
};

// Copies `source` into a new partial copy in `target_dir` (created
// exclusively, readable by its owner only while it fills), flushes it to
// disk, gives it the source's permission bits (and, when running as root,
// its owner and group) and modification time, and checks that its size
// matches the source. On any failure the partial copy is removed and the
// reason says why (and, when the removal fails too, which copy is left);
// the source is never touched.
Outcome<PartialCopy> copy_to_temp(const QString& source, const QString& target_dir);

// Removes from `dir` every partial copy (by its name) that no living move
// holds: what a move that was killed outright left behind. Never removes
// anything else, nor a folder or a link.
void remove_partial_copies(const QString& dir);

// True when a file, folder or link (even a dangling one) exists at `path`.
bool something_at(const QString& path);

// Removes what a failed step made at `path` (`what` names it for the user);
// on failure, the reason names what is left behind.
Status remove_left_behind(const QString& path, const char* what);

// "{base_name}_{counter}{extension}" for `name`, taken literally: the
// extension runs from the last dot, unless only dots come before it (a
// leading dot belongs to the base name). When that is longer than `limit`
// (in the units of name_length()), the base name loses characters (whole
// ones: a surrogate pair is one) from its end until it fits; only a base
// name used up entirely lets the extension lose its end.
QString numbered_name(const QString& name, int counter, qsizetype limit);

// Writes all `size` bytes of `data` to `file`, retrying a short write; the
// retry reports why the rest cannot be written (a full disk). False then,
// and file.errorString() says why.
bool write_all(QFileDevice& file, const char* data, qint64 size);

// What open_for_rewrite found at its name.
enum class Rewrite {
    Opened,  // `file` is open on the regular file at the name, empty
    Taken,   // the name holds what the call must leave alone; nothing changed
};

// What open_for_rewrite may do to a regular file that already has its name.
enum class EarlierFile {
    Emptied,    // it is opened and emptied
    LeftAlone,  // the name is Taken, as by anything else
};

// Opens `path` for writing as an empty regular file, created when nothing
// has the name; never through a symbolic link (nor, on Windows, another
// reparse point). A link (even a dangling one), a folder, a pipe or a device
// at the name is left alone, and so is a regular file unless `earlier` lets
// it be emptied, which happens only once it is known to be one. `file`
// receives the open file (unbuffered) only when the answer is Opened. Fails
// with the file system's message when the name cannot be opened for another
// reason (no permission, a read-only volume).
Outcome<Rewrite> open_for_rewrite(const QString& path, EarlierFile earlier, QFile& file);

// ---------------------------------------------------------------------------
// System calls, one definition in file_ops_posix.cpp and one in
// file_ops_windows.cpp.

// Removes a file (never a folder); fails with the file system's message.
Status remove_file(const QString& path);

// Flushes a folder's entries to disk where the system allows it.
void sync_folder(const QString& dir);

// The longest file name that `dir` takes, in the units of name_length():
// bytes on POSIX, UTF-16 code units on Windows.
qsizetype longest_name(const QString& dir);
qsizetype name_length(const QString& name);

// The steps of copy_to_temp and remove_partial_copies that differ by system:
// flushing the copy's data to disk; giving it the source's modification time
// (to the nanosecond where the system keeps it) and its permission bits and
// owner (nothing to do on Windows, where access follows the folder's rules);
// marking it as held while it lives; and removing a leftover copy only when
// it is a plain file that no living process holds.
bool flush_to_disk(QFile& file);
bool copy_modification_time(const QFile& source, QFile& copy);
Status copy_permissions(const QFile& source, QFile& copy);
CopyLock lock_copy(QFile& copy);
bool remove_if_unheld(const QString& path);

}  // namespace sorvane::file_ops
