#pragma once

// A ScanControl for engine tests: records every progress event and diagnostic
// line, and can stop the scan the way the front end does once a chosen event
// has arrived. RecordingSink records the diagnostic lines of the calls that
// take a DiagnosticSink.

#include "photo_tool_v16.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace sorvane::test {

class RecordingSink : public DiagnosticSink {
public:
    void diagnostic(const QString& line) override { lines.append(line); }

    QStringList lines;  // in the order written, each without its line ending
};

class RecordingControl : public ScanControl {
public:
    RecordingControl() = default;
    // Stops after the event for which `stop_when` answers yes.
    explicit RecordingControl(std::function<bool(const ProgressEvent&)> stop_when)
        : stop_when_(std::move(stop_when)) {}

    void report_progress(const ProgressEvent& event) override {
        events.push_back(event);
        if (stop_when_ && stop_when_(event)) stop();
    }
    void diagnostic(const QString& line) override { diagnostics.append(line); }

    // The events the matcher sent (their counts are never negative).
    std::vector<ProgressEvent> matcher_events() const {
        std::vector<ProgressEvent> out;
        for (const ProgressEvent& e : events)
            if (e.duplicates >= 0) out.push_back(e);
        return out;
    }

    std::vector<ProgressEvent> events;
    QStringList diagnostics;  // in the order written, each without its line ending

private:
    std::function<bool(const ProgressEvent&)> stop_when_;
};

}  // namespace sorvane::test
