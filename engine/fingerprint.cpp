// The reading stage: one fingerprint task per media file on a pool of threads.
#include "photo_tool_v16.h"

namespace sorvane {

CacheResult build_cache(const QStringList& /*files*/, ScanControl* /*worker*/) { return {}; }

std::optional<FileOutcome> process_single_file_threaded(const QString& /*path*/) {
    return std::nullopt;
}

std::optional<HashValue> get_file_hash(const QString& /*path*/) { return std::nullopt; }

}  // namespace sorvane
