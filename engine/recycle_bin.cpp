// The recycle-bin hand-off.
#include "photo_tool_v16.h"

namespace sorvane {

std::vector<DeletionFailure> stage_for_deletion(const QStringList& /*files*/,
                                                const QString& /*src_folder*/) {
    return {};
}

}  // namespace sorvane
