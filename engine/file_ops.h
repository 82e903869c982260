#pragma once

// File-system steps of the mover that must never replace an existing file.
// Private to the engine; the tests reach them to show the guarantees directly.

#include "status.h"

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

}  // namespace sorvane::file_ops
