// The reading stage: one fingerprint task per media file, on a pool of
// threads; the outcomes are taken on the calling thread as the tasks finish
// and enter the tables in the order of the files.
#include "platform/file_system.h"
#include "platform/process.h"
#include "reading/completion_pool.h"
#include "reading/decode/image_decode.h"
#include "reading/memory_budget.h"
#include "reading/reading.h"
#include "scan/scan.h"
#include "status.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <new>

namespace sorvane {

namespace {

constexpr qint64 DIGEST_BYTES = 10485760;

FileStats stats_of(const platform::FileState& state, std::int64_t pixels) {
    return FileStats{pixels, state.size, state.mod_date, state.identity};
}

FileOutcome error_outcome(const QString& path, const QString& message) {
    FileOutcome out;
    out.res_type = FileOutcome::Type::Error;
    out.path = path;
    out.message = message;
    return out;
}

}  // namespace

std::optional<FileStats> measure_file(const QString& path) {
    const Outcome<platform::FileState> read = platform::file_system().state_of(path);
    // An online-only file is never acted on: its data would be downloaded.
    if (!read.ok() || !read.value().regular || read.value().online_only) return std::nullopt;
    return stats_of(read.value(), 0);
}

int max_workers() {
    const int processors = platform::usable_processors();
    if (processors <= 0) return 4;
    return std::min(processors, 8);
}

namespace {

// The digest of the file's first DIGEST_BYTES and its state, read on one
// handle, and whether it changed while it was read; the reason when the file
// cannot be opened or read.
struct MediaRead {
    HashValue digest;
    platform::FileState state;
    bool changed = false;
};

Outcome<MediaRead> read_media(const QString& path) {
    platform::FileSystem& fs = platform::file_system();
    QFile file;
    const Outcome<platform::FileState> opened = fs.open_for_reading(path, file);
    if (!opened.ok()) return opened.status();
    const QByteArray head = file.read(DIGEST_BYTES);  // one buffer, at most DIGEST_BYTES
    if (file.error() != QFileDevice::NoError) return Status::failure(file.errorString());
    MediaRead out;
    out.digest = HashValue::digest(QCryptographicHash::hash(head, QCryptographicHash::Md5));
    out.state = opened.value();
    const Outcome<platform::FileState> after = fs.state_of_open(file);
    out.changed = !after.ok() || after.value().size != out.state.size ||
                  after.value().mod_date != out.state.mod_date;
    return out;
}

}  // namespace

std::optional<HashValue> get_file_hash(const QString& path) {
    const Outcome<MediaRead> read = read_media(path);
    if (!read.ok()) return std::nullopt;
    return read.value().digest;
}

std::optional<FileOutcome> process_single_file_threaded(const QString& path) {
    switch (kind_of(QFileInfo(path).fileName())) {
        case MediaKind::Image: {
            // The stats are those of the handle the picture was decoded from.
            platform::FileState state;
            Fingerprint fingerprint;
            std::int64_t pixels = 0;
            try {
                const imaging::ReducedPicture picture = imaging::read_reduced_picture(path, &state);
                pixels = picture.pixels;
                fingerprint = {HashValue::image(imaging::phash(picture.fitted)),
                               HashValue::image(imaging::dhash(picture.fitted))};
            } catch (const imaging::DecodeError& e) {
                return error_outcome(path, QString::fromUtf8(e.what()));
            }
            FileOutcome out;
            out.res_type = FileOutcome::Type::Image;
            out.path = path;
            out.fingerprint = fingerprint;
            out.stats = stats_of(state, pixels);
            return out;
        }
        case MediaKind::Video:
        case MediaKind::Audio: {
            const Outcome<MediaRead> read = read_media(path);
            if (!read.ok()) {
                FileOutcome out = error_outcome(path, read.status().reason());
                out.res_type = FileOutcome::Type::NotRead;
                return out;
            }
            if (read.value().changed)
                return error_outcome(path, QStringLiteral("the file changed while it was read"));
            FileOutcome out;
            out.res_type = FileOutcome::Type::Media;
            out.path = path;
            out.fingerprint = {read.value().digest, read.value().digest};
            out.stats = stats_of(read.value().state, 0);
            return out;
        }
        case MediaKind::Other:
            break;
    }
    return std::nullopt;
}

namespace {

// How often the stage looks at the stop flag while no task finishes.
constexpr std::chrono::milliseconds STOP_POLL{20};

// One task's outcome and the place of its file in the list.
struct Finished {
    qsizetype index = 0;
    std::optional<FileOutcome> outcome;
};

// The task: runs on a pool thread and owns all it uses (the path, the budget,
// the stop flag), so that one whose decoder cannot be interrupted may outlive
// a stage that has returned on a stop.
std::optional<FileOutcome> read_file(const QString& path,
                                     std::shared_ptr<imaging::MemoryBudget> budget,
                                     std::shared_ptr<const std::atomic<bool>> stopped) noexcept {
    try {
        const imaging::ReadingTask task(std::move(budget), std::move(stopped));
        for (;;) {
            try {
                const imaging::MemoryGrant base =
                    imaging::reserve_decode_memory(imaging::READING_TASK_BASE_BYTES);
                return process_single_file_threaded(path);
            } catch (const imaging::RetryLater&) {
                // Let go of everything for an older task; read the file again.
            }
        }
    } catch (const std::bad_alloc&) {
        return error_outcome(path, QStringLiteral("out of memory"));
    } catch (const std::exception& e) {
        return error_outcome(path, QString::fromUtf8(e.what()));
    } catch (...) {
        return error_outcome(path, QStringLiteral("unknown failure"));
    }
}

void enter_outcome(CacheResult& cache, const std::optional<FileOutcome>& outcome) {
    if (!outcome) return;
    if (outcome->res_type == FileOutcome::Type::NotRead) {
        cache.not_read.append({outcome->path, outcome->message});
        return;
    }
    if (outcome->res_type == FileOutcome::Type::Error) {
        cache.errors.append(QStringLiteral("[ERROR] %1: %2").arg(outcome->path, outcome->message));
        return;
    }
    if (!cache.phash_cache.contains(outcome->path)) cache.valid_files.append(outcome->path);
    cache.phash_cache.insert(outcome->path, outcome->fingerprint.h1);
    cache.dhash_cache.insert(outcome->path, outcome->fingerprint.h2);
    cache.stats_cache.insert(outcome->path, outcome->stats);
}

}  // namespace

CacheResult build_cache(const QStringList& files, ScanControl* worker) {
    CacheResult cache;
    DiagnosticSink& diagnostics = diagnostics_of(worker);
    diagnostics.diagnostic(QStringLiteral("\nBuilding cache (threaded)..."));
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<imaging::MemoryBudget> budget = imaging::reading_budget();
    if (!files.isEmpty() && !(worker && !worker->_is_running.load())) {
        // Released at the end of this block: a stopped stage waits there for
        // its running tasks (up to READING_STOP_WAIT).
        CompletionPool<Finished> pool(max_workers(), READING_STOP_WAIT);
        for (qsizetype i = 0; i < files.size(); ++i) {
            pool.submit([i, path = files[i], budget, stopped]() noexcept {
                return Finished{i, read_file(path, budget, stopped)};
            });
        }

        // Outcomes that finished before an earlier file's, waiting for it: the
        // tables are filled in the order of `files`, so that which file opens
        // a slot or stays among equals never depends on thread timing.
        std::map<qsizetype, std::optional<FileOutcome>> waiting;
        qsizetype next = 0;
        const int total = static_cast<int>(files.size());
        int completed = 0;
        while (pool.outstanding() > 0) {
            std::optional<Finished> finished = pool.take_for(STOP_POLL);
            if (worker && !worker->_is_running.load()) {
                // This outcome and any later one are dropped. Running tasks are
                // told to give up: their reservations and their decoders (which
                // look at the flag) throw DecodeStopped.
                pool.cancel_pending();
                stopped->store(true);
                budget->wake_all();
                break;
            }
            if (!finished) continue;
            ++completed;
            waiting.emplace(finished->index, std::move(finished->outcome));
            for (auto it = waiting.begin(); it != waiting.end() && it->first == next;
                 it = waiting.erase(it), ++next)
                enter_outcome(cache, it->second);
            if (worker) worker->report_progress({completed, total, -1, -1});
        }
        // After a stop: the outcomes taken, in the order of their files.
        for (const auto& [index, outcome] : waiting) enter_outcome(cache, outcome);
    }  // the pool is released here, its running tasks waited for
    diagnostics.diagnostic(QStringLiteral("\nCache complete."));
    return cache;
}

}  // namespace sorvane
