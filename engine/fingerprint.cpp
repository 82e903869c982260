// The reading stage: one fingerprint task per media file, on a pool of
// threads; the outcomes are taken on the calling thread as the tasks finish
// and enter the tables in the order of the files.
#include "completion_pool.h"
#include "image_decode.h"
#include "memory_budget.h"
#include "native_path.h"
#include "stages.h"
#include "status.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace sorvane {

namespace {

constexpr qint64 DIGEST_BYTES = 10485760;

// Which file `path` names, following links, and whether the path itself is
// a symbolic link. Unknown when the file system will not say: such a file is
// then never taken for another path's file.
FileIdentity read_identity(const std::filesystem::path& p) {
    FileIdentity id;
    std::error_code ec;
    id.symlink = std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec));
#ifdef Q_OS_WIN
    const std::wstring native = win32_path(QString::fromStdWString(p.native()));
    const HANDLE raw =
        CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(raw, &info)) {
        id.known = true;
        id.volume = info.dwVolumeSerialNumber;
        id.index_lo = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(raw);
#else
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
        id.known = true;
        id.volume = static_cast<std::uint64_t>(st.st_dev);
        id.index_lo = static_cast<std::uint64_t>(st.st_ino);
    }
#endif
    return id;
}

// The size and modification time (following a link), or the file system's
// reason why they could not be read. The one reading of both, for the scan
// and for the result actions' check that a file is as the scan saw it.
Outcome<FileStats> read_size_and_time(const std::filesystem::path& p) {
#ifdef Q_OS_WIN
    // The standard library here keeps whole seconds of the time; the handle
    // gives its 100 ns ticks.
    const std::wstring native = win32_path(QString::fromStdWString(p.native()));
    const HANDLE raw = CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return Status::failure(qt_error_string(static_cast<int>(GetLastError())));
    BY_HANDLE_FILE_INFORMATION info;
    const bool read = GetFileInformationByHandle(raw, &info);
    const DWORD code = GetLastError();
    CloseHandle(raw);
    if (!read) return Status::failure(qt_error_string(static_cast<int>(code)));
    const auto size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto ticks = (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                       info.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t TICKS_PER_SECOND = 10000000;
    constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000;  // since 1601-01-01
    const std::int64_t since_epoch = ticks - UNIX_EPOCH_TICKS;
    return FileStats{0, size,
                     static_cast<double>(since_epoch / TICKS_PER_SECOND) +
                         static_cast<double>(since_epoch % TICKS_PER_SECOND) / TICKS_PER_SECOND};
#else
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return Status::failure(QString::fromStdString(ec.message()));
    const auto written = std::filesystem::last_write_time(p, ec);
    if (ec) return Status::failure(QString::fromStdString(ec.message()));
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    return FileStats{0, static_cast<std::int64_t>(size),
                     std::chrono::duration<double>(since_epoch).count()};
#endif
}

Outcome<FileStats> read_stats(const QString& path, std::int64_t pixels) {
    const auto p = fs_path(path);
    Outcome<FileStats> read = read_size_and_time(p);
    if (!read.ok()) return read;
    read.value().pixels = pixels;
    read.value().identity = read_identity(p);
    return read;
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
    const Outcome<FileStats> read = read_size_and_time(fs_path(path));
    if (!read.ok()) return std::nullopt;
    return read.value();
}

int max_workers() {
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors == 0) return 4;
    return static_cast<int>(std::min(processors, 8u));
}

std::optional<HashValue> get_file_hash(const QString& path) {
    if (is_special_file(path)) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(DIGEST_BYTES);  // one buffer, at most DIGEST_BYTES
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return HashValue::digest(QCryptographicHash::hash(head, QCryptographicHash::Md5));
}

std::optional<FileOutcome> process_single_file_threaded(const QString& path) {
    switch (kind_of(QFileInfo(path).fileName())) {
        case MediaKind::Image: {
            std::int64_t pixels = 0;
            Fingerprint fingerprint;
            try {
                // The decoder's hold on the file ends when this block does.
                const imaging::ReducedPicture picture = imaging::read_reduced_picture(path);
                pixels = picture.pixels;
                fingerprint = {HashValue::image(imaging::phash(picture.fitted)),
                               HashValue::image(imaging::dhash(picture.fitted))};
            } catch (const imaging::DecodeError& e) {
                return error_outcome(path, QString::fromUtf8(e.what()));
            }
            const Outcome<FileStats> read = read_stats(path, pixels);
            if (!read.ok()) return error_outcome(path, read.status().reason());
            FileOutcome out;
            out.res_type = FileOutcome::Type::Image;
            out.path = path;
            out.fingerprint = fingerprint;
            out.stats = read.value();
            return out;
        }
        case MediaKind::Video:
        case MediaKind::Audio: {
            const std::optional<HashValue> digest = get_file_hash(path);
            if (!digest) return std::nullopt;
            const Outcome<FileStats> read = read_stats(path, 0);
            if (!read.ok()) return error_outcome(path, read.status().reason());
            FileOutcome out;
            out.res_type = FileOutcome::Type::Media;
            out.path = path;
            out.fingerprint = {*digest, *digest};
            out.stats = read.value();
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
