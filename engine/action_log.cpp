// The action log: what was kept and what was moved in its favour.
#include "photo_tool_v16.h"

namespace sorvane {

void write_logs(const DuplicateGroupTable& /*dup_groups*/,
                const ReviewGroupTable& /*review_groups*/, const QStringList& /*errors*/,
                const QString& /*log_path*/) {}

DuplicateGroupTable moved_duplicate_groups(const DuplicateGroupTable& /*dup_groups*/,
                                           const QStringList& /*actual_moved_files*/) {
    return {};
}

ReviewGroupTable moved_review_groups(const ReviewGroupTable& /*review_groups*/,
                                     const QStringList& /*actual_moved_files*/) {
    return {};
}

QString action_log_path(const QString& folder, const QDateTime& now) {
    return join_path(folder, QStringLiteral("log_%1.txt").arg(now.toString("yyyyMMdd_HHmmss")));
}

}  // namespace sorvane
