// The reading stage: one fingerprint task per media file.
#include "photo_tool_v16.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace sorvane {

namespace {
constexpr qint64 kDigestBytes = 10485760;
}

std::optional<HashValue> get_file_hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(kDigestBytes);
    if (head.isEmpty() && file.error() != QFileDevice::NoError) return std::nullopt;
    return HashValue::digest(QCryptographicHash::hash(head, QCryptographicHash::Md5));
}

// Interim reading stage: sequential, audio and video only. Pictures are
// reported as errors until the picture decoders are in place.
std::optional<FileOutcome> process_single_file_threaded(const QString& path) {
    FileOutcome out;
    out.path = path;
    switch (kind_of(path)) {
        case MediaKind::Image:
            out.res_type = FileOutcome::Type::Error;
            out.message = QStringLiteral("picture decoding is not available");
            return out;
        case MediaKind::Video:
        case MediaKind::Audio: {
            const std::optional<HashValue> digest = get_file_hash(path);
            if (!digest) return std::nullopt;
            const QFileInfo info(path);
            out.res_type = FileOutcome::Type::Media;
            out.fingerprint = {*digest, *digest};
            out.stats = {0, info.size(),
                         static_cast<double>(info.lastModified().toMSecsSinceEpoch()) / 1000.0};
            return out;
        }
        case MediaKind::Other:
            break;
    }
    return std::nullopt;
}

CacheResult build_cache(const QStringList& files, ScanControl* worker) {
    CacheResult cache;
    int completed = 0;
    for (const QString& path : files) {
        std::optional<FileOutcome> outcome = process_single_file_threaded(path);
        if (worker && !worker->_is_running.load()) break;
        ++completed;
        if (outcome) {
            if (outcome->res_type == FileOutcome::Type::Error) {
                cache.errors.append(QStringLiteral("[ERROR] %1: %2").arg(path, outcome->message));
            } else {
                cache.valid_files.append(path);
                cache.phash_cache.insert(path, outcome->fingerprint.h1);
                cache.dhash_cache.insert(path, outcome->fingerprint.h2);
                cache.stats_cache.insert(path, outcome->stats);
            }
        }
        if (worker) worker->report_progress({completed, static_cast<int>(files.size()), -1, -1});
    }
    return cache;
}

}  // namespace sorvane
