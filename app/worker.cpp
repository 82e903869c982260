#include "worker.h"

#include <exception>

namespace sorvane {

Worker::Worker(QString folder_, int level_, Engine engine)
    : folder(std::move(folder_)), level(level_), engine_(std::move(engine)) {}

void Worker::report_progress(const ProgressEvent& e) {
    Q_EMIT progress_update(e.scanned, e.total, e.duplicates, e.review);
}

void Worker::run() {
    try {
        Q_EMIT finished(engine_(folder, level, this));
    } catch (const std::exception& e) {
        Q_EMIT failed(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Q_EMIT failed(QStringLiteral("unknown error"));
    }
}

}  // namespace sorvane
