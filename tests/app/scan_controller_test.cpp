// The scan controller, driven through the window's buttons with a scripted
// engine: what the window allows in each situation, the live counts, the
// outcomes of a scan and the summary text, a failing engine, and closing the
// window during a scan.
#include "file_helpers.h"
#include "recording_control.h"
#include "scan_harness.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

namespace sorvane::test {
namespace {

using ScanControllerTest = FrontEndTest;

// Start with no folder given ends at one diagnostic line: no worker is created, so nothing runs in
// the background and there is no outcome to wait for.
TEST_F(ScanControllerTest, EmptyFolderFieldChangesNothing) {
    // The window's line goes to standard output (where the engine's default
    // sink writes it, as its own test shows) unless a sink is set.
    EXPECT_EQ(fe.diagnostics, &standard_output_sink());
    RecordingSink diagnostics;
    // The front end holds only the address of the sink, so the sink has to be alive for the click
    // that writes to it.
    fe.diagnostics = &diagnostics;
    click(fe.start_btn);
    // Comparing the whole list also fails when the line is written twice or another line joins it.
    EXPECT_EQ(diagnostics.lines, QStringList{"No folder selected"});
    EXPECT_EQ(fe.worker, nullptr);
    EXPECT_FALSE(fe.scan_in_progress);
    EXPECT_EQ(controls(fe), AFTER_START_UP);
    EXPECT_EQ(counts(fe), INITIAL_COUNTS);
}

// A folder that cannot be scanned is named in the status line and no scan
// starts: the window keeps what it allowed before, a completed result too.
TEST_F(ScanControllerTest, AFolderThatIsMissingOrNotAFolderStartsNoScan) {
    const QString file = box.write_file(QStringLiteral("notes.txt"), "x");
    struct Row {
        const char* name;
        QString folder;
        QString status;
    };
    QList<Row> rows = {
        {"missing", box.path(QStringLiteral("missing")),
         "Folder not found: " + box.path(QStringLiteral("missing"))},
        // Not an empty field: a name of blanks, which no folder here has.
        {"blanks only", QStringLiteral("   "), QStringLiteral("Folder not found:    ")},
        {"a file", file, "Cannot open the folder: " + file},
    };
    const QString dangling = box.path(QStringLiteral("dangling"));
    if (make_symlink(box.path(QStringLiteral("gone")), dangling))
        rows.append({"a link to nothing", dangling, "Folder not found: " + dangling});
    for (const bool after_a_scan : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << (after_a_scan ? " after a scan" : ""));
            if (after_a_scan) scan(completed_result(3, 0, 0, 0, 1));
            Controls expected = after_a_scan ? COMPLETED : AFTER_START_UP;
            const Counts counts_before = counts(fe);
            const QString result_before = fe.action_result_label->text();
            const Worker* const worker_before = fe.worker.get();

            fe.folder_input->setText(row.folder);
            click(fe.start_btn);
            expected.status = row.status;
            EXPECT_EQ(controls(fe), expected);
            EXPECT_EQ(fe.worker.get(), worker_before);
            EXPECT_FALSE(fe.scan_in_progress);
            EXPECT_EQ(counts(fe), counts_before);
            EXPECT_EQ(fe.action_result_label->text(), result_before);
            EXPECT_EQ(fe.scan_result.has_value(), after_a_scan);
        }
    }
    // What the scripted engine saw: the sandbox of the completed scans only.
    EXPECT_EQ(fake.folder(), box.root());
}

// A folder this process cannot list is told from one that is missing: one
// that its permissions lock, or on Windows one that another program holds
// open without sharing.
TEST_F(ScanControllerTest, AFolderThatCannotBeListedStartsNoScan) {
    const QString locked = box.make_dir(QStringLiteral("locked"));
    box.write_file(QStringLiteral("locked/a.jpg"), "x");
#ifdef Q_OS_WIN
    const test::HeldWithoutSharing held(locked);
    ASSERT_TRUE(held.held());
#else
    const bool locked_up = QFile::setPermissions(locked, QFileDevice::Permissions());
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(
            locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (!locked_up || !QDir(locked).entryList(QDir::Files).isEmpty())
        GTEST_SKIP() << "this process lists a folder whatever its permissions say (root, or a "
                        "file system without them)";
#endif

    fe.folder_input->setText(locked);
    click(fe.start_btn);
    Controls expected = AFTER_START_UP;
    expected.status = "Cannot open the folder: " + locked;
    EXPECT_EQ(controls(fe), expected);
    EXPECT_EQ(fe.worker, nullptr);
}

// The four outcomes run one after another in the same window, so each pass also shows that the
// outcome before it left the window ready to start again.
TEST_F(ScanControllerTest, EachOutcomeReturnsToIdleWithItsControls) {
    struct Row {
        const char* name;
        ScanResult result;
        Controls after;
        Counts counts;
    };
    // The arguments of completed_result are images, videos, audio files, skipped files, duplicates
    // and review items. For (3, 1, 1, 0, 2, 1) the files add up as 3 + 1 + 1 = 5, which gives
    // "Analyzed Files: 5/5" with 2 duplicates and 1 review item.
    const Row rows[] = {
        {"aborted",
         aborted_result(),
         ABORTED,
         // Count labels keep what the scan showed last.
         {"Analyzing: 1/4", "Analyzing Duplicates: 1", "Analyzing Review: 0", "Duplicates Found: 7",
          "Review Required: 8"}},
        {"empty",
         empty_result(),
         EMPTY,
         {"Analyzing: 1/4", "Analyzing Duplicates: 1", "Analyzing Review: 0", "Duplicates Found: 0",
          "Review Required: 0"}},
        {"completed",
         completed_result(3, 1, 1, 0, 2, 1),
         COMPLETED,
         {"Analyzed Files: 5/5", "Analyzed Duplicates: 2", "Analyzed Review: 1",
          "Duplicates Found: 2", "Review Required: 1"}},
        {"completed with nothing found",
         completed_result(2),
         COMPLETED,
         {"Analyzed Files: 2/2", "Analyzed Duplicates: 0", "Analyzed Review: 0",
          "Duplicates Found: 0", "Review Required: 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Texts left by an earlier scan, to see which outcome replaces them.
        fe.result_duplicates->setText(QStringLiteral("Duplicates Found: 7"));
        fe.result_review->setText(QStringLiteral("Review Required: 8"));
        fe.action_result_label->setText(QStringLiteral("earlier summary"));

        start();
        EXPECT_EQ(controls(fe), DURING_SCAN);
        EXPECT_TRUE(fe.scan_in_progress);
        EXPECT_EQ(fe.scanning_label->text(), "Scanning: 0");
        EXPECT_EQ(fe.result_duplicates->text(), "Duplicates Found: 7");  // kept during the scan
        EXPECT_EQ(fe.action_result_label->text(), "earlier summary");

        // One analysis event, 1 of 4 files with 1 duplicate and 0 for review. The aborted and
        // empty rows still show these numbers at the end, while a completed result overwrites them
        // with its own totals.
        send({{1, 4, 1, 0}});
        finish(row.result);
        EXPECT_EQ(controls(fe), row.after);
        EXPECT_EQ(counts(fe), row.counts);
        EXPECT_FALSE(fe.scan_in_progress);
        // Only a completed scan writes a new summary and stores its result; the other two outcomes
        // leave the earlier summary standing.
        if (row.after == COMPLETED) {
            EXPECT_NE(fe.action_result_label->text(), "earlier summary");
            // The assertion leaves the test when there is no result, so the next line never
            // dereferences an empty optional.
            ASSERT_TRUE(fe.scan_result.has_value());
            EXPECT_EQ(fe.scan_result->duplicates, row.result.duplicates);
        } else {
            EXPECT_EQ(fe.action_result_label->text(), "earlier summary");
            // This holds because the aborted and empty rows come before the completed ones. The
            // window keeps the last completed result, so a row of this kind placed after them
            // would find a value here.
            EXPECT_FALSE(fe.scan_result.has_value());
        }
    }
}

TEST_F(ScanControllerTest, AbortedAndEmptyOutcomesKeepTheLastCompletedResult) {
    // A result with 4 images and 1 duplicate, numbers that neither later outcome could produce by
    // itself.
    scan(completed_result(4, 0, 0, 0, 1));
    for (const ScanResult& later : {aborted_result(), empty_result()}) {
        scan(later);
        ASSERT_TRUE(fe.scan_result.has_value());
        EXPECT_EQ(fe.scan_result->inventory.images.size(), 4);
        EXPECT_EQ(fe.scan_result->duplicates.size(), 1);
        // A stored result does not mean that it may be acted upon: after an aborted or empty scan
        // the value is still there, but the buttons that would use it are disabled.
        EXPECT_FALSE(fe.move_dup_btn->isEnabled());  // cannot be acted upon
        EXPECT_FALSE(fe.secure_delete_btn->isEnabled());
    }
}

TEST_F(ScanControllerTest, StopWaitsForTheAbortedResult) {
    fake.honour_stop = false;  // the scan notices the stop only when the test says
    start();
    send({{2, 10, 0, 0}});
    click(fe.stop_btn);
    // Stop changes the flags at once, while the engine is still working. From here
    // scan_in_progress is false although the outcome has not arrived, so that flag does not tell
    // whether the thread has ended.
    EXPECT_TRUE(fe.worker->_was_stopped);
    EXPECT_FALSE(fe.worker->_is_running);
    EXPECT_FALSE(fe.scan_in_progress);
    EXPECT_EQ(controls(fe), STOPPING);
    EXPECT_EQ(fe.progress_bar->value(), 20);

    // Events after Stop are ignored: labels and bar keep their last values.
    const Counts before = counts(fe);
    // If these events were applied, the bar would go to 90 and then 100, and the labels would show
    // 9/10 and 10/10. The second event has the negative counts of the reading phase, so both kinds
    // of event are covered.
    send({{9, 10, 4, 3}, {10, 10, -1, -1}});
    EXPECT_EQ(counts(fe), before);
    EXPECT_EQ(fe.progress_bar->value(), 20);
    EXPECT_EQ(fe.status_label->text(), "Stopping scan... Please wait.");

    // This has to come before the wait, because nothing else in the test lets the scan end.
    fake.honour_stop = true;
    wait_outcome();
    EXPECT_TRUE(fake.saw_stop);
    EXPECT_EQ(controls(fe), ABORTED);
    EXPECT_EQ(counts(fe), before);
}

TEST_F(ScanControllerTest, StopThenClearBeforeTheResult) {
    fake.honour_stop = false;
    // Holding back the stop does not affect this scan, since it is never stopped and gets its
    // result from the test.
    scan(completed_result(3, 0, 0, 0, 1));  // something for Clear to clear
    start();
    send({{3, 3, 1, 1}});
    click(fe.stop_btn);
    click(fe.clear_btn);
    EXPECT_EQ(counts(fe), INITIAL_COUNTS);
    EXPECT_EQ(fe.action_result_label->text(), "");
    // Clear is allowed while the stop is pending, and the window then has a state of its own,
    // different from both plain stopping and the state after start-up.
    EXPECT_EQ(controls(fe), STOPPING_CLEARED);

    fake.honour_stop = true;
    wait_outcome();
    EXPECT_EQ(controls(fe), ABORTED);
}

// Whatever the stopped scan delivers decides the window, with or without a
// Clear Results in between: a result built before the stop was seen arrives
// as a completed one, and the actions are enabled again.
TEST_F(ScanControllerTest, TheOutcomeAfterAStopDecidesTheWindow) {
    struct Outcome {
        const char* name;
        ScanResult result;
        Controls after;
    };
    // Three outcomes, each with and without Clear, make six scans in one window. The completed
    // ones come last.
    const Outcome outcomes[] = {{"aborted", aborted_result(), ABORTED},
                                {"empty", empty_result(), EMPTY},
                                {"completed", completed_result(3, 0, 0, 0, 1), COMPLETED}};
    for (const Outcome& outcome : outcomes) {
        for (const bool clear_first : {false, true}) {
            SCOPED_TRACE(testing::Message() << outcome.name << (clear_first ? " after Clear" : ""));
            fake.honour_stop = false;  // the scan delivers what the test gives it
            start();
            send({{1, 3, -1, -1}});
            click(fe.stop_btn);
            // Checked in each round, as the window enters it in the state left by the previous
            // outcome.
            EXPECT_EQ(controls(fe), STOPPING);
            if (clear_first) {
                click(fe.clear_btn);
                EXPECT_EQ(controls(fe), STOPPING_CLEARED);
                EXPECT_EQ(counts(fe), INITIAL_COUNTS);
            }
            finish(outcome.result);
            EXPECT_EQ(controls(fe), outcome.after);
            EXPECT_FALSE(fe.scan_in_progress);
        }
    }
}

// Buttons that are disabled in a state do nothing there when pressed.
TEST_F(ScanControllerTest, DisabledButtonsChangeNothing) {
    fake.honour_stop = false;
    click(fe.stop_btn);
    click(fe.clear_btn);
    EXPECT_EQ(controls(fe), AFTER_START_UP);

    start();
    // The address of the running worker is kept to compare after the second press of Start; a new
    // scan would have put another worker in its place.
    Worker* const running = fe.worker.get();
    click(fe.start_btn);
    click(fe.clear_btn);
    EXPECT_EQ(controls(fe), DURING_SCAN);
    EXPECT_EQ(fe.worker.get(), running);

    click(fe.stop_btn);
    click(fe.start_btn);
    // A second Stop while the first is pending leaves the window in the same stopping state, and
    // the single aborted outcome still ends it.
    click(fe.stop_btn);
    EXPECT_EQ(controls(fe), STOPPING);
    fake.honour_stop = true;
    wait_outcome();
    EXPECT_EQ(controls(fe), ABORTED);
}

TEST_F(ScanControllerTest, ClearResultsResetsTheTextsOnly) {
    // One duplicate and one review item, so both result labels differ from their initial texts
    // before Clear is pressed.
    scan(completed_result(3, 0, 0, 0, 1, 1));
    click(fe.clear_btn);
    // The controls return to the start-up state even though the result is kept, so a cleared
    // result can no longer be acted upon from the window.
    EXPECT_EQ(controls(fe), AFTER_START_UP);
    EXPECT_EQ(counts(fe), INITIAL_COUNTS);
    EXPECT_EQ(fe.action_result_label->text(), "");
    ASSERT_TRUE(fe.scan_result.has_value());  // kept
    EXPECT_EQ(fe.scan_result->duplicates.size(), 1);
}

TEST_F(ScanControllerTest, LiveCountsFollowTheEvents) {
    struct Row {
        // The fields are files scanned, total, duplicates and review items. Counts of -1 in the
        // last two mark the reading phase, which shows "Scanning" instead of "Analyzing".
        ProgressEvent event;
        int bar_max, bar_value;
        QString status, scanning, duplicates, review;
    };
    const QString reading = QStringLiteral("Reading images...");
    const QString early = QStringLiteral("Analyzing image signatures...");
    const QString middle = QStringLiteral("Comparing images... This may take a moment.");
    // During analysis the status follows the fraction done: 29/100 is still early, 3/10 is already
    // middle, 69/100 is still middle and 7/10 is late. The rows sit on both sides of the limits
    // 0.3 and 0.7. With a total of 0, 1/0 counts as 1/1, which is why that row is late.
    const QString late = QStringLiteral("Finalizing results...");
    // One scan, rows in order: each row's bar follows the rows before it.
    // clang-format off
    const Row rows[] = {
        // No total yet: the bar stays a busy indicator.
        {{0, 0, -1, -1},     0,   0, reading, "Scanning: 0/0",     "Analyzing Duplicates: 0", "Analyzing Review: 0"},
        // Reading leaves the two analysis labels alone.
        {{1, 3, -1, -1},   100,  33, reading, "Scanning: 1/3",     "Analyzing Duplicates: 0", "Analyzing Review: 0"},
        {{2, 3, -1, -1},   100,  66, reading, "Scanning: 2/3",     "Analyzing Duplicates: 0", "Analyzing Review: 0"},
        {{3, 3, -1, -1},   100, 100, reading, "Scanning: 3/3",     "Analyzing Duplicates: 0", "Analyzing Review: 0"},
        {{2, 10, 0, 0},    100,  20, early,   "Analyzing: 2/10",   "Analyzing Duplicates: 0", "Analyzing Review: 0"},
        // (29 / 100) * 100 is 28.999... in floating point: truncated to 28.
        {{29, 100, 1, 0},  100,  28, early,   "Analyzing: 29/100", "Analyzing Duplicates: 1", "Analyzing Review: 0"},
        {{3, 10, 1, 2},    100,  30, middle,  "Analyzing: 3/10",   "Analyzing Duplicates: 1", "Analyzing Review: 2"},
        {{69, 100, 2, 2},  100,  69, middle,  "Analyzing: 69/100", "Analyzing Duplicates: 2", "Analyzing Review: 2"},
        {{7, 10, 3, 2},    100,  70, late,    "Analyzing: 7/10",   "Analyzing Duplicates: 3", "Analyzing Review: 2"},
        // A total of 0 divides by 1 and leaves the bar where it was.
        {{1, 0, 3, 2},     100,  70, late,    "Analyzing: 1/0",    "Analyzing Duplicates: 3", "Analyzing Review: 2"},
        {{10, 10, 4, 2},   100, 100, late,    "Analyzing: 10/10",  "Analyzing Duplicates: 4", "Analyzing Review: 2"},
    };
    // clang-format on
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.event.scanned << "/" << row.event.total << " " << row.event.duplicates);
        // Events are sent one at a time so that the window can be checked after each of them; sent
        // together, only the last would be visible.
        send({row.event});
        EXPECT_EQ(fe.status_label->text(), row.status);
        EXPECT_EQ(fe.scanning_label->text(), row.scanning);
        EXPECT_EQ(fe.duplicates_label->text(), row.duplicates);
        EXPECT_EQ(fe.review_label->text(), row.review);
        // A QProgressBar shows the busy indicator when minimum and maximum are both 0, so the
        // minimum is checked along with the maximum.
        EXPECT_EQ(fe.progress_bar->minimum(), 0);
        EXPECT_EQ(fe.progress_bar->maximum(), row.bar_max);
        EXPECT_EQ(fe.progress_bar->value(), row.bar_value);
    }
    EXPECT_TRUE(fe.progress_bar->isVisible());
    // Ends the scan, which would otherwise still be running when the test returns.
    finish(empty_result());
}

TEST_F(ScanControllerTest, ANewScanStartsTheBarAtZero) {
    struct Row {
        const char* previous;
        ProgressEvent last_event;
        ScanResult outcome;
    };
    // The last events leave the bar at 66, 33 and 100, so each row gives the next scan a different
    // value to reset.
    const Row rows[] = {
        {"aborted", {2, 3, -1, -1}, aborted_result()},
        {"empty", {1, 3, -1, -1}, empty_result()},
        {"completed", {3, 3, 0, 0}, completed_result(3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.previous);
        start();
        send({row.last_event});
        // Makes sure there is something to reset; with the bar already at 0 the checks after the
        // second start would prove nothing.
        EXPECT_GT(fe.progress_bar->value(), 0);
        finish(row.outcome);
        EXPECT_FALSE(fe.progress_bar->isVisible());

        start();
        EXPECT_TRUE(fe.progress_bar->isVisible());
        EXPECT_EQ(fe.progress_bar->maximum(), 100);
        EXPECT_EQ(fe.progress_bar->value(), 0);
        // QProgressBar gives an empty text for a busy bar or a value below the minimum, so "0%"
        // confirms a normal bar standing at its start.
        EXPECT_EQ(fe.progress_bar->text(), "0%");
        finish(empty_result());
    }
}

TEST_F(ScanControllerTest, SummaryTextOfACompletedScan) {
    struct Row {
        const char* name;
        ScanResult result;
        QString summary;
    };
    // Takes the result by value and returns the changed copy, adding the two optional fields that
    // completed_result has no arguments for.
    auto with = [](ScanResult r, std::optional<QString> log, std::optional<QString> size) {
        r.skipped_log = std::move(log);
        r.recoverable_size = std::move(size);
        return r;
    };
    // Images are listed even when there are 0, while videos, audio files and skipped files appear
    // only when their count is not 0. A missing log path and an empty one both drop the log line,
    // and a missing size is written as "0 MB".
    const Row rows[] = {
        {"images and videos", with(completed_result(120, 3), std::nullopt, "350.2 MB"),
         "Found: 120 Images, 3 Videos\n\nPotential Storage Recovery: 350.2 MB"},
        {"no images, audio and skipped files with a log",
         with(completed_result(0, 0, 2, 4), "/f/skipped_files_log_x.txt", "1.0 KB"),
         "Found: 0 Images, 2 Audio Files (4 files skipped)\n\n"
         "Skipped Files Log at: /f/skipped_files_log_x.txt\n\n"
         "Potential Storage Recovery: 1.0 KB"},
        {"every kind, no size", with(completed_result(1, 2, 3, 4), std::nullopt, std::nullopt),
         "Found: 1 Images, 2 Videos, 3 Audio Files (4 files skipped)\n\n"
         "Potential Storage Recovery: 0 MB"},
        {"empty log path", with(completed_result(5), QString(), "0 Bytes"),
         "Found: 5 Images\n\nPotential Storage Recovery: 0 Bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scan(row.result);
        EXPECT_EQ(fe.action_result_label->text(), row.summary);
    }
}

TEST_F(ScanControllerTest, TheScanKeepsTheFolderAndLevelTakenAtStart) {
    // Blanks at the start of a name are the name's: passed on as typed.
    const QString spaced = box.make_dir(QStringLiteral("  spaced"));
    click(fe.strict_radio);
    start(spaced);
    click(fe.broad_radio);
    fe.folder_input->setText(box.make_dir(QStringLiteral("elsewhere")));
    finish(empty_result());
    EXPECT_EQ(fake.folder(), spaced);
    EXPECT_EQ(fake.level(), 0);
    EXPECT_EQ(fe.worker->folder, spaced);

    const QString next = box.make_dir(QStringLiteral("next"));
    start(next);
    finish(empty_result());
    EXPECT_EQ(fake.folder(), next);
    EXPECT_EQ(fake.level(), 10);
}

TEST_F(ScanControllerTest, AFailingEngineReturnsTheWindowToIdle) {
    start();
    send({{1, 2, -1, -1}});
    fake.fail("cannot list the folder");
    wait_outcome();
    // The parentheses around the braced value are needed because the preprocessor would otherwise
    // split it at its commas into several macro arguments.
    EXPECT_EQ(controls(fe), (Controls{true, false, true, false, false, false, false, false,
                                      "Scan failed: cannot list the folder"}));
    EXPECT_FALSE(fe.scan_in_progress);
    EXPECT_FALSE(fe.scan_result.has_value());

    // The next scan runs as usual.
    scan(completed_result(2));
    EXPECT_EQ(controls(fe), COMPLETED);
}

TEST_F(ScanControllerTest, ClosingTheWindowStopsTheScanAndWaitsForIt) {
    start();
    send({{1, 5, -1, -1}});
    // The pointer stays usable after the click because the front end still holds the worker once
    // the window is closed.
    QThread* thread = fe.worker.get();
    click(fe.exit_btn);
    EXPECT_FALSE(fe.window->isVisible());
    EXPECT_TRUE(fake.saw_stop);
    EXPECT_TRUE(fe.worker->_was_stopped);
    // There is no wait between the click and this check, so closing must itself have waited for
    // the thread to end.
    EXPECT_TRUE(thread->isFinished());
}

TEST(FrontEndLifetime, DestroyedDuringAScanStopsAndWaits) {
    Sandbox box;
    FakeEngine fake;
    auto fe = std::make_unique<FrontEnd>(fake.engine());
    fe->folder_input->setText(box.root());
    click(fe->start_btn);
    ASSERT_NE(fe->worker, nullptr);
    ASSERT_TRUE(wait_until([&] { return fe->worker->isRunning(); }));
    fe.reset();  // a running QThread destroyed here would abort the process
    EXPECT_TRUE(fake.saw_stop);
}

}  // namespace
}  // namespace sorvane::test
