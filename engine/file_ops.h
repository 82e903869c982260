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

// Result of copying a file to another volume.
struct CopyOutcome {
    QString temp_path;  // the finished copy, when `error` is empty
    QString error;
};

// Copies `source` into a new temporary file in `target_dir` (created
// exclusively), flushes it to disk, gives it the source's modification time
// and checks that its size matches the source. On any failure the partial
// copy is removed and `error` says why; the source is never touched.
CopyOutcome copy_to_temp(const QString& source, const QString& target_dir);

// Removes a file; empty on success, else the file system's message.
QString remove_file(const QString& path);

// Flushes a folder's entries to disk where the platform allows it.
void sync_folder(const QString& dir);

// True when a file, folder or link (even a dangling one) exists at `path`.
bool something_at(const QString& path);

}  // namespace sorvane::file_ops
