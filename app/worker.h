#pragma once

#include "photo_tool_v16.h"

#include <QString>
#include <QThread>

#include <functional>

namespace sorvane {

// One scan on its own thread. Created on the interface thread with no parent;
// `run` (on the scan thread) calls the engine with the worker itself as its
// ScanControl and emits `finished` with the result. Receivers on the interface
// thread must connect with Qt::QueuedConnection: every signal is emitted on the
// scan thread, and queued delivery keeps them in the order emitted, so every
// progress event reaches the window before the result.
//
// The folder and level are copied in before the thread starts; the scan
// thread reads nothing else. `stop()` (inherited from ScanControl) may be
// called from the interface thread at any time and does not wait. Whoever
// owns a Worker must wait() for its thread before destroying it.
class Worker : public QThread, public ScanControl {
    Q_OBJECT
public:
    // The engine entry point; tests substitute a slow, scripted or failing one.
    using Engine = std::function<ScanResult(const QString&, int, ScanControl*)>;

    Worker(QString folder_, int level_, Engine engine = run_cleaner);

    const QString folder;
    const int level;

    // Scan thread: forwards the engine's event as `progress_update`.
    void report_progress(const ProgressEvent& event) override;

Q_SIGNALS:
    // Shadows QThread::finished() on purpose: the controller listens to this one.
    // Emitted once, at the end of a scan that returned a result.
    void finished(const sorvane::ScanResult& result);
    void progress_update(int scanned, int total, int duplicates, int review);
    // An error escaped the engine: the scan ended without a result and
    // `finished` is not emitted. `message` says why.
    void failed(const QString& message);

protected:
    void run() override;

private:
    Engine engine_;
};

}  // namespace sorvane

Q_DECLARE_METATYPE(sorvane::ScanResult)
