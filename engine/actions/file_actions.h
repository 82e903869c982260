#pragma once

// The file actions behind the result actions: the mover, the action log and
// the recycle bin.

#include "common.h"
#include "platform/file_system.h"
#include "status.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {

// What a move call respects besides its list. Every member is optional.
struct MoveGuard {
    // What the scan read of each file: a file whose identity is known here
    // is moved only while its name still holds that very file; one that holds
    // another is left in place (LEFT_CHANGED).
    const StatsTable* seen = nullptr;
    // The folder the files were found under: each file, and the review
    // folder, are reached from it without following a link, a junction or a
    // mount point (empty: each from its own folder, and the review folder
    // from the folder that holds it).
    QString scanned_folder;
    // Asked just before each file that exists: a LeftFile leaves that file
    // where it is (recorded in `left_in_place`), and the call goes on.
    std::function<std::optional<LeftFile>(const QString& file)> check;
    // Read before each file; once true, the call returns what it has moved
    // with `stopped` set. May be set from any thread or a signal handler.
    const std::atomic<bool>* stop = nullptr;
    // Called after each file that moved, with its old path, its new one and
    // what it is there (or why that could not be read).
    std::function<void(const QString& from, const QString& to,
                       const Outcome<platform::FileState>& now)>
        on_moved;
};

// A move that failed part-way: the file it failed on, why, and what had been
// moved before it.
class MoveError : public std::runtime_error {
public:
    MoveError(QString file, QString reason, MoveResult moved_before);
    QString file;
    QString reason;
    MoveResult moved_before;
};

// Moves every file of `files`, in order, into the kind sub-folders of
// `base_folder`, never replacing anything (not even a name taken while the
// move runs). A name that is taken gets "_{counter}" before its extension,
// the base name shortened (by whole characters) when the name would grow
// past the file system's limit. Across volumes a file is copied, flushed,
// given its modification time, permission bits (and, for root, its owner and
// group) and checked before its source is removed; a partial copy that an
// earlier move killed outright left in a kind folder is removed by the next
// move into it. Throws MoveError on the first failure: the files before it
// stay moved, the failing file and those after it stay where they were, and
// no partial copy is left behind. `guard` may leave files in place or stop
// the call between two files.
MoveResult move_files(const QStringList& files, const QString& base_folder,
                      const MoveGuard& guard = {});
MoveResult move_review_files(const QList<ReviewPair>& pairs, const QString& base_folder,
                             const MoveGuard& guard = {});

class LogWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The scan's group tables cut down to what one action moved: each record keeps
// only the members found in `actual_moved_files` (exact texts), in order;
// records left with none are dropped. Shared by every caller of write_logs.
DuplicateGroupTable moved_duplicate_groups(const DuplicateGroupTable& dup_groups,
                                           const QStringList& actual_moved_files);
ReviewGroupTable moved_review_groups(const ReviewGroupTable& review_groups,
                                     const QStringList& actual_moved_files);

// `folder` joined with "log_{yyyyMMdd_HHmmss}.txt" for the local time `now`;
// when that name, or its record of moves' name, is taken, "log_{stamp}_1.txt",
// "_2" and so on.
QString action_log_path(const QString& folder, const QDateTime& now);

// Writes the action log to `log_path`, which must not exist yet, in the
// platform's default encoding (UTF-8 for the whole log when that encoding
// cannot represent every character). Throws LogWriteError on failure, and
// then leaves no file at `log_path`, unless the part written cannot be
// removed, which the message then says.
void write_logs(const DuplicateGroupTable& dup_groups, const ReviewGroupTable& review_groups,
                const QStringList& errors, const QString& log_path);

class RecycleBinUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends each file to the platform's recycle bin; returns the files that could
// not be sent, after writing the diagnostic line "Error deleting {path}:
// {reason}" for each to `diagnostics`. Throws RecycleBinUnavailable before
// touching any file when there is no usable recycle bin.
std::vector<DeletionFailure> stage_for_deletion(
    const QStringList& files, const QString& src_folder,
    DiagnosticSink& diagnostics = standard_output_sink());

}  // namespace sorvane
