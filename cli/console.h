#pragma once

// The console side of a scan: the progress line on standard error, the
// engine's diagnostic lines kept off standard output, and Ctrl-C.

#include "photo_tool_v16.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace sorvane::cli {

// Whether standard error is a terminal (progress is shown only then).
bool stderr_is_terminal();

// Writes UTF-8 text to `stream`. A Windows console is given the text as UTF-16
// (WriteConsoleW) at once, since it would show bytes in its own code page; a
// file or a pipe gets the bytes through the stream's buffer.
void write_text(std::FILE* stream, const QByteArray& utf8);

// One line on standard error that is redrawn in place with '\r'; other lines
// can be written above it. Disabled, it draws nothing but still passes other
// lines through. Every member may be called from any thread.
class StatusLine {
public:
    explicit StatusLine(bool enabled) : enabled_(enabled) {}
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool enabled() const { return enabled_; }
    // Replaces the line's text.
    void show(const QString& text);
    // Erases the line; the cursor is left at its start.
    void clear();
    // Writes `line` (no line ending) and a line ending to standard error, on a
    // line of its own, then draws the status line again below it.
    void write_line(const QByteArray& line);

private:
    void erase_locked();
    void draw_locked();

    const bool enabled_;
    std::mutex mutex_;
    QByteArray text_;  // what the line shows now; empty when nothing is drawn
};

// The engine's diagnostic lines on standard error instead of standard output,
// so that standard output carries only the report: each line of the text
// (a leading "\n" is a blank line) on a line of its own above the status
// line, a carriage return ending it dropped, and every other control
// character escaped as visible() does, since a line may quote a file name.
// Called on the thread that runs the engine.
class DiagnosticsToStderr : public DiagnosticSink {
public:
    explicit DiagnosticsToStderr(StatusLine& line) : line_(line) {}
    void diagnostic(const QString& line) override;

private:
    StatusLine& line_;
};

// The scanner's ScanControl: shows the engine's progress events on a status
// line, at most ten redraws a second (each event otherwise costs one clock
// read); stage changes and the last event of a stage are always drawn.
// Its diagnostic lines go to standard error as DiagnosticsToStderr writes them.
class ConsoleControl : public ScanControl {
public:
    explicit ConsoleControl(StatusLine& line) : line_(line), diagnostics_(line) {}
    void report_progress(const ProgressEvent& event) override;
    void diagnostic(const QString& line) override { diagnostics_.diagnostic(line); }

    // The status text for a progress event.
    static QString progress_text(const ProgressEvent& event);

private:
    StatusLine& line_;
    DiagnosticsToStderr diagnostics_;
    std::chrono::steady_clock::time_point next_draw_{};
    bool last_was_reading_ = false;
};

// While alive, Ctrl-C (SIGINT; on Windows also Ctrl-Break), SIGTERM and SIGHUP
// stop `control` as the window's Stop Scan does, and the first of them is
// remembered. During the scan a second signal of the same kind ends the
// process at once; once hold_for_action() has been called, every signal only
// asks the action to stop after the file in progress, so that its log and
// report are always written. A signal that the process was started with
// ignored stays ignored. The handler only stores to lock-free atomics.
class InterruptGuard {
public:
    explicit InterruptGuard(ScanControl& control);
    // With no scan to stop, for a file action run on its own (a restore):
    // the signals are only remembered once hold_for_action() is called.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // From now on no handled signal ends the process: each only sets the
    // stop flag. Call it before the action's last look at interrupted().
    static void hold_for_action();

    // Whether a handled signal has come since the guard was made.
    static bool interrupted();
    // The flag that a handled signal sets, for the file actions to read.
    static const std::atomic<bool>* stop_flag();
    // The first signal that came (SIGINT for Ctrl-C on Windows); 0 for none.
    static int signal_number();
};

}  // namespace sorvane::cli
