#pragma once

// The desktop front end: the main window, the scan controller, the result
// actions and the About and Support boxes. Everything here runs on the
// interface thread; the scan thread reaches it only through the Worker's
// queued signals.

#include "photo_tool_v16.h"
#include "widgets.h"
#include "worker.h"

#include <QLabel>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QButtonGroup;
class QEvent;
class QFrame;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace sorvane {

// The application user model ID on Windows and the desktop file name
// elsewhere (the launcher entry is named after it).
inline constexpr char APP_USER_MODEL_ID[] = "qlx.tessaly.sorvane.v3";

// Gives the process its identity on the desktop: on Windows the application
// user model ID, which groups its windows under one taskbar entry and its
// pinned shortcut, and which must be set before any window exists; elsewhere
// the desktop file name, which matches its windows to the launcher entry.
// Call first in main, before the application object.
void register_application_identity();

// Path of a bundled resource: `relative_path` under the program's resource
// folder, which is embedded in the binary (":/resources"), so the path holds
// from any working directory. The result is not checked for existence.
QString resource_path(const QString& relative_path);

// The window and the front end's state. Owns `window`, which owns every widget.
// Lives on the interface thread; every slot runs there.
//
// Lifetime of scans: at most one Worker runs at a time. A Worker is destroyed
// only after its thread has ended: when the next Start Scan replaces it, when
// the window is closed (a running scan is stopped and waited for), and in the
// destructor.
class FrontEnd : public QObject {
    Q_OBJECT
public:
    // The window's states. Each fixes whether Start Scan, Stop Scan, Clear
    // Results and the four result actions are enabled and whether the progress
    // bar shows; apply_state() sets them all from one table. The handlers only
    // move between states:
    //
    //   start-up, Clear Results     -> Idle
    //   Start Scan                  -> Scanning (not with an empty field, nor
    //                                  a folder that is missing or cannot be
    //                                  listed: the state stays, the status
    //                                  line says why)
    //   Stop Scan (from Scanning)   -> Stopping; Clear Results -> StoppingCleared
    //   an aborted, empty or failed scan -> ScanEnded
    //   a completed scan            -> Completed (a move action stays there)
    //   Secure Delete               -> Recycled once a file reached the bin;
    //                                  one that sent none stays in Completed
    //
    // Scanning, Stopping and StoppingCleared have a scan thread that has not
    // yet delivered its outcome, so Start Scan is disabled in all three.
    enum class WindowState {
        Idle,             // nothing to clear or act on
        Scanning,         // a scan runs; only Stop Scan
        Stopping,         // the scan was asked to stop; its outcome is awaited
        StoppingCleared,  // Clear Results pressed while Stopping
        ScanEnded,        // aborted, nothing to scan or failed: no result to act on
        Completed,        // `scan_result` can be acted on
        Recycled,         // files of `scan_result` went to the recycle bin
    };

    // `engine` is what every Worker runs; tests pass a scripted one.
    explicit FrontEnd(Worker::Engine engine = run_cleaner, QObject* parent = nullptr);
    ~FrontEnd() override;

    // The cleaning level of the checked radio button: Strict 0, Balanced 2,
    // Similar 5, Broad 10; 2 when none is checked.
    int get_selected_level() const;

    // Front-end state. `scan_in_progress` is true in Scanning only.
    bool scan_in_progress = false;
    std::unique_ptr<Worker> worker;
    std::optional<ScanResult> scan_result;
    // Where the window's diagnostic lines go ("No folder selected", and the
    // recycle-bin hand-off's): standard output unless a test sets its own.
    // Used on the interface thread.
    DiagnosticSink* diagnostics = &standard_output_sink();

    // The window and its widgets, created once and never replaced. Every
    // widget below sits in `contents`, which fill the window and scroll only
    // on a screen too small for them.
    std::unique_ptr<QWidget> window;
    QWidget* contents = nullptr;
    QLabel* title = nullptr;
    QPushButton* about_btn = nullptr;
    QPushButton* support_btn = nullptr;
    QLabel* select_folder_label = nullptr;
    QLineEdit* folder_input = nullptr;
    QPushButton* browse_btn = nullptr;
    QFrame* line = nullptr;
    QLabel* cleaning_label = nullptr;
    QRadioButton* strict_radio = nullptr;
    QRadioButton* balanced_radio = nullptr;
    QRadioButton* similar_radio = nullptr;
    QRadioButton* broad_radio = nullptr;
    QButtonGroup* button_group = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* scanning_label = nullptr;
    QLabel* duplicates_label = nullptr;
    QLabel* review_label = nullptr;
    QLabel* result_duplicates = nullptr;
    QLabel* result_review = nullptr;
    QPushButton* clear_btn = nullptr;
    MessageLabel* status_label = nullptr;
    MessageLabel* action_result_label = nullptr;
    QPushButton* move_dup_btn = nullptr;
    QPushButton* move_review_btn = nullptr;
    QPushButton* move_all_btn = nullptr;
    QPushButton* secure_delete_btn = nullptr;
    QPushButton* exit_btn = nullptr;

public Q_SLOTS:
    void browse_folder();
    void start_scan();
    void stop_scan();
    void clear_results();
    void update_live_counts(int scanned, int total, int duplicates, int review);
    void scan_finished(const sorvane::ScanResult& result);
    // The worker's engine threw: to ScanEnded with "Scan failed: {message}".
    void scan_failed(const QString& message);
    void move_duplicates();
    void move_review();
    void move_all();
    void secure_delete_logic();
    void show_about();
    void show_support();

protected:
    // Watches `window` for its close event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the window and every widget in it, connects the buttons, enters
    // Idle and gives the window its first size: the steps below, in order.
    void build_window();
    // The window and the scroll area that holds `contents`.
    WindowArea& build_frame();
    // Each adds its rows of widgets to the contents' layout, top to bottom.
    void add_header(QVBoxLayout& layout);
    void add_folder_choice(QVBoxLayout& layout);
    void add_level_choice(QVBoxLayout& layout);
    void add_scan_controls(QVBoxLayout& layout);
    void add_results(QVBoxLayout& layout);
    void add_action_row(QVBoxLayout& layout);
    void connect_buttons();
    void set_first_size(WindowArea& area);
    // Stops a running scan and waits for its thread to end.
    void end_running_scan();
    // Waits for the current worker's thread to end, then destroys the worker.
    void release_worker();
    // Moves the window to `state`: sets the enabled state of every button
    // that the states govern, the bar's visibility and `scan_in_progress`.
    // Entering Scanning starts the bar at 0 and the three live counts at 0;
    // entering Idle or StoppingCleared puts every count, the status line and
    // the result text back to their start-up values. Other texts are the
    // handlers' own.
    void apply_state(WindowState state);
    void show_result_counts(qsizetype duplicates, qsizetype review);
    Worker::Engine engine_;
    WindowState state_ = WindowState::Idle;
};

}  // namespace sorvane
