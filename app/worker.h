#pragma once

#include "photo_tool_v16.h"

#include <QString>
#include <QThread>

#include <functional>

namespace sorvane {

// One scan on its own thread. Created on the interface thread with no parent;
// `run` calls the engine with the worker itself as its ScanControl and emits
// `finished` with the result. Both signals are delivered queued to receivers
// on the interface thread, in the order emitted.
class Worker : public QThread, public ScanControl {
    Q_OBJECT
public:
    // The engine entry point; tests substitute a slow or failing one.
    using Engine = std::function<ScanResult(const QString&, int, ScanControl*)>;

    Worker(QString folder_, int level_, Engine engine = run_cleaner);

    const QString folder;
    const int level;

    void report_progress(const ProgressEvent& event) override;

Q_SIGNALS:
    // Shadows QThread::finished() on purpose: the controller listens to this one.
    void finished(const sorvane::ScanResult& result);
    void progress_update(int scanned, int total, int duplicates, int review);
    // An error escaped the engine; the scan ended without a result.
    void failed(const QString& message);

protected:
    void run() override;

private:
    Engine engine_;
};

}  // namespace sorvane

Q_DECLARE_METATYPE(sorvane::ScanResult)
