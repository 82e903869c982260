#pragma once

// The engine's own file steps that read the same on every system, on top of
// the platform layer (platform/file_system.h): the mover's numbered free
// names and partial copies, and the free names of the engine's logs. Private
// to the engine; the tests reach them to show the guarantees directly.

#include "platform/file_system.h"
#include "status.h"

#include <QFile>
#include <QString>

namespace sorvane::file_ops {

// The name of every partial copy: ".sorvane-move-" and 16 lower-case hex
// digits, then ".part". Nothing else is ever removed as a partial copy.
bool is_partial_copy_name(const QString& name);

// A finished copy of a file on another volume, under a partial copy's name.
struct PartialCopy {
    QString path;
    platform::CopyLock lock;  // held on the copy until it is in place
};

// Copies `source` into a new partial copy in `target_dir` (created
// exclusively, readable by its owner only while it fills), flushes it to
// disk, gives it the source's permission bits (and, when running as root,
// its owner and group) and modification time, and checks that its size
// matches the source. The copy is read from the handle whose identity is
// checked against `expected` (when known): another file at `source` is not
// copied. On any failure the partial copy is removed and the reason says why
// (and, when the removal fails too, which copy is left); the source is never
// touched.
Outcome<PartialCopy> copy_to_temp(const QString& source, const FileIdentity& expected,
                                  const QString& target_dir);

// Removes from `dir` every partial copy (by its name) that no living move
// holds: what a move that was killed outright left behind. Never removes
// anything else, nor a folder or a link.
void remove_partial_copies(const QString& dir);

// Removes what a failed step made at `path` (`what` names it for the user);
// on failure, the reason names what is left behind.
Status remove_left_behind(const QString& path, const char* what);

// "{base_name}_{counter}{extension}" for `name`, taken literally: the
// extension runs from the last dot, unless only dots come before it (a
// leading dot belongs to the base name). When that is longer than `limit`
// (in the units of platform::name_length()), the base name loses characters
// (whole ones: a surrogate pair is one) from its end until it fits; only a
// base name used up entirely lets the extension lose its end.
QString numbered_name(const QString& name, int counter, qsizetype limit);

// Creates a new file for writing in `dir` under `name`, or, when anything
// has that name, under the first free numbered_name() of it, as the mover
// numbers a name; never replaces, empties or writes through anything.
// Returns the path of the file that `file` now has open; fails with the
// system's message when no file can be made there.
Outcome<QString> create_at_free_name(const QString& dir, const QString& name, QFile& file);

}  // namespace sorvane::file_ops
