// The action log: what was kept and what was moved in its favour.
#include "photo_tool_v16.h"

namespace sorvane {

void write_logs(const DuplicateGroupTable& /*dup_groups*/,
                const ReviewGroupTable& /*review_groups*/, const QStringList& /*errors*/,
                const QString& /*log_path*/) {}

}  // namespace sorvane
