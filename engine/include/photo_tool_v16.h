#pragma once

// The Sorvane scan engine and its result actions: the one header of the
// engine that the desktop program and the command-line scanner see (the
// engine's target publishes this folder alone). The stages one at a time, and
// the file actions behind the result actions, are in the engine's own
// stages.h, which only the engine, the tests, the benchmarks and the fuzz
// targets include.
//
// Threads: `run_cleaner` and every stage it calls run on the caller's thread
// (the scan thread), except the per-file fingerprint tasks of `build_cache`,
// which run on a pool of at most eight threads and touch only their own file.
// The result actions are called on one thread at a time.
//
// State: every call builds its records and hands them to the caller; no
// result, setting or progress is kept from one call to the next. What the
// engine does keep lives for the process, not for a scan: the memory budget
// that every picture decode draws on (so that pictures still being read for a
// stopped scan count against the next one), the fingerprint tasks that ran on
// past their scan's stop (awaited by ScanningProcess), and the file system in
// use, which the tests replace through the platform layer's seam
// (ScopedFileSystem), and Qt's process-wide allocation limit for pictures,
// set at the first picture Qt reads.

#include "ordered_table.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sorvane {

// ---------------------------------------------------------------------------
// Names

// `raw`, a name as the file system gives it, as text: each valid UTF-8
// character as itself, each byte that is not part of one as "\xhh" (two
// lower-case hex digits), so that a message can say which name it means.
QString escaped_name(const QByteArray& raw);
// "\xhh", `byte` in two lower-case hex digits: how escaped_name() writes a
// byte that is not part of a character, and sorvane-scan a control
// character.
QString escaped_byte(unsigned char byte);

// ---------------------------------------------------------------------------
// Records

struct Inventory {
    QStringList images;
    QStringList videos;
    QStringList audio;
    QStringList others;
    // The media files above whose data is not on this disk (online-only
    // files of a cloud-synced folder): listed, but never opened, which would
    // download them.
    QStringList online_only;
    friend bool operator==(const Inventory&, const Inventory&) = default;
};

// The files of `inventory` to fingerprint: its images, videos and audio
// files, in that order, less the online-only ones.
QStringList media_to_read(const Inventory& inventory);

// Which file a path names, following symbolic links: a link and its target,
// or two hard links, have equal identities. The one record of a file's
// identity in the engine: the reading stage reads it for every file, the
// walk for every folder it enters.
struct FileIdentity {
    bool known = false;    // false when the file system would not say
    bool symlink = false;  // the path itself is a symbolic link
    // POSIX: the device number; Windows: the volume serial number.
    std::uint64_t volume = 0;
    // The file's number on its volume. POSIX: the inode number; Windows: the
    // 64-bit file index, nFileIndexHigh above nFileIndexLow.
    std::uint64_t index_lo = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What the engine knows of a fingerprinted file besides its fingerprint.
struct FileStats {
    FileStats() = default;
    // The identity may be left out where it does not matter (records made by
    // hand): an unknown identity is never taken for another file's.
    FileStats(std::int64_t pixel_count, std::int64_t bytes, double modified,
              FileIdentity file_identity = {})
        : pixels(pixel_count), size(bytes), mod_date(modified), identity(file_identity) {}

    std::int64_t pixels = 0;  // full-size width * height; 0 for audio and video
    std::int64_t size = 0;    // bytes
    double mod_date = 0;      // seconds since the epoch, with fraction
    FileIdentity identity;    // which file the path names
    friend bool operator==(const FileStats&, const FileStats&) = default;
};

// One hash value: a 64-bit image hash (pHash or dHash) or a 128-bit content
// digest (MD5). Values of different kinds are never equal.
struct HashValue {
    enum class Kind : std::uint8_t { Image, Digest };
    Kind kind = Kind::Image;
    std::uint64_t hi = 0;  // image hash: all 64 bits; digest: bytes 0..7, big-endian
    std::uint64_t lo = 0;  // digest: bytes 8..15, big-endian; 0 for an image hash

    static HashValue image(std::uint64_t bits) { return {Kind::Image, bits, 0}; }
    // From 16 raw digest bytes.
    static HashValue digest(const QByteArray& raw16);
    bool is_image() const { return kind == Kind::Image; }
    // 16 lower-case hex digits for an image hash, 32 for a digest.
    QString to_hex() const;
    friend bool operator==(const HashValue&, const HashValue&) = default;
};
std::size_t qHash(const HashValue& h, std::size_t seed = 0) noexcept;

// A file's pair of hash values: (pHash, dHash) for a picture, the content
// digest twice for audio and video.
struct Fingerprint {
    HashValue h1;
    HashValue h2;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

using HashTable = QHash<QString, HashValue>;
using StatsTable = QHash<QString, FileStats>;

// A listed file or folder that the scan could not read and that has no error
// line: a folder that could not be listed, an audio or video file whose
// beginning could not be read. `reason` is the system's own, or what the
// engine saw ("not a regular file").
struct NotRead {
    QString path;
    QString reason;
    friend bool operator==(const NotRead&, const NotRead&) = default;
};

// What one fingerprint task gives back.
struct FileOutcome {
    // NotRead: audio or video that could not be read (`message` says why).
    enum class Type { Image, Media, Error, NotRead };
    Type res_type = Type::Error;
    QString path;
    Fingerprint fingerprint;  // Image and Media only
    FileStats stats;          // Image and Media only
    QString message;          // Error and NotRead: the failure's description
};

// The reading stage's outputs.
struct CacheResult {
    QStringList valid_files;  // fingerprinted paths, in the order of the media list
    HashTable phash_cache;    // path -> first hash value
    HashTable dhash_cache;    // path -> second hash value
    StatsTable stats_cache;   // path -> FileStats
    QStringList errors;       // "[ERROR] {path}: {message}", in order taken
    QList<NotRead> not_read;  // audio and video that could not be read, in file order
};

// A comparison bucket: a name and its ordered paths.
struct Bucket {
    QString name;
    QStringList files;
    friend bool operator==(const Bucket&, const Bucket&) = default;
};
using BucketTable = std::vector<Bucket>;

struct DuplicateGroup {
    QString master;     // the kept file
    QStringList moved;  // files put into the duplicate list in its favour
    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

struct ReviewGroup {
    QString reference;       // the keeper the candidates resemble
    QStringList candidates;  // files to review, in the order found
    friend bool operator==(const ReviewGroup&, const ReviewGroup&) = default;
};

// (candidate, reference): the first goes to the For Review folder.
struct ReviewPair {
    QString file_to_move;
    QString reference_file;
    friend bool operator==(const ReviewPair&, const ReviewPair&) = default;
};

using DuplicateGroupTable = OrderedTable<DuplicateGroup>;
using ReviewGroupTable = OrderedTable<ReviewGroup>;

// The matcher's four results for one bucket.
struct MatchResult {
    QStringList strong_moves;
    QList<ReviewPair> review_moves;
    DuplicateGroupTable duplicate_groups;
    ReviewGroupTable review_groups;
};

// One scan's result. Which fields carry values depends on its shape: empty
// (`empty` true), early aborted (`aborted` true, folders empty), or normal.
struct ScanResult {
    QStringList duplicates;
    QList<ReviewPair> review;
    Inventory inventory;
    DuplicateGroupTable dup_groups;
    ReviewGroupTable review_groups;
    QStringList errors;
    QString dup_folder;
    QString review_folder;
    std::optional<QString> skipped_log;
    bool aborted = false;
    bool empty = false;
    std::optional<QString> recoverable_size;  // normal shape only
    // Every listed file or folder that got neither a fingerprint nor an
    // error line, and why: the walk's, then the reading stage's (in every
    // shape but the early aborted one). Neither the window nor the action
    // log shows them.
    QList<NotRead> not_read;
    // The scanned folder as the caller gave it: the result actions reach
    // every file from it without following a link (empty in the early
    // aborted shape).
    QString folder;
    // The size and modification time that the scan measured of every file
    // the result names: the duplicates, the review candidates, the kept files
    // and the references (normal shape only). The result actions act on a
    // file only while it and the file it was matched against still match.
    StatsTable file_stats;
};

// ---------------------------------------------------------------------------
// Following and stopping a scan

struct ProgressEvent {
    int scanned = 0;
    int total = 0;
    int duplicates = 0;  // -1 during the reading stage
    int review = 0;      // -1 during the reading stage
    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Where the engine's diagnostic lines go: plain lines for whoever watches the
// process ("[DEBUG] Total groups created: 3", "Error deleting {path}: {e}"),
// which nothing in the program reads back.
//
// `diagnostic` receives one line at a time, without its line ending; a line
// may begin with "\n", a blank line before it. It is called on the thread
// that runs the engine call writing the line (the scan thread for a scan,
// the caller's thread for the recycle-bin hand-off), never on a pool
// thread, and must not throw. The default writes the line as UTF-8 and a
// "\n" to standard output and flushes it (write_standard_output_line).
class DiagnosticSink {
public:
    virtual ~DiagnosticSink() = default;
    virtual void diagnostic(const QString& line);
};

// The sink of callers that give none: standard output (the default above).
DiagnosticSink& standard_output_sink();

// What the engine requires of the caller's control object. The flags are
// written by the caller (any thread) and read by the engine on the scan
// thread; `report_progress` and the inherited `diagnostic` are called on the
// scan thread.
class ScanControl : public DiagnosticSink {
public:
    // Asks the scan to wind down: sets `_was_stopped`, then clears
    // `_is_running`, so that a scan which notices the stop reports `aborted`.
    void stop() {
        _was_stopped.store(true);
        _is_running.store(false);
    }

    virtual void report_progress(const ProgressEvent& event) = 0;

    std::atomic<bool> _is_running{true};
    std::atomic<bool> _was_stopped{false};
};

// ---------------------------------------------------------------------------
// The scan

// Lists every file under `folder`, top down, a folder's files before its
// sub-folders, pruning EXCLUDED_FOLDERS and the systems' recycle bins and
// system folders ("$RECYCLE.BIN", "System Volume Information", ".Trash",
// ".Trash-{uid}", "Trash" under ".local/share", in any case), never
// entering a link, junction or mount point to a folder below `folder`, nor a
// folder already entered. Unreadable folders are passed over in silence.
// An online-only media file is listed, also in `online_only`, with the line
// "[ERROR] {path}: online-only file, not downloaded" in `errors`. A folder
// that cannot be listed (the scanned folder included) is recorded in
// `not_read`, when given, with the system's reason.
// A file or folder whose name cannot be told as text without loss (bytes
// that are not valid UTF-8 on Linux) is neither listed nor entered: it gets
// a line "[ERROR] {path}: {reason}" in `errors` (when given) instead, its
// name as escaped_name() shows it.
// When `worker` is given and its `_is_running` is found cleared before a
// folder other than the first, the walk ends there with what it has listed.
Inventory scan_files(const QString& folder, QStringList* errors = nullptr,
                     ScanControl* worker = nullptr, QList<NotRead>* not_read = nullptr);

// One whole scan. `threshold` is the cleaning level (0, 2, 5 or 10);
// `worker` may be null (no progress, no stopping).
ScanResult run_cleaner(const QString& src, int threshold, ScanControl* worker);

// Fingerprints `files` on a pool of max_workers() threads, one task per path
// submitted in order; outcomes are taken on the calling thread in the order
// the tasks finish, with one report_progress(completed, files.size(), -1, -1)
// per outcome taken. Outcomes enter the tables and lists in the order of
// `files`, whatever the order in which they finish. The stop flag is looked at
// each time a task finishes and at least every 20 ms: a stop cancels the tasks
// not yet started, drops that outcome and any later one, enters the outcomes
// taken before it, tells the running tasks to give up (their reservations and
// their decoders' libraries stop) and waits up to READING_STOP_WAIT for them.
// A decode inside a library that cannot be interrupted (libheif, Qt's image
// plugins) may run on past that wait; ScanningProcess waits for it at the
// process's end. Picture decodes draw on one memory budget for the whole
// process (memory_budget.h).
CacheResult build_cache(const QStringList& files, ScanControl* worker);

// The process's side of scanning, for the whole of a program's main: made
// first thing, before the application object, and destroyed last.
// Constructing it sets up what every process that runs scans needs (see
// prepare_scanning_process in stages.h). Its destructor waits up to `grace`
// for fingerprint tasks that ran on past their scan's stop; should one still run then, inside a
// library that static destructors would tear down under it, it flushes what the process wrote and
// ends the process at once (std::_Exit) with the status given to ends_with(). Not copyable; one per
// process.
class ScanningProcess {
public:
    explicit ScanningProcess(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
    ~ScanningProcess();
    ScanningProcess(const ScanningProcess&) = delete;
    ScanningProcess& operator=(const ScanningProcess&) = delete;

    // Returns `status`, and makes it the status that the destructor ends the
    // process with should it have to: `return process.ends_with(code);`.
    int ends_with(int status) {
        status_ = status;
        return status;
    }

private:
    std::chrono::milliseconds grace_;
    int status_ = 0;
};
// ---------------------------------------------------------------------------
// File actions

// A file that an action left where it was because it, or the file it was
// matched against, is no longer what the scan saw.
struct LeftFile {
    QString path;    // as it stood in the action's list
    QString reason;  // one of the LEFT_* texts below
    QString match;   // the kept file or reference, when that is what changed
    friend bool operator==(const LeftFile&, const LeftFile&) = default;
};
inline constexpr const char* LEFT_CHANGED = "the file changed since the scan";
inline constexpr const char* LEFT_KEPT_CHANGED = "its kept file is gone or changed since the scan";
inline constexpr const char* LEFT_REFERENCE_CHANGED =
    "its reference file is gone or changed since the scan";
inline constexpr const char* LEFT_UNKNOWN = "the scan holds no record of the file or its match";

struct MoveResult {
    QStringList actual_moved_files;  // source paths as passed in, in order moved
    int moved_count = 0;
    QString recovered_size;  // format_size(recovered_bytes)
    std::int64_t recovered_bytes = 0;
    QList<LeftFile> left_in_place;  // files the guard's check left, in list order
    bool stopped = false;           // the guard's stop ended the call before its list did
};

struct DeletionFailure {
    QString path;  // as it stood in the list
    QString reason;
};

// ---------------------------------------------------------------------------
// Result actions: the steps behind the window's Move and Secure Delete
// buttons, shared by the window and `sorvane-scan`. They run the file actions
// above on a completed scan and return the texts to show; asking the user
// first and showing the texts is the caller's. `scan` is never changed.

enum class MoveAction { Duplicates, Review, All };

// A move call that failed: the file it failed on (empty when the failure
// named none), why, and how many files the action had moved before it (also
// those of an earlier call of Move All).
struct MoveFailure {
    QString file;
    QString reason;
    int moved_before = 0;
};

// What a move action did and what to show for it.
struct MoveActionOutcome {
    // The MoveResult of each call (what it moved before it failed, for a call
    // that failed); nullopt for a call the action did not run.
    std::optional<MoveResult> dup_result;     // move_files
    std::optional<MoveResult> review_result;  // move_review_files
    std::optional<MoveFailure> failure;
    // Files left where they were because they, or the files they were
    // matched against, changed since the scan: both calls', in order.
    QList<LeftFile> left_in_place;
    bool stopped = false;  // the stop flag ended the action between two files
    int total_moved = 0;
    std::int64_t total_recovered_bytes = 0;
    QString size_text;  // format_size, or Move All's own size text
    // The status line and the result text; empty when the caller keeps what
    // it showed before (a move that failed before moving anything keeps
    // both; a move of nothing keeps the result text).
    QString status;
    QString result_text;
    QString log_path;     // the action log written; empty when none was
    QString record_path;  // the record of moves beside it; empty when none was written
    // Why the record misses moved files (it could not be made or written);
    // empty when every moved file is in it. The box text then says so.
    QString record_error;
    QString log_error;  // why the log could not be written; empty otherwise
    // The texts of the boxes the window shows: a critical box titled "Error"
    // when a move failed, else a warning box titled "Warning" when only the
    // log could not be written; empty when there is nothing to show.
    QString critical_text;
    QString warning_text;
};

// Moves the scan's duplicates (into `dup_folder`), its review candidates
// (into `review_folder`), or both in that order; Move All starts the review
// move only after the duplicates move ended without failure or stop. A file
// is moved only while its size and modification time are those of the
// scan's `file_stats`, and those of the file it was matched against (its
// kept file in `dup_groups`, its reference in `review_groups`) too; any
// other is left in place and counted in the texts. When `stop` is given and
// becomes true, the action ends after the file in progress. When at least
// one file moved, also after a failure or a stop, writes the action log of
// what moved into `log_folder` (empty: the current folder), its name stamped
// with `now` (default: the time the action starts). Beside it, the record
// of moves (move_record_path) gets one line as each file moves, so that
// restore_moves can put them back even after a stop, a full disk or a kill;
// a record that cannot be written does not stop the moves (as a log that
// cannot be written does not), and the box text says so. Never throws for a
// failed move, log or record.
MoveActionOutcome run_move_action(MoveAction action, const ScanResult& scan,
                                  const QString& log_folder,
                                  std::optional<QDateTime> now = std::nullopt,
                                  const std::atomic<bool>* stop = nullptr);

// What a Secure Delete did and what to show for it.
struct SecureDeleteOutcome {
    // The files handed to the recycle bin: the scan's duplicates, then its
    // review candidates, in order, less those left in place.
    QStringList files;
    qsizetype sent_count = 0;
    std::vector<DeletionFailure> failures;  // the files that could not be sent
    QList<LeftFile> left_in_place;          // checked as run_move_action checks
    QString result_text;                    // why files were left in place; empty when none was
    // The status line; empty when the recycle bin was unavailable, and then
    // `error_text` holds the critical box's text ("Secure Delete failed: ...")
    // and no file was touched.
    QString status;
    QString error_text;
};

// Sends the scan's duplicates and review candidates (never a reference or a
// kept file) to the recycle bin through stage_for_deletion, less those that
// run_move_action would leave in place; its diagnostic lines go to
// `diagnostics`. Never throws.
SecureDeleteOutcome run_secure_delete(const ScanResult& scan, const QString& src_folder,
                                      DiagnosticSink& diagnostics = standard_output_sink());

// ---------------------------------------------------------------------------
// Putting moved files back

// The record of moves that a move action writes beside its action log
// "{name}.txt": "{name}.moves.jsonl", UTF-8, one JSON object a line (the
// scanned folder first, then one line per moved file, written and flushed to
// disk as the file moves). A record's own path is its own record path.
QString move_record_path(const QString& log_path);

// A file that went back to where the scan found it.
struct RestoredFile {
    QString from;  // where the move had put it
    QString to;    // its original path, where it is now
    friend bool operator==(const RestoredFile&, const RestoredFile&) = default;
};

// A recorded file that stays where it is, and why.
struct FileNotRestored {
    QString path;      // its recorded place (or the record's line, for a damaged one)
    QString original;  // its original path, where the record names one
    QString reason;
    friend bool operator==(const FileNotRestored&, const FileNotRestored&) = default;
};

struct RestoreOutcome {
    QList<RestoredFile> restored;         // in the order they went back
    QList<FileNotRestored> not_restored;  // files that stay, and damaged lines
    int already_back = 0;                 // recorded files found at their original paths already
    QString restore_log;                  // the restore's own log beside the record; empty if none
    // Why nothing could be done at all (no record beside the log, a record
    // that cannot be read); empty otherwise. No file was touched then.
    QString error;
    bool all_back() const { return error.isEmpty() && not_restored.isEmpty(); }
};

// Puts back the files that the move action whose action log is `log_path`
// moved, from its record of moves (which stands for itself when the log
// could not be written; `log_path` may name the record itself): the last moved first, each only
// while it is still at its recorded place with its recorded size, time and identity, while nothing
// stands at its original path, and while both paths lie inside the scanned folder the record names
// (no "." or ".." step, no other root). Missing original folders are made (never through a link);
// the kind folders and review folders left empty are removed, nothing else. Writes a short log of
// its own beside the record. Running it again changes nothing. Never throws for a file or a record
// that cannot be used.
RestoreOutcome restore_moves(const QString& log_path);

// The text shown under the status line after a completed scan: what was
// found, the skipped-files log, and the recoverable size ("0 MB" when the
// result carries none).
QString summary_text(const ScanResult& result);

// The status line after a scan that shows no summary text: one that was
// stopped (`aborted`), and one that found nothing to compare (`empty`).
inline constexpr const char* ABORTED_STATUS = "Scan Aborted by User";
inline constexpr const char* EMPTY_STATUS = "No files found to scan";

}  // namespace sorvane
