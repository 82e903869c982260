// The scanner's file actions on a real folder with two duplicate groups, a
// review pair and an error: the window's texts, logs and layout, and what a
// failed move, an unwritable log or a refused recycle leaves behind.
#include "actions.h"
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "platform/file_system.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "scan_stats.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace sorvane::cli {
namespace {

using test::read_all;
using test::Sandbox;

// The shift is done in int, where 1048576 still fits; the 64-bit type then carries over into
// products such as 8 * MiB.
constexpr std::int64_t MiB = 1 << 20;
// Every move in these tests is handed this one time, and the log names follow from it: 2025-03-14
// 09:30:05 gives log_20250314_093005. Two runs in one folder therefore compete for the same name.
const QDateTime AT(QDate(2025, 3, 14), QTime(9, 30, 5));

// Files by their path relative to `root`. Folders get no entry of their own, so comparing trees
// does not tell whether an emptied folder such as Backup is still there.
QStringList tree(const QString& root) { return test::file_tree(root); }

// An action log's bytes: each text on a line of its own, ended as the
// platform's text files end their lines, in the system's encoding.
QByteArray lines(const QStringList& texts) {
    QString out;
    // The last text gets its line end too, and an empty text becomes a blank line. So the
    // startsWith and endsWith checks below match whole lines, not parts of them.
    for (const QString& t : texts) out += t + '\n';
    return test::with_platform_newlines(out).toLocal8Bit();
}

// A scanned folder with two duplicate groups (three duplicates, 7 MiB), one
// review pair (1 MiB) and one error, and the scan's result for it.
struct ScannedFolder {
    // Declared first because the constructor makes `root` inside it.
    Sandbox box;
    QString root;
    ScanResult scan;

    ScannedFolder() {
        root = box.make_dir("Photos");
        // The contents are filler and the sizes carry the meaning. The files that stay have 10
        // bytes, while those to move add up to 3 + 2 + 2 = 7 MiB of duplicates and 1 MiB for
        // review. No scan runs: a kept file and its duplicates differ in size here, and the
        // actions still follow the groups as given.
        const auto file = [&](const QString& rel, std::int64_t size) {
            return box.write_file("Photos/" + rel, QByteArray(size, 'x'));
        };
        const QString kept = file("Trip/IMG_0001.jpg", 10);
        const QString d1 = file("Trip/IMG_0001 (2).jpg", 3 * MiB);
        const QString d2 = file("Backup/IMG_0001.jpg", 2 * MiB);
        const QString track = file("Music/track01.mp3", 10);
        const QString d3 = file("Old/track01.mp3", 2 * MiB);
        const QString ref = file("Trip/IMG_0042.jpg", 10);
        const QString cand = file("Edited/IMG_0042_small.jpg", 1 * MiB);
        // The order matters: moves go through this list from the front, so d1 is the file named
        // when a repeated move fails.
        scan.duplicates = {d1, d2, d3};
        // The file to move comes first, then the file it was matched with, which stays.
        scan.review = {{cand, ref}};
        // The key is repeated as the group's own first member. The log numbers the groups in the
        // order they are inserted here, Trip as 1 and Music as 2, although Music sorts first.
        scan.dup_groups.insert(kept, {kept, {d1, d2}});
        scan.dup_groups.insert(track, {track, {d3}});
        scan.review_groups.insert(ref, {ref, {cand}});
        // This file is never created; the error is only text that the action copies to the end of
        // its log.
        scan.errors = {"[ERROR] " + p("Trip/IMG_0107.jpg") + ": damaged file"};
        // Only named here, not made. A move creates them, and a run that moves nothing must leave
        // them absent.
        scan.dup_folder = join_path(root, "Duplicates");
        scan.review_folder = join_path(root, "For Review");
        // Must come after the files are written and the lists filled, because it records their
        // state in the result. A test that wants a file to stop matching the scan changes it after
        // this point.
        test::record_scan_stats(scan);
    }
    // The path of `rel` in the folder, as a scan of `root` names it.
    QString p(const QString& rel) const { return box.path("Photos/" + rel); }
};

TEST(CliActions, MoveAllLeavesTheLayoutTextsAndLogOfTheWindow) {
    ScannedFolder f;
    const ActionReport r = run_scan_action(ScanAction::MoveAll, f.scan, f.root, AT);

    const QString log = join_path(f.root, "log_20250314_093005.txt");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, "4 files moved successfully");
    // 3 + 2 + 2 + 1 MiB gives "8.0 MB", so the text counts an MB as 2^20 bytes. With two
    // destinations the wording is "below paths"; the single moves have their own wording.
    EXPECT_EQ(r.result_text,
              "8.0 MB of files are ready for review and deletion in the below paths.\n\n"
              "Duplicates \u2192 " +
                  f.scan.dup_folder + "\nReview \u2192 " + f.scan.review_folder +
                  "\n\nTo compare or verify files, view the log at:\n" + log);
    EXPECT_TRUE(r.error_text.isEmpty());
    // Moved files are sorted by kind into Audio and Images, and their source folders are dropped:
    // files from Trip and Backup end up side by side. The kept files and the reference stay, and a
    // .moves.jsonl record appears beside the log.
    EXPECT_EQ(tree(f.root),
              QStringList({"Duplicates/Audio/track01.mp3", "Duplicates/Images/IMG_0001 (2).jpg",
                           "Duplicates/Images/IMG_0001.jpg", "For Review/Images/IMG_0042_small.jpg",
                           "Music/track01.mp3", "Trip/IMG_0001.jpg", "Trip/IMG_0042.jpg",
                           "log_20250314_093005.moves.jsonl", "log_20250314_093005.txt"}));
    // The whole file is compared, blank lines included. Each group ends with one blank line and
    // the section adds another, hence the two empty texts before the next heading.
    EXPECT_EQ(read_all(log), lines({"===== DUPLICATE GROUPS =====",
                                    "",
                                    "--- GROUP 1 ---",
                                    "Kept:",
                                    f.p("Trip/IMG_0001.jpg"),
                                    "Moved:",
                                    "- " + f.p("Trip/IMG_0001 (2).jpg"),
                                    "- " + f.p("Backup/IMG_0001.jpg"),
                                    "",
                                    "--- GROUP 2 ---",
                                    "Kept:",
                                    f.p("Music/track01.mp3"),
                                    "Moved:",
                                    "- " + f.p("Old/track01.mp3"),
                                    "",
                                    "",
                                    "===== REVIEW GROUPS =====",
                                    "",
                                    "--- GROUP 1 ---",
                                    "Reference:",
                                    f.p("Trip/IMG_0042.jpg"),
                                    "Candidates:",
                                    "- " + f.p("Edited/IMG_0042_small.jpg"),
                                    "",
                                    "",
                                    "===== ERRORS =====",
                                    "",
                                    f.scan.errors[0]}));

    EXPECT_EQ(r.action["name"].toString(), "move_all");
    // The total covers both kinds, 3 duplicates and 1 candidate; the candidate is counted again on
    // its own under "review".
    EXPECT_EQ(r.action["moved_count"].toInt(), 4);
    EXPECT_EQ(r.action["recovered_bytes"].toInteger(), 8 * MiB);
    EXPECT_EQ(r.action["log_path"].toString(), log);
    EXPECT_EQ(r.action["moved_files"].toArray().size(), 4);
    EXPECT_EQ(r.action["review"]["moved_count"].toInt(), 1);
    // isNull is false for a key that is not there, so the record has to hold "failure" explicitly
    // as null.
    EXPECT_TRUE(r.action["failure"].isNull());
}

TEST(CliActions, SingleMovesEachWriteTheirOwnLogAndText) {
    ScannedFolder f;
    const ActionReport dup = run_scan_action(ScanAction::MoveDuplicates, f.scan, f.root, AT);
    EXPECT_EQ(dup.status, "3 files moved successfully");
    // Only the duplicates count, 3 + 2 + 2 = 7 MiB, and only their destination is named. The
    // closing sentence also differs from the one for moving everything.
    EXPECT_EQ(dup.result_text,
              format_size(7 * MiB) +
                  " of files are ready for review and deletion in the below path.\n\n"
                  "Duplicates \u2192 " +
                  f.scan.dup_folder + "\n\nTo verify or compare files, view the log here:\n" +
                  join_path(f.root, "log_20250314_093005.txt"));

    // Same second: the second log takes the next free name.
    const ActionReport rev = run_scan_action(ScanAction::MoveReview, f.scan, f.root, AT);
    const QString second_log = join_path(f.root, "log_20250314_093005_1.txt");
    // The status has no singular form, so one file still reads "1 files".
    EXPECT_EQ(rev.status, "1 files moved successfully");
    EXPECT_EQ(rev.result_text,
              format_size(1 * MiB) +
                  " of files are ready for review and deletion in the below path.\n\n"
                  "Review \u2192 " +
                  f.scan.review_folder + "\n\nTo verify or compare files, view the log here:\n" +
                  second_log);
    // A move of review files alone still writes the duplicates heading, with no groups below it.
    EXPECT_TRUE(read_all(second_log)
                    .startsWith(lines({"===== DUPLICATE GROUPS =====", "", "",
                                       "===== REVIEW GROUPS =====", "", "--- GROUP 1 ---"})));

    // The same move again fails at its first file and moves nothing.
    const ActionReport again = run_scan_action(ScanAction::MoveDuplicates, f.scan, f.root, AT);
    // The duplicates have already left their places. A file missing from its path stops the move
    // as a failure, unlike a changed file, which is left in place while the rest go on.
    EXPECT_FALSE(again.ok);
    // As in the window, the status line and the result text of the run before stay.
    EXPECT_TRUE(again.status.isEmpty());
    EXPECT_TRUE(again.result_text.isEmpty());
    EXPECT_TRUE(again.error_text.startsWith("Move failed: "));
    EXPECT_TRUE(again.error_text.contains("File: " + f.scan.duplicates[0]));
    EXPECT_TRUE(again.error_text.endsWith("\n\nNo files were moved."));
    EXPECT_EQ(again.action["failure"]["moved_before"].toInt(), 0);
    EXPECT_TRUE(again.action["log_path"].isNull());
    // _2 would be the next free name, since the first two runs took the plain name and _1. Its
    // absence shows that a run which moved nothing wrote no log.
    EXPECT_FALSE(QFileInfo::exists(join_path(f.root, "log_20250314_093005_2.txt")));
}

TEST(CliActions, MoveAllAfterMoveReviewLogsTheDuplicatesItMovedBeforeFailing) {
    ScannedFolder f;
    // Takes the candidate away beforehand, so that the next run can move all three duplicates and
    // then fails at the review pair. It also uses up the plain log name, which leaves _1 for the
    // second run.
    run_scan_action(ScanAction::MoveReview, f.scan, f.root, AT);
    const ActionReport r = run_scan_action(ScanAction::MoveAll, f.scan, f.root, AT);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "3 files moved before the move failed.");
    EXPECT_TRUE(r.error_text.startsWith("Move failed: "));
    EXPECT_TRUE(r.error_text.contains("File: " + f.scan.review[0].file_to_move));
    const QString log = join_path(f.root, "log_20250314_093005_1.txt");
    EXPECT_TRUE(r.error_text.endsWith(
        "3 files were moved before it.\nThey are listed in the log:\n" + log));
    // The size covers what moved before the failure: 7 MiB of duplicates, without the candidate's
    // 1 MiB.
    EXPECT_TRUE(r.result_text.startsWith("7.0 MB of files"));
    EXPECT_TRUE(r.result_text.endsWith(log));
    const QByteArray logged = read_all(log);
    EXPECT_TRUE(logged.contains("--- GROUP 2 ---"));
    // The candidate was not moved by this run, so the review section has its heading but no group.
    // The scan's errors are still written.
    EXPECT_TRUE(logged.endsWith(
        lines({"===== REVIEW GROUPS =====", "", "", "===== ERRORS =====", "", f.scan.errors[0]})));
    EXPECT_EQ(r.action["failure"]["moved_before"].toInt(), 3);
    EXPECT_EQ(r.action["failure"]["file"].toString(), f.scan.review[0].file_to_move);
}

TEST(CliActions, UnwritableLogFolderKeepsTheMovesAndSaysWhy) {
    ScannedFolder f;
    const QString missing = f.box.path("no such folder");
    // The third argument is where the log goes. The destinations come from the scan result, so the
    // moves succeed even though this folder does not exist.
    const ActionReport r = run_scan_action(ScanAction::MoveDuplicates, f.scan, missing, AT);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, "3 files moved successfully");
    // Without a log the text ends after the destination, and the paragraph that points to the log
    // is left out.
    EXPECT_EQ(r.result_text, format_size(7 * MiB) +
                                 " of files are ready for review and deletion in the below "
                                 "path.\n\nDuplicates \u2192 " +
                                 f.scan.dup_folder);
    EXPECT_TRUE(
        r.error_text.startsWith("3 files were moved.\n\nThe action log could not be written.\n\n"));
    EXPECT_TRUE(r.error_text.contains(missing));
    EXPECT_TRUE(r.action["log_path"].isNull());
    EXPECT_FALSE(r.action["log_error"].toString().isEmpty());
    // A failed log does not undo the moves.
    for (const QString& d : f.scan.duplicates) EXPECT_FALSE(QFileInfo::exists(d));
}

TEST(CliActions, NothingToMoveWritesNoLog) {
    ScannedFolder f;
    ScanResult empty = f.scan;
    // Only the two lists are emptied; the groups stay filled. The lists alone decide whether there
    // is anything to move.
    empty.duplicates.clear();
    empty.review.clear();
    for (ScanAction a : {ScanAction::MoveDuplicates, ScanAction::MoveReview, ScanAction::MoveAll}) {
        const ActionReport r = run_scan_action(a, empty, f.root, AT);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.status, "No files were moved.");
        EXPECT_TRUE(r.result_text.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(f.scan.dup_folder));
    EXPECT_FALSE(QFileInfo::exists(join_path(f.root, "log_20250314_093005.txt")));
}

// A kept file deleted and a candidate grown since the scan: they stay, the
// JSON record names them with the reason, and only what moved is logged.
TEST(CliActions, FilesThatNoLongerMatchTheScanAreLeftAndListed) {
    ScannedFolder f;
    // With its kept file gone, Old/track01.mp3 may be the last copy, so the move has to leave it
    // where it is.
    ASSERT_TRUE(QFile::remove(f.p("Music/track01.mp3")));
    QFile grown(f.p("Edited/IMG_0042_small.jpg"));
    ASSERT_TRUE(grown.open(QIODevice::Append));
    // Four more bytes make the size 1048580 instead of 1048576, so the change shows even if the
    // file's time were the same.
    grown.write("more");
    // Closing writes out the buffered bytes; until then the file on disk could still have its old
    // size.
    grown.close();

    const ActionReport r = run_scan_action(ScanAction::MoveAll, f.scan, f.root, AT);

    // Leaving files in place is not a failure: 4 files were listed, 2 moved and 2 stayed.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, "2 files moved successfully; 2 left in place.");
    EXPECT_TRUE(r.result_text.endsWith(
        "\n\n2 files were left in place because they no longer match the scan:\n"
        "its kept file is gone or changed since the scan: 1\n"
        "the file changed since the scan: 1"))
        << r.result_text.toStdString();
    const QJsonArray left = r.action["left_in_place"].toArray();
    ASSERT_EQ(left.size(), 2);
    // "match" names the kept file that is gone. For the changed candidate below it is null,
    // because there the file itself is the reason.
    EXPECT_EQ(left[0].toObject(), QJsonObject({{"path", f.p("Old/track01.mp3")},
                                               {"reason", LEFT_KEPT_CHANGED},
                                               {"match", f.p("Music/track01.mp3")}}));
    EXPECT_EQ(left[1].toObject(), QJsonObject({{"path", f.p("Edited/IMG_0042_small.jpg")},
                                               {"reason", LEFT_CHANGED},
                                               {"match", QJsonValue()}}));
    EXPECT_EQ(r.action["left_count"].toInt(), 2);
    EXPECT_EQ(r.action["moved_files"].toVariant().toStringList(),
              QStringList({f.p("Trip/IMG_0001 (2).jpg"), f.p("Backup/IMG_0001.jpg")}));
    EXPECT_EQ(tree(f.root),
              QStringList({"Duplicates/Images/IMG_0001 (2).jpg", "Duplicates/Images/IMG_0001.jpg",
                           "Edited/IMG_0042_small.jpg", "Old/track01.mp3", "Trip/IMG_0001.jpg",
                           "Trip/IMG_0042.jpg", "log_20250314_093005.moves.jsonl",
                           "log_20250314_093005.txt"}));
    const QByteArray log = read_all(join_path(f.root, "log_20250314_093005.txt"));
    // The whole second group is missing from the log, its kept file included, as none of its
    // members moved.
    EXPECT_FALSE(log.contains("track01")) << log.toStdString();
    // The name is a prefix of both the reference and the candidate, so one check covers the pair.
    EXPECT_FALSE(log.contains("IMG_0042")) << log.toStdString();
}

TEST(CliActions, MoveActionNames) {
    EXPECT_EQ(move_action_named("duplicates"), ScanAction::MoveDuplicates);
    EXPECT_EQ(move_action_named("review"), ScanAction::MoveReview);
    EXPECT_EQ(move_action_named("all"), ScanAction::MoveAll);
    // Names are matched with their case, and an unknown or empty name gives no action rather than
    // a default.
    EXPECT_EQ(move_action_named("All"), std::nullopt);
    EXPECT_EQ(move_action_named(""), std::nullopt);
}

// ---------------------------------------------------------------------------

// On the free desktops the recycle bin is the freedesktop.org trash of a
// temporary data folder; on Windows it is the system's, from which the test
// takes out again what came from its folder. Under Wine, whose shell has no
// IFileOperation and so sends nothing to its bin, it is a bin of the test's
// own behind the file system's seam.
class CliRecycle : public ::testing::Test {
protected:
    // Does nothing outside Wine: stand_in_ then stays null, which is also how recycled() knows
    // which bin to count.
    void SetUp() override {
        if (test::running_under_wine()) {
            stand_in_ = std::make_unique<test::StandInBin>(stand_in_folder_.path());
            in_place_ = std::make_unique<platform::ScopedFileSystem>(*stand_in_);
        }
    }
    // The body runs before the members are destroyed, so folder_.root can still pick out this
    // test's entries. Each has two files in the bin, the stored contents and the record, and both
    // have to go.
    ~CliRecycle() override {
        for (const test::BinEntry& e : test::windows_bin_entries(folder_.root)) {
            QFile::remove(e.stored);
            QFile::remove(e.record);
        }
    }

    // How many of the folder's files reached the bin.
    qsizetype recycled() const {
        // Has to be asked before the platform branches, because a Windows build under Wine also
        // defines Q_OS_WIN and would count the system's bin.
        if (stand_in_) return stand_in_->entries.size();
#ifdef Q_OS_WIN
        return test::windows_bin_entries(folder_.root).size();
#else
        // The trash keeps the files under "files" and their descriptions in a folder of their own,
        // so only the former are counted.
        return tree(trash_.trash() + "/files").size();
#endif
    }

    test::TemporaryTrash trash_;
    ScannedFolder folder_;
    QTemporaryDir stand_in_folder_;
    std::unique_ptr<test::StandInBin> stand_in_;
    // Declared last and so destroyed first: the file system is put back while the bin it refers to
    // still exists.
    std::unique_ptr<platform::ScopedFileSystem> in_place_;
};

TEST_F(CliRecycle, SendsExactlyTheDuplicatesAndCandidates) {
    const ScannedFolder& f = folder_;
    test::RecordingSink diagnostics;
    const ActionReport r =
        run_scan_action(ScanAction::Recycle, f.scan, f.root, std::nullopt, nullptr, diagnostics);
    EXPECT_EQ(diagnostics.lines, QStringList());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, "Files sent to Recycle Bin.");
    EXPECT_TRUE(r.result_text.isEmpty());
    EXPECT_EQ(tree(f.root),
              QStringList({"Music/track01.mp3", "Trip/IMG_0001.jpg", "Trip/IMG_0042.jpg"}));
    EXPECT_EQ(recycled(), 4);
    EXPECT_EQ(r.action["sent_count"].toInt(), 4);

    // Again: every file is gone from its path now.
    const ActionReport again =
        run_scan_action(ScanAction::Recycle, f.scan, f.root, std::nullopt, nullptr, diagnostics);
    // The scan result still lists all four files. Unlike a move, recycling does not stop at the
    // first missing file but tries each one and records each failure.
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.status, "0 files sent to Recycle Bin; 4 could not be sent.");
    EXPECT_EQ(again.action["failures"].toArray().size(), 4);
    // The sink is shared by both runs and was empty after the first, so all four lines come from
    // the second.
    ASSERT_EQ(diagnostics.lines.size(), 4);
    for (const QString& line : diagnostics.lines)
        EXPECT_TRUE(line.startsWith("Error deleting ")) << line.toStdString();
}

}  // namespace
}  // namespace sorvane::cli
