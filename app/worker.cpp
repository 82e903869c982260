#include "worker.h"

#include <exception>

namespace sorvane {

Worker::Worker(QString folder_, int level_, Engine engine)
    : folder(std::move(folder_)), level(level_), engine_(std::move(engine)) {
    qRegisterMetaType<ScanResult>();
}

void Worker::report_progress(const ProgressEvent& e) {
    Q_EMIT progress_update(e.scanned, e.total, e.duplicates, e.review);
}

void Worker::run() {
    // The engine's own failures of single files never throw; anything that does
    // escape ends this scan, and the window must hear of it or it would wait
    // for a result forever.
    try {
        Q_EMIT finished(engine_(folder, level, this));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        Q_EMIT failed(what.isEmpty() ? QStringLiteral("unknown error") : what);
    } catch (...) {
        Q_EMIT failed(QStringLiteral("unknown error"));
    }
}

}  // namespace sorvane
