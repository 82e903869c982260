// The result actions driven through the window: the real buttons are clicked,
// the real boxes answered, and real files moved, logged and recycled inside a
// sandbox folder. On the free desktops the trash is a temporary one of the
// test's own; on Windows it is the system's recycle bin, from which a test
// takes out again whatever came from its sandbox. Under Wine, whose shell
// has no IFileOperation and so sends nothing to its bin, it is a bin of the
// test's own behind the file system's seam (the engine's recycle bin tests
// are the real bin's).
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "gui_test_v5.h"
#include "modal_box_answerer.h"
#include "platform/file_system.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "scan_harness.h"
#include "scan_stats.h"
#include "stages.h"
#include "status.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace sorvane {
namespace {

using test::file_tree;
using test::ModalBoxAnswerer;
using test::read_all;
using test::Reply;
using test::SeenBox;

const QString ARROW = QStringLiteral("\u2192");

// The action log, written in the platform's default text encoding.
QString log_text(const QString& path) { return QString::fromLocal8Bit(test::read_all(path)); }

// `l` as the log's lines, each ended as the program ends a text file's lines.
QString lines(const QStringList& l) { return test::with_platform_newlines(l.join('\n') + '\n'); }

// One entry of the recycle bin: where the file was, the file kept in the bin
// and what the bin records about it.
using test::BinEntry;

#ifdef Q_OS_WIN
QList<BinEntry> bin_entries(const QString& root) { return test::windows_bin_entries(root); }
#else
// The entries of the freedesktop.org trash `trash` for files that were under
// `root`: each .trashinfo holds the original path, percent-encoded.
QList<BinEntry> bin_entries(const QString& trash, const QString& root) {
    QList<BinEntry> out;
    const QDir info_dir(trash + "/info");
    for (const QFileInfo& info :
         info_dir.entryInfoList({"*.trashinfo"}, QDir::Files | QDir::Hidden)) {
        QString original;
        for (const QByteArray& line : read_all(info.filePath()).split('\n'))
            if (line.startsWith("Path=")) original = QUrl::fromPercentEncoding(line.mid(5));
        if (!original.startsWith(root + '/')) continue;
        out.append({original, trash + "/files/" + info.completeBaseName(), info.filePath()});
    }
    return out;
}
#endif

// A recycle bin that refuses the files named in `refused`, each with its
// reason, as a drive without one or a full bin does, and takes the rest as
// the bin in place does; with `unavailable`, there is no bin at all.
class RefusingBin : public platform::FileSystemWrapper {
public:
    RefusingBin() : FileSystemWrapper(platform::file_system()) {}

    QMap<QString, QString> refused;  // path -> reason
    QString unavailable;

    Status ensure_recycle_bin() override {
        if (!unavailable.isEmpty()) return Status::failure(unavailable);
        return FileSystemWrapper::ensure_recycle_bin();
    }
    Status send_to_trash(const QString& path) override {
        if (refused.contains(path)) return Status::failure(refused.value(path));
        return FileSystemWrapper::send_to_trash(path);
    }
};

class ResultActionsTest : public ::testing::Test {
protected:
    ~ResultActionsTest() override {
#ifdef Q_OS_WIN
        // The system's bin is everyone's: what the test sent there goes.
        for (const BinEntry& e : bin_entries(root)) {
            if (QFileInfo(e.stored).isDir())
                QDir(e.stored).removeRecursively();
            else
                QFile::remove(e.stored);
            QFile::remove(e.record);
        }
#endif
    }

    void SetUp() override {
        if (test::running_under_wine()) {
            stand_in_bin = std::make_unique<test::StandInBin>(stand_in_folder.path());
            stand_in_in_place = std::make_unique<platform::ScopedFileSystem>(*stand_in_bin);
        }
        root = sb.root();
        copy_a = sb.write_file("Copy/a.jpg", QByteArray(1024, 'C'));
        old_t = sb.write_file("Old/t.mp3", QByteArray(256, 'O'));
        backup_a = sb.write_file("Backup/a.jpg");
        trip_a = sb.write_file("Trip/a.jpg", QByteArray(1024, 'T'));
        music_t = sb.write_file("Music/t.mp3", QByteArray(256, 'M'));
        trip_b = sb.write_file("Trip/b.jpg", QByteArray(600, 'R'));
        small_b = sb.write_file("Edited/b_small.jpg", QByteArray(512, 'S'));
        c_png = sb.write_file("Edited/c.png", QByteArray(512, 'P'));

        scan = scan_naming_files_as([](const QString& path) { return path; });
        original_files = file_tree(root);

        fe.window->show();
        fe.folder_input->setText(root);
        complete_scan();
    }

    // The scan of the sandbox, with every file that it names spelt as `name`
    // gives it.
    ScanResult scan_naming_files_as(const std::function<QString(const QString&)>& name) const {
        ScanResult r;
        r.duplicates = {name(copy_a), name(old_t), name(backup_a)};
        r.review = {{name(small_b), name(trip_b)}, {name(c_png), name(trip_b)}};
        r.dup_groups.insert(name(trip_a), {name(trip_a), {name(copy_a), name(backup_a)}});
        r.dup_groups.insert(name(music_t), {name(music_t), {name(old_t)}});
        r.review_groups.insert(name(trip_b), {name(trip_b), {name(small_b), name(c_png)}});
        r.inventory.images = {name(copy_a), name(backup_a), name(trip_a),
                              name(trip_b), name(small_b),  name(c_png)};
        r.inventory.audio = {name(old_t), name(music_t)};
        r.errors = {QStringLiteral("[ERROR] %1: damaged file").arg(sb.path("bad.jpg"))};
        r.dup_folder = join_path(root, QStringLiteral("Duplicates"));
        r.review_folder = join_path(root, QStringLiteral("For Review"));
        r.recoverable_size = format_size(1280);
        test::record_scan_stats(r);
        return r;
    }

    // What a completed scan leaves behind: the result kept, the buttons enabled.
    void complete_scan() {
        fe.scan_finished(scan);
        ASSERT_TRUE(fe.scan_result.has_value());
        ASSERT_TRUE(fe.move_dup_btn->isEnabled());
        summary = fe.action_result_label->text();
        status = fe.status_label->text();
    }

    // Clicks `button` and answers the boxes it opens with `replies`.
    std::vector<SeenBox> click(QPushButton* button, std::vector<Reply> replies,
                               std::function<void(QMessageBox*)> inspect = {}) {
        ModalBoxAnswerer answerer(std::move(replies), std::move(inspect));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(answerer.unused_replies(), 0u) << "a box that was expected did not open";
        return answerer.seen();
    }

    QStringList logs_in(const QString& folder) const {
        return QDir(folder).entryList({QStringLiteral("log_*.txt")}, QDir::Files, QDir::Name);
    }

    QString only_log() const {
        const QStringList logs = logs_in(root);
        EXPECT_EQ(logs.size(), 1) << logs.join(' ').toStdString();
        return logs.isEmpty() ? QString() : join_path(root, logs.first());
    }

    // The name of the record of moves that a move writes beside its log.
    static QString record_name(const QString& log) {
        return QFileInfo(move_record_path(log)).fileName();
    }

    QString dup_log_part() const {
        return lines({"===== DUPLICATE GROUPS =====", "", "--- GROUP 1 ---", "Kept:", trip_a,
                      "Moved:", "- " + copy_a, "- " + backup_a, "", "--- GROUP 2 ---",
                      "Kept:", music_t, "Moved:", "- " + old_t, ""});
    }
    QString review_log_part() const {
        return lines({"", "===== REVIEW GROUPS =====", "", "--- GROUP 1 ---", "Reference:", trip_b,
                      "Candidates:", "- " + small_b, "- " + c_png, ""});
    }
    QString errors_log_part() const {
        return lines({"", "===== ERRORS =====", "", scan.errors.first()});
    }

    // Where the recycle bin's entries for the sandbox's files were, in the
    // sandbox's spelling (the separators of sb.path()), sorted.
    QStringList recycled() const {
#ifdef Q_OS_WIN
        const QList<BinEntry> entries = bin_entries(root);
#else
        const QList<BinEntry> entries = bin_entries(trash.trash(), root);
#endif
        QStringList originals;
        for (const BinEntry& e : entries) originals << e.original;
        if (stand_in_bin)
            for (const test::StandInBin::Entry& e : stand_in_bin->entries) originals << e.original;
        QStringList out;
        for (const QString& original : originals) out << sb.path(original.mid(root.size() + 1));
        out.sort();
        return out;
    }

    bool buttons_enabled() const {
        return fe.move_dup_btn->isEnabled() && fe.move_review_btn->isEnabled() &&
               fe.move_all_btn->isEnabled() && fe.secure_delete_btn->isEnabled();
    }

    // Made before the first hand-off to the trash, so that on the free
    // desktops the real one is never touched.
    test::TemporaryTrash trash;
    test::Sandbox sb;
    FrontEnd fe;
    ScanResult scan;
    QString root, copy_a, old_t, backup_a, trip_a, music_t, trip_b, small_b, c_png;
    QStringList original_files;
    QString summary, status;
    // Under Wine only.
    QTemporaryDir stand_in_folder;
    std::unique_ptr<test::StandInBin> stand_in_bin;
    std::unique_ptr<platform::ScopedFileSystem> stand_in_in_place;
};

TEST_F(ResultActionsTest, ConfirmationBoxLooksAsDesigned) {
    const auto seen = click(fe.move_dup_btn, {Reply::No}, [this](QMessageBox* box) {
        EXPECT_EQ(box->parentWidget(), fe.window.get());
        EXPECT_EQ(box->minimumWidth(), 320);  // also after the box sized itself to its layout
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_TRUE(box->text().isEmpty());

        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        ASSERT_NE(grid, nullptr);
        QLabel* custom = nullptr;
        for (QLabel* l : box->findChildren<QLabel*>()) {
            if (l->text() == QStringLiteral("Move duplicate files?")) custom = l;
        }
        ASSERT_NE(custom, nullptr);
        EXPECT_EQ(custom->alignment(), Qt::AlignCenter);
        EXPECT_EQ(custom->styleSheet(),
                  "color: #C9D1D9; font-size: 13px; border: none; background: transparent; "
                  "padding: 10px;");
        int row = -1, col = -1, row_span = 0, col_span = 0;
        grid->getItemPosition(grid->indexOf(custom), &row, &col, &row_span, &col_span);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(col, 0);
        EXPECT_EQ(row_span, 1);
        EXPECT_GE(col_span, 2);  // across the box's columns

        ASSERT_EQ(box->buttons().size(), 2);
        auto* yes = ModalBoxAnswerer::button_with_text(box, "Yes");
        auto* no = ModalBoxAnswerer::button_with_text(box, "No");
        ASSERT_TRUE(yes && no);
        EXPECT_EQ(box->buttonRole(yes), QMessageBox::YesRole);
        EXPECT_EQ(box->buttonRole(no), QMessageBox::NoRole);
        EXPECT_EQ(box->escapeButton(), no);
        for (QAbstractButton* b : {yes, no}) {
            // Fixed at 60 by 24; the main sheet's message-box rule (min-width
            // 70px) then widens them, as it does every button of a box.
            EXPECT_EQ(b->maximumSize(), QSize(60, 24));
            EXPECT_EQ(b->minimumHeight(), 24);
            EXPECT_TRUE(
                b->styleSheet().contains("font-size: 10px; font-weight: bold; padding: 0px;"));
            EXPECT_TRUE(
                b->styleSheet().contains("QPushButton:hover { background-color: #30363D; }"));
        }
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Confirm");
    EXPECT_EQ(seen[0].buttons, QStringList({"Yes", "No"}));
}

// No, Escape and the close button leave files, texts, logs and buttons alone.
TEST_F(ResultActionsTest, DecliningAnyMoveChangesNothing) {
    const struct {
        QPushButton* FrontEnd::*button;
        const char* question;
    } actions[] = {{&FrontEnd::move_dup_btn, "Move duplicate files?"},
                   {&FrontEnd::move_review_btn, "Move review files?"},
                   {&FrontEnd::move_all_btn, "Move all files?"}};
    for (const auto& action : actions) {
        for (Reply reply : {Reply::No, Reply::Escape, Reply::Close}) {
            const auto seen = click(fe.*action.button, {reply});
            ASSERT_EQ(seen.size(), 1u) << action.question;
            EXPECT_TRUE(seen[0].label_texts.contains(action.question));
            EXPECT_EQ(file_tree(root), original_files) << action.question;
            EXPECT_EQ(fe.status_label->text(), status);
            EXPECT_EQ(fe.action_result_label->text(), summary);
            EXPECT_TRUE(buttons_enabled());
        }
    }
}

TEST_F(ResultActionsTest, MoveDuplicatesMovesLogsAndReports) {
    const auto seen = click(fe.move_dup_btn, {Reply::Yes});
    ASSERT_EQ(seen.size(), 1u);  // no box besides the confirmation

    EXPECT_EQ(file_tree(root),
              QStringList({"Duplicates/Audio/t.mp3", "Duplicates/Images/a.jpg",
                           "Duplicates/Images/a_1.jpg", "Edited/b_small.jpg", "Edited/c.png",
                           "Music/t.mp3", "Trip/a.jpg", "Trip/b.jpg", record_name(only_log()),
                           QFileInfo(only_log()).fileName()}));
    EXPECT_EQ(QFileInfo(sb.path("Duplicates/Images/a.jpg")).size(), 1024);  // Copy/a.jpg first

    const QString log = only_log();
    EXPECT_EQ(log_text(log),
              dup_log_part() + lines({"", "===== REVIEW GROUPS =====", ""}) + errors_log_part());
    EXPECT_EQ(fe.status_label->text(), "3 files moved successfully");
    EXPECT_EQ(fe.action_result_label->text(),
              format_size(1280) +
                  " of files are ready for review and deletion in the below path.\n\n"
                  "Duplicates " +
                  ARROW + " " + scan.dup_folder +
                  "\n\nTo verify or compare files, view the log here:\n" + log);
    EXPECT_TRUE(buttons_enabled());
    // A move leaves the window as the completed scan left it, but for the texts.
    test::Controls after_move = test::COMPLETED;
    after_move.status = QStringLiteral("3 files moved successfully");
    EXPECT_EQ(test::controls(fe), after_move);
    EXPECT_EQ(fe.scan_result->duplicates, scan.duplicates);  // the result is never changed
}

TEST_F(ResultActionsTest, MoveReviewMovesCandidatesOnly) {
    click(fe.move_review_btn, {Reply::Yes});

    const QString log = only_log();
    EXPECT_EQ(file_tree(root),
              QStringList({"Backup/a.jpg", "Copy/a.jpg", "For Review/Images/b_small.jpg",
                           "For Review/Images/c.png", "Music/t.mp3", "Old/t.mp3", "Trip/a.jpg",
                           "Trip/b.jpg", record_name(log), QFileInfo(log).fileName()}));
    EXPECT_EQ(log_text(log),
              lines({"===== DUPLICATE GROUPS =====", ""}) + review_log_part() + errors_log_part());
    EXPECT_EQ(fe.status_label->text(), "2 files moved successfully");
    EXPECT_EQ(fe.action_result_label->text(),
              format_size(1024) +
                  " of files are ready for review and deletion in the below path.\n\n"
                  "Review " +
                  ARROW + " " + scan.review_folder +
                  "\n\nTo verify or compare files, view the log here:\n" + log);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(ResultActionsTest, MoveAllMovesBothAndWritesOneLog) {
    click(fe.move_all_btn, {Reply::Yes});

    const QString log = only_log();
    EXPECT_EQ(file_tree(root),
              QStringList({"Duplicates/Audio/t.mp3", "Duplicates/Images/a.jpg",
                           "Duplicates/Images/a_1.jpg", "For Review/Images/b_small.jpg",
                           "For Review/Images/c.png", "Music/t.mp3", "Trip/a.jpg", "Trip/b.jpg",
                           record_name(log), QFileInfo(log).fileName()}));
    EXPECT_EQ(log_text(log), dup_log_part() + review_log_part() + errors_log_part());
    EXPECT_EQ(fe.status_label->text(), "5 files moved successfully");
    // 2304 bytes are 2.25 KiB: Move All's own size text rounds the half to even.
    EXPECT_EQ(fe.action_result_label->text(),
              "2.2 KB of files are ready for review and deletion in the below paths.\n\n"
              "Duplicates " +
                  ARROW + " " + scan.dup_folder + "\nReview " + ARROW + " " + scan.review_folder +
                  "\n\nTo compare or verify files, view the log at:\n" + log);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(ResultActionsTest, MovesOfNothingSayNoFilesWereMovedAndWriteNoLog) {
    scan.duplicates.clear();
    scan.review.clear();
    scan.dup_groups = {};
    scan.review_groups = {};
    complete_scan();
    for (QPushButton* button : {fe.move_dup_btn, fe.move_review_btn, fe.move_all_btn}) {
        fe.status_label->clear();
        const auto seen = click(button, {Reply::Yes});
        EXPECT_EQ(seen.size(), 1u);
        EXPECT_EQ(fe.status_label->text(), "No files were moved.");
        EXPECT_EQ(fe.action_result_label->text(), summary);
    }
    EXPECT_EQ(file_tree(root), original_files);
}

TEST_F(ResultActionsTest, LogGoesIntoTheFolderFieldsFolder) {
    const QString elsewhere = sb.make_dir("Elsewhere");
    fe.folder_input->setText(elsewhere);
    click(fe.move_dup_btn, {Reply::Yes});

    EXPECT_TRUE(logs_in(root).isEmpty());
    const QStringList logs = logs_in(elsewhere);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a.jpg")));
    EXPECT_TRUE(fe.action_result_label->text().endsWith("view the log here:\n" +
                                                        join_path(elsewhere, logs.first())));
}

TEST_F(ResultActionsTest, TheSameMoveTwiceFailsAtItsFirstFileAndKeepsTheFirstReport) {
    click(fe.move_dup_btn, {Reply::Yes});
    const QString first_status = fe.status_label->text();
    const QString first_result = fe.action_result_label->text();
    const QStringList after_first = file_tree(root);

    const auto seen = click(fe.move_dup_btn, {Reply::Yes, Reply::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Error");
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(seen[1].text.startsWith("Move failed: ")) << seen[1].text.toStdString();
    EXPECT_TRUE(seen[1].text.contains(copy_a));
    EXPECT_TRUE(seen[1].text.endsWith("\n\nNo files were moved."));

    EXPECT_EQ(file_tree(root), after_first);  // no second log either
    EXPECT_EQ(fe.status_label->text(), first_status);
    EXPECT_EQ(fe.action_result_label->text(), first_result);
    EXPECT_TRUE(buttons_enabled());
}

TEST_F(ResultActionsTest, MoveDuplicatesThenMoveReviewBothWork) {
    click(fe.move_dup_btn, {Reply::Yes});
    click(fe.move_review_btn, {Reply::Yes});

    EXPECT_EQ(logs_in(root).size(), 2);
    EXPECT_EQ(fe.status_label->text(), "2 files moved successfully");
    EXPECT_TRUE(fe.action_result_label->text().contains("Review " + ARROW));
    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a_1.jpg")));
    EXPECT_TRUE(QFileInfo::exists(sb.path("For Review/Images/c.png")));
}

// The duplicates move completes, the review move fails at once: the moved
// duplicates are logged and the failure is shown.
TEST_F(ResultActionsTest, MoveReviewThenMoveAllLogsTheDuplicatesAndReportsTheFailure) {
    click(fe.move_review_btn, {Reply::Yes});
    const QString review_log = only_log();

    const auto seen = click(fe.move_all_btn, {Reply::Yes, Reply::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Error");
    EXPECT_TRUE(seen[1].text.startsWith("Move failed: "));
    EXPECT_TRUE(seen[1].text.contains(small_b));
    EXPECT_TRUE(seen[1].text.contains("3 files were moved before it."));

    QStringList logs = logs_in(root);
    ASSERT_EQ(logs.size(), 2);
    logs.removeAll(QFileInfo(review_log).fileName());
    const QString all_log = join_path(root, logs.first());
    EXPECT_EQ(log_text(all_log),
              dup_log_part() + lines({"", "===== REVIEW GROUPS =====", ""}) + errors_log_part());
    EXPECT_TRUE(seen[1].text.contains(all_log));
    EXPECT_EQ(fe.status_label->text(), "3 files moved before the move failed.");
    EXPECT_NE(fe.status_label->text(), "3 files moved successfully");
    EXPECT_TRUE(fe.action_result_label->text().endsWith(all_log));
    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a_1.jpg")));
    EXPECT_TRUE(buttons_enabled());
}

// A file gone since the scan stops the move there; what moved before it is
// logged, the rest stays, and the box names the file and the count.
TEST_F(ResultActionsTest, MoveFailingPartWayLogsWhatMovedAndSaysSo) {
    ASSERT_TRUE(QFile::remove(backup_a));
    const auto seen = click(fe.move_all_btn, {Reply::Yes, Reply::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Error");
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(seen[1].text.startsWith("Move failed: "));
    EXPECT_TRUE(seen[1].text.contains(backup_a));
    EXPECT_TRUE(seen[1].text.contains("2 files were moved before it."));

    // The review move never started.
    EXPECT_TRUE(QFileInfo::exists(small_b));
    EXPECT_TRUE(QFileInfo::exists(c_png));
    EXPECT_FALSE(QFileInfo::exists(scan.review_folder));

    const QString log = only_log();
    EXPECT_EQ(log_text(log),
              lines({"===== DUPLICATE GROUPS =====", "", "--- GROUP 1 ---", "Kept:", trip_a,
                     "Moved:", "- " + copy_a, "", "--- GROUP 2 ---", "Kept:", music_t,
                     "Moved:", "- " + old_t, "", "", "===== REVIEW GROUPS =====", ""}) +
                  errors_log_part());
    EXPECT_EQ(fe.status_label->text(), "2 files moved before the move failed.");
    EXPECT_TRUE(fe.action_result_label->text().startsWith(
        "1.2 KB of files are ready for review and deletion in the below paths."));
    EXPECT_TRUE(fe.action_result_label->text().endsWith(log));
}

// The folder field names a missing folder, or a path below a regular file:
// the files stay moved, the status says how many, a warning says why, and the
// result text has no log lines.
class UnwritableLogFolderTest : public ResultActionsTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(UnwritableLogFolderTest, WarnsAndKeepsTheFilesMoved) {
    const QString folder =
        GetParam() ? sb.path("missing") : join_path(sb.write_file("plain.txt", "x"), "sub");
    fe.folder_input->setText(folder);
    const auto seen = click(fe.move_dup_btn, {Reply::Yes, Reply::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
    EXPECT_TRUE(seen[1].text.contains("3 files were moved"));
    EXPECT_TRUE(seen[1].text.contains("The action log could not be written."));
    EXPECT_TRUE(seen[1].text.contains(folder));

    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a.jpg")));
    EXPECT_FALSE(QFileInfo::exists(copy_a));
    EXPECT_EQ(fe.status_label->text(), "3 files moved successfully");
    EXPECT_EQ(fe.action_result_label->text(),
              format_size(1280) +
                  " of files are ready for review and deletion in the below path.\n\n"
                  "Duplicates " +
                  ARROW + " " + scan.dup_folder);
    EXPECT_TRUE(logs_in(root).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(MissingFolderOrBelowAFile, UnwritableLogFolderTest, ::testing::Bool());

TEST_F(ResultActionsTest, SecureDeleteRecyclesDuplicatesAndCandidatesOnly) {
    ASSERT_EQ(recycled(), QStringList());
    const auto seen = click(fe.secure_delete_btn, {Reply::Yes});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Secure Delete");
    EXPECT_EQ(seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(seen[0].text,
              "This Secure Delete action will send all detected duplicate and review files to "
              "the Recycle Bin.\n\nYou can restore them if needed.\n\nContinue?");
    EXPECT_EQ(seen[0].buttons.size(), 2);

    EXPECT_EQ(file_tree(root),
              QStringList({"Music/t.mp3", "Trip/a.jpg", "Trip/b.jpg"}));  // keepers stay
    QStringList sent = {copy_a, old_t, backup_a, small_b, c_png};
    sent.sort();
    EXPECT_EQ(recycled(), sent);
    EXPECT_EQ(fe.status_label->text(), "Files sent to Recycle Bin.");
    EXPECT_EQ(fe.action_result_label->text(), summary);
    for (QPushButton* b :
         {fe.secure_delete_btn, fe.move_dup_btn, fe.move_review_btn, fe.move_all_btn}) {
        EXPECT_FALSE(b->isEnabled());
    }
    EXPECT_TRUE(fe.clear_btn->isEnabled());
    EXPECT_EQ(test::controls(fe), (test::Controls{true, false, true, false, false, false, false,
                                                  false, "Files sent to Recycle Bin."}));
    EXPECT_TRUE(logs_in(root).isEmpty());

    // A disabled button opens nothing.
    EXPECT_TRUE(click(fe.move_all_btn, {}).empty());

    click(fe.clear_btn, {});
    EXPECT_EQ(test::controls(fe), test::AFTER_START_UP);
    EXPECT_EQ(test::counts(fe), test::INITIAL_COUNTS);
}

TEST_F(ResultActionsTest, DecliningSecureDeleteChangesNothing) {
    for (Reply reply : {Reply::No, Reply::Escape, Reply::Close}) {
        const auto seen = click(fe.secure_delete_btn, {reply});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(file_tree(root), original_files);
        EXPECT_EQ(fe.status_label->text(), status);
        EXPECT_TRUE(buttons_enabled());
    }
}

// No trash can be made (a regular file stands where its folder belongs): the
// critical box says why, and files, status line and buttons stay as they were.
// The data folder is read once per process, so the trash itself is blocked.
TEST_F(ResultActionsTest, SecureDeleteWithoutARecycleBinShowsTheFailure) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows' recycle bin is the system's own and always there: no test can "
                    "take it away (a file it cannot take is reported on its own)";
#endif
    // The trash is made empty with each test: nothing to set aside.
    ASSERT_FALSE(QFileInfo::exists(trash.trash()));
    {
        QFile blocker(trash.trash());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const auto seen = click(fe.secure_delete_btn, {Reply::Yes, Reply::Ok});

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Error");
    EXPECT_EQ(seen[1].icon, QMessageBox::Critical);
    EXPECT_TRUE(seen[1].text.startsWith("Secure Delete failed: ")) << seen[1].text.toStdString();
    EXPECT_GT(seen[1].text.size(), QString("Secure Delete failed: ").size());
    EXPECT_EQ(file_tree(root), original_files);
    EXPECT_EQ(fe.status_label->text(), status);
    EXPECT_TRUE(buttons_enabled());
    EXPECT_EQ(test::controls(fe), test::COMPLETED);
}

// Without a recycle bin on any system: after the box, the files can be moved
// instead, with no new scan.
TEST_F(ResultActionsTest, SecureDeleteWithoutARecycleBinLeavesTheFilesToMove) {
    RefusingBin bin;
    bin.unavailable = QStringLiteral("no recycle bin on this system");
    const platform::ScopedFileSystem in_place(bin);

    const auto seen = click(fe.secure_delete_btn, {Reply::Yes, Reply::Ok});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Error");
    EXPECT_EQ(seen[1].text, "Secure Delete failed: no recycle bin on this system");
    EXPECT_EQ(file_tree(root), original_files);
    EXPECT_EQ(test::controls(fe), test::COMPLETED);
    EXPECT_EQ(fe.action_result_label->text(), summary);

    click(fe.move_all_btn, {Reply::Yes});
    EXPECT_EQ(fe.status_label->text(), "5 files moved successfully");
    EXPECT_TRUE(QFileInfo::exists(sb.path("For Review/Images/c.png")));
}

// Return answers each question with its default: No for Secure Delete,
// which cannot be taken back from the window; Yes for a move, which leaves
// every file in the folder and says in its log where each came from.
struct ReturnCase {
    const char* name;
    QPushButton* FrontEnd::*button;
    const char* default_button;
    const char* status_after;  // nullptr: the window and the files stay as they were
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ReturnInTheQuestionTest : public ResultActionsTest,
                                public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnInTheQuestionTest, AnswersWithTheDefaultButton) {
    const ReturnCase& row = GetParam();
    QString default_text;
    const auto seen = click(fe.*row.button, {Reply::Return}, [&](QMessageBox* box) {
        ASSERT_NE(box->defaultButton(), nullptr);
        default_text = box->defaultButton()->text().remove('&');
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(default_text, row.default_button);
    if (row.status_after == nullptr) {
        EXPECT_EQ(file_tree(root), original_files);
        EXPECT_EQ(recycled(), QStringList());
        EXPECT_EQ(test::controls(fe), test::COMPLETED);
    } else {
        EXPECT_EQ(fe.status_label->text(), row.status_after);
        EXPECT_NE(file_tree(root), original_files);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachQuestion, ReturnInTheQuestionTest,
    ::testing::Values(
        ReturnCase{"SecureDelete", &FrontEnd::secure_delete_btn, "No", nullptr},
        ReturnCase{"MoveDuplicates", &FrontEnd::move_dup_btn, "Yes", "3 files moved successfully"},
        ReturnCase{"MoveReview", &FrontEnd::move_review_btn, "Yes", "2 files moved successfully"},
        ReturnCase{"MoveAll", &FrontEnd::move_all_btn, "Yes", "5 files moved successfully"}),
    [](const ::testing::TestParamInfo<ReturnCase>& param) {
        return std::string(param.param.name);
    });

// A recycle bin that refuses files: the status line counts them and gives
// the first one's reason. When it took none, the result can still be moved;
// once it took one, the window is as after any Secure Delete.
struct RefusalCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> refused;  // file under the sandbox, reason
    const char* status;
    bool some_sent;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusingBinTest : public ResultActionsTest,
                        public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusingBinTest, SaysWhyAndKeepsWhatCanStillBeDone) {
    const RefusalCase& row = GetParam();
    RefusingBin bin;
    QStringList kept, sent = {copy_a, old_t, backup_a, small_b, c_png};
    for (const auto& [file, reason] : row.refused) {
        bin.refused.insert(sb.path(QString::fromUtf8(file)), QString::fromUtf8(reason));
        sent.removeAll(sb.path(QString::fromUtf8(file)));
        kept << sb.path(QString::fromUtf8(file));
    }
    sent.sort();
    const platform::ScopedFileSystem in_place(bin);

    const auto seen = click(fe.secure_delete_btn, {Reply::Yes});
    EXPECT_EQ(seen.size(), 1u);  // the question only
    for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(recycled(), sent);
    test::Controls expected = row.some_sent ? test::RECYCLED : test::COMPLETED;
    expected.status = QString::fromUtf8(row.status);
    EXPECT_EQ(test::controls(fe), expected);
    EXPECT_EQ(fe.action_result_label->text(), summary);

    if (!row.some_sent) {
        click(fe.move_all_btn, {Reply::Yes});
        EXPECT_EQ(fe.status_label->text(), "5 files moved successfully");
        EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a_1.jpg")));
        EXPECT_TRUE(QFileInfo::exists(sb.path("For Review/Images/c.png")));
    }
}

const char* const NO_BIN = "this drive has no recycle bin";

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusingBinTest,
    ::testing::Values(
        RefusalCase{"EveryFile",
                    {{"Copy/a.jpg", NO_BIN},
                     {"Old/t.mp3", NO_BIN},
                     {"Backup/a.jpg", NO_BIN},
                     {"Edited/b_small.jpg", NO_BIN},
                     {"Edited/c.png", NO_BIN}},
                    "0 files sent to Recycle Bin; 5 could not be sent (this drive has no "
                    "recycle bin).",
                    false},
        RefusalCase{"EveryFileForReasonsOfTheirOwn",
                    {{"Copy/a.jpg", "the recycle bin is full"},
                     {"Old/t.mp3", NO_BIN},
                     {"Backup/a.jpg", NO_BIN},
                     {"Edited/b_small.jpg", "the file is in use"},
                     {"Edited/c.png", NO_BIN}},
                    "0 files sent to Recycle Bin; 5 could not be sent (the recycle bin is full).",
                    false},
        RefusalCase{"TheReviewCandidates",
                    {{"Edited/b_small.jpg", "the recycle bin refused the file"},
                     {"Edited/c.png", "the recycle bin refused the file"}},
                    "3 files sent to Recycle Bin; 2 could not be sent (the recycle bin refused "
                    "the file).",
                    true}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) {
        return std::string(param.param.name);
    });

#ifdef Q_OS_WIN
// Files that the recycle bin cannot take stay where they are, whole: the
// status line counts them, no box interrupts, and the result cannot be acted
// on again, as after any Secure Delete. Under Wine, whose own bin takes no
// file, the files are sent to it rather than to the test's. On Windows a
// network path has no recycle bin, so the scan names the files through their
// drive's administrative share, where the shell, left to itself, would erase
// them for good.
TEST_F(ResultActionsTest, SecureDeleteOfFilesTheBinCannotTakeLeavesThemAndCountsThem) {
    stand_in_in_place.reset();
    const auto name = [](const QString& path) {
        if (test::running_under_wine()) return path;
        return QStringLiteral("//localhost/%1$%2").arg(path.left(1), path.mid(2));
    };
    if (!QFileInfo::exists(name(copy_a)))
        GTEST_SKIP() << "the sandbox cannot be reached as " << name(copy_a).toStdString();
    scan = scan_naming_files_as(name);
    complete_scan();
    QMap<QString, QByteArray> contents;
    for (const QString& path : {copy_a, old_t, backup_a, small_b, c_png})
        contents.insert(path, read_all(path));
    test::RecordingSink diagnostics;
    fe.diagnostics = &diagnostics;
    const auto restore = qScopeGuard([this] { fe.diagnostics = &standard_output_sink(); });

    const auto seen = click(fe.secure_delete_btn, {Reply::Yes});
    EXPECT_EQ(seen.size(), 1u);  // the question only

    EXPECT_EQ(file_tree(root), original_files);
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        EXPECT_EQ(read_all(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(recycled(), QStringList());
    EXPECT_EQ(fe.action_result_label->text(), summary);
    ASSERT_EQ(diagnostics.lines.size(), 5);
    const QStringList handed_over = {name(copy_a), name(old_t), name(backup_a), name(small_b),
                                     name(c_png)};
    for (qsizetype i = 0; i < handed_over.size(); ++i) {
        EXPECT_TRUE(diagnostics.lines[i].startsWith("Error deleting " + handed_over[i] + ": "))
            << diagnostics.lines[i].toStdString();
        EXPECT_GT(diagnostics.lines[i].size(), ("Error deleting " + handed_over[i] + ": ").size());
    }
    // The status says why, in the words the first refusal gave.
    const QString why =
        diagnostics.lines[0].mid(("Error deleting " + handed_over[0] + ": ").size());
    // Nothing reached the bin: the files can still be moved.
    test::Controls expected = test::COMPLETED;
    expected.status = "0 files sent to Recycle Bin; 5 could not be sent (" + why + ").";
    EXPECT_EQ(test::controls(fe), expected);
}
#endif

// Files already moved cannot be sent from their old places: the status says
// how many went and how many did not, and the moved files stay put.
TEST_F(ResultActionsTest, SecureDeleteAfterAMoveCountsWhatCouldNotBeSent) {
    click(fe.move_dup_btn, {Reply::Yes});
    const QString result = fe.action_result_label->text();
    test::RecordingSink diagnostics;
    fe.diagnostics = &diagnostics;
    const auto restore = qScopeGuard([this] { fe.diagnostics = &standard_output_sink(); });

    click(fe.secure_delete_btn, {Reply::Yes});
    // The first file that could not be sent is the moved Copy/a.jpg.
    ASSERT_EQ(diagnostics.lines.size(), 3);
    const QString prefix = "Error deleting " + copy_a + ": ";
    ASSERT_TRUE(diagnostics.lines[0].startsWith(prefix)) << diagnostics.lines[0].toStdString();
    EXPECT_EQ(fe.status_label->text(), "2 files sent to Recycle Bin; 3 could not be sent (" +
                                           diagnostics.lines[0].mid(prefix.size()) + ").");
    EXPECT_FALSE(QFileInfo::exists(small_b));
    EXPECT_FALSE(QFileInfo::exists(c_png));
    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Images/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(sb.path("Duplicates/Audio/t.mp3")));
    EXPECT_EQ(fe.action_result_label->text(), result);
    EXPECT_FALSE(fe.secure_delete_btn->isEnabled());
    EXPECT_FALSE(fe.move_dup_btn->isEnabled());
}

// The folder changed after the scan: a kept file was edited and a review
// candidate grew. Whatever no longer matches what the scan saw stays in
// place; the status line and the result text say how many and why, and the
// log lists only what moved.
class ChangedSinceTheScanTest : public ResultActionsTest {
protected:
    void change_after_scan() {
        QFile kept(trip_a);
        ASSERT_TRUE(kept.open(QIODevice::Append));
        kept.write("edited");
        QFile grown(c_png);
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write("more");
    }
    // copy_a and backup_a (whose kept file is trip_a) and c_png.
    const QString why =
        "3 files were left in place because they no longer match the scan:\n"
        "its kept file is gone or changed since the scan: 2\n"
        "the file changed since the scan: 1";
    const QStringList stayed = {"Backup/a.jpg", "Copy/a.jpg", "Edited/c.png",
                                "Music/t.mp3",  "Trip/a.jpg", "Trip/b.jpg"};
};

TEST_F(ChangedSinceTheScanTest, MoveAllLeavesThemAndLogsOnlyWhatMoved) {
    change_after_scan();
    click(fe.move_all_btn, {Reply::Yes});

    const QString log = only_log();
    QStringList expected = stayed;
    expected << "Duplicates/Audio/t.mp3"
             << "For Review/Images/b_small.jpg" << QFileInfo(log).fileName() << record_name(log);
    expected.sort();
    EXPECT_EQ(file_tree(root), expected);
    EXPECT_EQ(fe.status_label->text(), "2 files moved successfully; 3 left in place.");
    EXPECT_TRUE(fe.action_result_label->text().endsWith(log + "\n\n" + why))
        << fe.action_result_label->text().toStdString();
    EXPECT_EQ(log_text(log),
              lines({"===== DUPLICATE GROUPS =====", "", "--- GROUP 1 ---", "Kept:", music_t,
                     "Moved:", "- " + old_t, "", "", "===== REVIEW GROUPS =====", "",
                     "--- GROUP 1 ---", "Reference:", trip_b, "Candidates:", "- " + small_b, ""}) +
                  errors_log_part());
}

// Some files left in place, the others refused: none reached the bin, so
// the result stays to be moved, and both the refusal and the files left are
// said.
TEST_F(ChangedSinceTheScanTest, SecureDeleteThatSendsNothingLeavesTheRestToMove) {
    change_after_scan();
    RefusingBin bin;
    for (const QString& path : {old_t, small_b})
        bin.refused.insert(path, QStringLiteral("this drive has no recycle bin"));
    const platform::ScopedFileSystem in_place(bin);

    click(fe.secure_delete_btn, {Reply::Yes});
    EXPECT_EQ(file_tree(root), original_files);
    test::Controls expected = test::COMPLETED;
    expected.status = QStringLiteral(
        "0 files sent to Recycle Bin; 2 could not be sent (this drive has no recycle bin); 3 "
        "left in place.");
    EXPECT_EQ(test::controls(fe), expected);
    EXPECT_EQ(fe.action_result_label->text(), why);
}

TEST_F(ChangedSinceTheScanTest, SecureDeleteLeavesThemAndSaysWhy) {
    change_after_scan();
    click(fe.secure_delete_btn, {Reply::Yes});

    EXPECT_EQ(file_tree(root), stayed);
    EXPECT_EQ(fe.status_label->text(), "2 files sent to Recycle Bin; 3 left in place.");
    EXPECT_EQ(fe.action_result_label->text(), why);
    EXPECT_TRUE(logs_in(root).isEmpty());
}

}  // namespace
}  // namespace sorvane
