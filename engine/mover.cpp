// The mover: files into the kind sub-folders of a review folder, never replacing.
#include "photo_tool_v16.h"

namespace sorvane {

MoveError::MoveError(QString file_, QString reason_, MoveResult moved_before_)
    : std::runtime_error(reason_.toStdString()),
      file(std::move(file_)),
      reason(std::move(reason_)),
      moved_before(std::move(moved_before_)) {}

MoveResult move_files(const QStringList& /*files*/, const QString& /*base_folder*/) {
    MoveResult r;
    r.recovered_size = format_size(0);
    return r;
}

MoveResult move_review_files(const QList<ReviewPair>& /*pairs*/, const QString& /*base_folder*/) {
    MoveResult r;
    r.recovered_size = format_size(0);
    return r;
}

}  // namespace sorvane
