#pragma once

// File-system steps of the mover that must never replace an existing file.
// Private to the engine; the tests reach them to show the guarantees directly.

#include <QString>

namespace sorvane::file_ops {

enum class Placement {
    Done,         // the file now lives at the new name; the old name is gone
    Taken,        // something already exists at the new name; nothing changed
    OtherVolume,  // the two names lie on different volumes; nothing changed
    Failed,       // any other failure; nothing changed
};

struct PlaceOutcome {
    Placement placement = Placement::Failed;
    QString error;  // the file system's message, for Failed
};

// Renames `from` to `to` only if nothing (file, folder or link) exists at
// `to`, atomically: renameat2(RENAME_NOREPLACE), else link() and unlink(),
// else an exclusive placeholder that the rename then takes over; on Windows
// MoveFileExW without MOVEFILE_REPLACE_EXISTING. Never copies.
PlaceOutcome rename_no_replace(const QString& from, const QString& to);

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

// Result of copying a file to another volume.
struct CopyOutcome {
    QString temp_path;  // the finished copy, when `error` is empty
    QString error;
    CopyLock lock;  // held on the finished copy until it is in place
};

// Copies `source` into a new partial copy in `target_dir` (created
// exclusively, readable by its owner only while it fills), flushes it to
// disk, gives it the source's permission bits (and, when running as root,
// its owner and group) and modification time, and checks that its size
// matches the source. On any failure the partial copy is removed and
// `error` says why; the source is never touched.
CopyOutcome copy_to_temp(const QString& source, const QString& target_dir);

// Removes from `dir` every partial copy (by its name) that no living move
// holds: what a move that was killed outright left behind. Never removes
// anything else, nor a folder or a link.
void remove_partial_copies(const QString& dir);

// Removes a file; empty on success, else the file system's message.
QString remove_file(const QString& path);

// Flushes a folder's entries to disk where the platform allows it.
void sync_folder(const QString& dir);

// True when a file, folder or link (even a dangling one) exists at `path`.
bool something_at(const QString& path);

}  // namespace sorvane::file_ops
