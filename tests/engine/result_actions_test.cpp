// The result actions' own texts: Move All's size text, and the outcome of a
// move that fails part-way, with its log written or not, on real folders.
// The window's and the scanner's tests cover the rest through their callers.
#include "file_helpers.h"
#include "recording_control.h"
#include "scan_stats.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace sorvane {
namespace {

TEST(MoveAllSizeText, UnitsDecimalsAndHalves) {
    // The 64-bit type is needed: TiB is 2^40, and the largest row, 5000 * 1024 * TiB, is about
    // 5.6e18, still below the limit of about 9.2e18.
    constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, TiB = MiB * MiB;
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {1, "1.0 B"},
        {500, "500.0 B"},
        {KiB - 1, "1023.0 B"},
        {KiB, "1.0 KB"},
        {KiB + KiB / 4, "1.2 KB"},      // 1.25: the half goes to the even digit
        {KiB + 3 * KiB / 4, "1.8 KB"},  // 1.75
        {KiB + KiB / 2, "1.5 KB"},
        {MiB - 1, "1024.0 KB"},  // below 1024 before rounding, so it stays in KB
        {MiB, "1.0 MB"},
        {7 * MiB, "7.0 MB"},
        {8 * MiB, "8.0 MB"},
        {1024 * MiB, "1.0 GB"},
        {TiB, "1.0 TB"},  // where format_size says "1024.0 GB"
        {1024 * TiB, "1.0 PB"},
        {1024 * 1024 * TiB, "1024.0 PB"},
        {5000 * 1024 * TiB, "5000.0 PB"},
    };
    // The rows also fix both ends of the scale: zero is written without a decimal, and PB is the
    // last unit, so larger sizes keep counting in it (1024.0 PB, 5000.0 PB).
    for (const auto& row : rows)
        EXPECT_EQ(move_all_size_text(row.bytes).toStdString(), row.text) << row.bytes;
}

// Move Duplicates meets a file gone since the scan after moving the first:
// the status, the result text, the log and the box text say what happened,
// whether or not the log folder can take the log.
TEST(MoveActionOutcome, PartWayFailureWithTheLogWrittenOrNot) {
    // Each round builds its own sandbox, because the move uses up the files.
    for (const bool log_folder_exists : {true, false}) {
        SCOPED_TRACE(log_folder_exists ? "log written" : "log folder missing");
        test::Sandbox sb;
        const QString kept = sb.write_file("Trip/a.jpg", QByteArray(10, 'k'));
        const QString first = sb.write_file("Copy/a.jpg", QByteArray(1024, 'f'));
        const QString gone = sb.write_file("Backup/a.jpg");
        const QString last = sb.write_file("Old/a.jpg", QByteArray(7, 'l'));
        // Removed before the scan result is put together by hand, so the result lists a path with
        // no file behind it.
        ASSERT_TRUE(QFile::remove(gone));
        ScanResult scan;
        // The order matters: files are moved in list order, so `first` has moved when `gone` fails
        // and `last` has not been reached.
        scan.duplicates = {first, gone, last};
        scan.dup_groups.insert(kept, {kept, {first, gone, last}});
        scan.dup_folder = join_path(sb.root(), QStringLiteral("Duplicates"));
        scan.review_folder = join_path(sb.root(), QStringLiteral("For Review"));
        test::record_scan_stats(scan);
        // "missing" is never created, so the log cannot be opened there, while the moves
        // themselves go to Duplicates and are unaffected.
        const QString log_folder = log_folder_exists ? sb.root() : sb.path("missing");
        // A fixed time makes the log's name predictable: log_20250314_093005.txt.
        const QDateTime at(QDate(2025, 3, 14), QTime(9, 30, 5));

        const MoveActionOutcome out = run_move_action(MoveAction::Duplicates, scan, log_folder, at);

        ASSERT_TRUE(out.dup_result.has_value());
        EXPECT_EQ(out.dup_result->actual_moved_files, QStringList{first});
        // This action handles duplicates only, so there is no review result at all rather than an
        // empty one.
        EXPECT_FALSE(out.review_result.has_value());
        ASSERT_TRUE(out.failure.has_value());
        EXPECT_EQ(out.failure->file, gone);
        EXPECT_FALSE(out.failure->reason.isEmpty());
        EXPECT_EQ(out.failure->moved_before, 1);
        EXPECT_EQ(out.total_moved, 1);
        // Only what really moved counts: the 1024 bytes of `first`, without the 7 of `last`.
        EXPECT_EQ(out.total_recovered_bytes, 1024);
        EXPECT_TRUE(QFileInfo::exists(last));  // the files after the failing one stay
        EXPECT_EQ(out.status, "1 files moved before the move failed.");
        EXPECT_TRUE(out.warning_text.isEmpty());  // the critical box says it all

        // The size is that of the single moved file, 1024 bytes or 1.0 KB, so the usual result
        // text still appears after a failure, limited to what was achieved.
        const QString body =
            "1.0 KB of files are ready for review and deletion in the below "
            "path.\n\nDuplicates \u2192 " +
            scan.dup_folder;
        // The part of the critical text that both rounds share; what follows it depends on whether
        // the log could be written.
        const QString failed = "Move failed: " + out.failure->reason + "\n\nFile: " + gone +
                               "\n\n1 files were moved before it.";
        if (log_folder_exists) {
            const QString log = join_path(sb.root(), "log_20250314_093005.txt");
            EXPECT_EQ(out.log_path, log);
            EXPECT_TRUE(out.log_error.isEmpty());
            EXPECT_EQ(out.result_text,
                      body + "\n\nTo verify or compare files, view the log here:\n" + log);
            EXPECT_EQ(out.critical_text, failed + "\nThey are listed in the log:\n" + log);
            // The group lists `first` alone under "Moved:"; the failed file and the unreached one
            // are not claimed. Both section headings are written even when there are no review
            // groups. The log uses the platform's line ends, hence the conversion.
            EXPECT_EQ(
                QString::fromLocal8Bit(test::read_all(log)).toStdString(),
                test::with_platform_newlines(
                    QStringLiteral("===== DUPLICATE GROUPS =====\n\n--- GROUP 1 ---\nKept:\n") +
                    kept + "\nMoved:\n- " + first + "\n\n\n===== REVIEW GROUPS =====\n\n")
                    .toStdString());
        } else {
            EXPECT_TRUE(out.log_path.isEmpty());
            EXPECT_FALSE(out.log_error.isEmpty());
            EXPECT_EQ(out.result_text, body);  // no log lines
            // The failed move comes first and the failed log second, so neither hides the other;
            // the folder that could not take the log is named as well.
            EXPECT_TRUE(out.critical_text.startsWith(
                failed + "\n\nThe action log could not be written.\n\n" + out.log_error))
                << out.critical_text.toStdString();
            EXPECT_TRUE(out.critical_text.contains(log_folder));
            // `first` now lies under Duplicates, the unreached file is still in Old, and no log or
            // record was left anywhere in the sandbox.
            EXPECT_EQ(test::file_tree(sb.root()),
                      QStringList({"Duplicates/Images/a.jpg", "Old/a.jpg", "Trip/a.jpg"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Between a scan and an action the folder may change: a file is moved or
// recycled only while it and the file it was matched against are as the
// scan measured them. Others stay where they are, and the texts say so.

void set_mtime(const QString& path, int year) {
    // Noon on the first of January: the cases need only different years. ReadWrite keeps the
    // content, so this changes the time and nothing else.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(year, 1, 1), QTime(12, 0)),
                              QFileDevice::FileModificationTime));
}

// Writing also sets the file time to now; a case that needs a certain time calls set_mtime()
// afterwards.
void rewrite(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

// Two groups of byte-equal songs found by a real scan (the older of each
// pair is kept), and a review pair outside the scanned folder.
struct ChangedFolder {
    test::Sandbox box;
    QString root, keep, dup, song, song_copy, ref, cand;
    ScanResult scan;

    ChangedFolder() {
        // The scanned folder is a subfolder of the sandbox, and it also serves as the log folder
        // in the test below.
        root = box.make_dir("Music");
        // The two pairs differ in both bytes and size, so they cannot fall into one group. Each
        // pair shares a file name across two folders.
        keep = box.write_file("Music/Keep/tune.mp3", QByteArray(4096, 'a'));
        dup = box.write_file("Music/Copy/tune.mp3", QByteArray(4096, 'a'));
        song = box.write_file("Music/Keep/song.mp3", QByteArray(5000, 'b'));
        song_copy = box.write_file("Music/Old/song.mp3", QByteArray(5000, 'b'));
        // The times must be set before the scan, which both chooses the kept file by them and
        // records them for the later comparison.
        for (const QString& kept : {keep, song}) set_mtime(kept, 2020);
        for (const QString& copy : {dup, song_copy}) set_mtime(copy, 2024);
        scan = run_cleaner(root, 2, nullptr);
        // A review pair beside the scanned songs, as a scan would record it.
        ref = box.write_file("Music/Pictures/ref.jpg", QByteArray(600, 'r'));
        // Written after run_cleaner has finished, so the scan does not meet the pair and its
        // entries are added by hand below.
        cand = box.write_file("Music/Pictures/cand.jpg", QByteArray(500, 'c'));
        // The candidate comes first and its reference second; the candidate is the one that an
        // action moves or recycles.
        scan.review = {{cand, ref}};
        scan.review_groups.insert(ref, {ref, {cand}});
        // Without measurements there would be nothing to compare the pair with later. Both files
        // were just written, so measure_file has a value to dereference.
        for (const QString& path : {ref, cand}) scan.file_stats.insert(path, *measure_file(path));
    }
    QString rel(const QString& path) const { return QDir(root).relativeFilePath(path); }
};

QList<LeftFile> by_path(QList<LeftFile> files) {
    // The order in which an action reports files left in place is not part of what is tested, so
    // both sides are sorted before they are compared.
    std::sort(files.begin(), files.end(),
              [](const LeftFile& a, const LeftFile& b) { return a.path < b.path; });
    return files;
}

struct ChangeCase {
    const char* what;
    // Runs after the scan and before the action, which is the gap these tests are about.
    std::function<void(ChangedFolder&)> change;
    // The files left in place: member pointers into the fixture, with their
    // reason and, for a changed match, the match.
    std::vector<QString ChangedFolder::*> left;
    // Compared with the reason in the outcome and also expected word for word in the text shown to
    // the user.
    const char* reason;
    // The file whose change held the others back, or null when the file left in place has itself
    // changed.
    QString ChangedFolder::*match;
};

class ActOnlyOnWhatTheScanSaw : public ::testing::TestWithParam<ChangeCase> {
protected:
    // Each case gets a new fixture and with it an empty trash, so the number of files found there
    // belongs to that case alone.
    test::TemporaryTrash trash_;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }

TEST_P(ActOnlyOnWhatTheScanSaw, MoveAllAndSecureDelete) {
    const ChangeCase c = GetParam();
    // Wine's shell recycles nothing (it has no IFileOperation): there only
    // the move is checked, and a real Windows checks Secure Delete too.
    std::vector<bool> recycle_modes = {false, true};
    if (test::running_under_wine()) recycle_modes = {false};
    for (const bool recycle : recycle_modes) {
        SCOPED_TRACE(recycle ? "Secure Delete" : "Move All");
        ChangedFolder f;
        // These checks guard the starting point: if the scan had paired the songs differently, the
        // cases below would prove nothing.
        ASSERT_EQ(f.scan.duplicates.size(), 2) << f.scan.duplicates.join(' ').toStdString();
        ASSERT_TRUE(f.scan.duplicates.contains(f.dup) && f.scan.duplicates.contains(f.song_copy));
        ASSERT_EQ(f.scan.file_stats.size(), 6);  // the four songs and the pair
        c.change(f);
        // Listed after the change, so a file that the case itself deleted is not blamed on the
        // action.
        const QStringList before = test::file_tree(f.root);
        QList<LeftFile> expected_left;
        QStringList left_paths;
        for (const auto member : c.left) {
            // The cases are built before any sandbox exists, so they hold member pointers, which
            // become real paths only here, on this round's folder.
            const QString path = f.*member;
            expected_left.append(
                {path, QString::fromLatin1(c.reason), c.match ? f.*(c.match) : QString()});
            left_paths.append(path);
        }
        expected_left = by_path(expected_left);
        QStringList acted_on;
        // Whatever could be acted on and is not expected to stay. With one file left in place two
        // remain; when all three have changed the list is empty.
        for (const QString& path : {f.dup, f.song_copy, f.cand})
            if (!left_paths.contains(path)) acted_on.append(path);

        QString status, result_text;
        if (recycle) {
            test::RecordingSink diagnostics;
            const SecureDeleteOutcome out = run_secure_delete(f.scan, f.root, diagnostics);
            EXPECT_EQ(diagnostics.lines, QStringList());
            EXPECT_EQ(by_path(out.left_in_place), expected_left);
            EXPECT_EQ(out.files.size(), acted_on.size());
            // A file left in place is a decision, not an error, so it must not turn up among the
            // failures.
            EXPECT_TRUE(out.failures.empty());
            status = out.status;
            result_text = out.result_text;
#ifndef Q_OS_WIN
            EXPECT_EQ(QDir(trash_.trash() + "/files").entryList(QDir::Files).size(),
                      acted_on.size());
#endif
        } else {
            const MoveActionOutcome out = run_move_action(
                MoveAction::All, f.scan, f.root, QDateTime(QDate(2025, 3, 14), QTime(9, 30, 5)));
            EXPECT_EQ(by_path(out.left_in_place), expected_left);
            EXPECT_FALSE(out.failure.has_value());
            EXPECT_EQ(out.total_moved, acted_on.size());
            status = out.status;
            result_text = out.result_text;
            // The log lists exactly what moved.
            const QString log = join_path(f.root, "log_20250314_093005.txt");
            // When nothing moves no log is written and the path stays empty; the list read from it
            // below is then empty too.
            EXPECT_EQ(out.log_path, acted_on.isEmpty() ? QString() : log);
            QStringList logged;
            for (const QString& line : QString::fromLocal8Bit(test::read_all(log))
                                           .split(test::with_platform_newlines("\n")))
                if (line.startsWith("- ")) logged.append(line.mid(2));
            // The log follows the groups, so both lists are sorted before comparing.
            logged.sort();
            QStringList moved = acted_on;
            moved.sort();
            EXPECT_EQ(logged, acted_on.isEmpty() ? QStringList() : moved);
        }

        // Every file acted on is gone from its place, every other one stayed.
        QStringList expected_tree = before;
        for (const QString& path : acted_on) expected_tree.removeAll(f.rel(path));
        // Secure Delete adds nothing to the folder, not even a log, so only a move has new entries
        // to expect.
        if (!recycle) {
            for (const QString& path : acted_on) {
                // The review candidate is a picture and goes to For Review/Images; the songs go to
                // Duplicates/Audio. Their names differ, tune.mp3 and song.mp3, so neither gets a
                // number added.
                const bool review = path == f.cand;
                expected_tree.append((review ? "For Review/Images/" : "Duplicates/Audio/") +
                                     QFileInfo(path).fileName());
            }
            // The log and its record of moves appear together, and only if something moved.
            if (!acted_on.isEmpty())
                expected_tree << "log_20250314_093005.txt"
                              << "log_20250314_093005.moves.jsonl";
        }
        expected_tree.sort();
        EXPECT_EQ(test::file_tree(f.root), expected_tree);
        for (const QString& path : left_paths)
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();

        const int n = static_cast<int>(acted_on.size());
        const int k = static_cast<int>(left_paths.size());
        // The first arg() fills both places marked %1. A case has one reason for all its files, so
        // the count on the reason's line equals the total: with one file, "1 files were left in
        // place" and then the reason followed by ": 1".
        const QString paragraph =
            QStringLiteral(
                "%1 files were left in place because they no longer match the "
                "scan:\n%2: %1")
                .arg(k)
                .arg(QString::fromLatin1(c.reason));
        // Only the case without a change gets here. Its texts must read as if no check had been
        // made.
        if (k == 0) {
            EXPECT_EQ(status,
                      recycle ? "Files sent to Recycle Bin." : "3 files moved successfully");
            EXPECT_FALSE(result_text.contains("left in place"));
        } else if (recycle) {
            EXPECT_EQ(
                status,
                QStringLiteral("%1 files sent to Recycle Bin; %2 left in place.").arg(n).arg(k));
            // Secure Delete's text is the paragraph alone, as is a move's when nothing moved; a
            // move that did something puts it after its usual text and a blank line.
            EXPECT_EQ(result_text, paragraph);
        } else if (n == 0) {
            EXPECT_EQ(status, QStringLiteral("No files were moved; %1 left in place.").arg(k));
            EXPECT_EQ(result_text, paragraph);
        } else {
            EXPECT_EQ(
                status,
                QStringLiteral("%1 files moved successfully; %2 left in place.").arg(n).arg(k));
            EXPECT_TRUE(result_text.endsWith("\n\n" + paragraph)) << result_text.toStdString();
        }
    }
}

// Where one match has changed, only the file paired with it stays; the other groups are still
// acted on, so those cases expect two files gone and one left. The first case leaves nothing, and
// its reason is not used.
INSTANTIATE_TEST_SUITE_P(
    Changes, ActOnlyOnWhatTheScanSaw,
    ::testing::Values(
        ChangeCase{"nothing changed", [](ChangedFolder&) {}, {}, LEFT_CHANGED, nullptr},
        ChangeCase{"kept file deleted",
                   [](ChangedFolder& f) { ASSERT_TRUE(QFile::remove(f.keep)); },
                   {&ChangedFolder::dup},
                   LEFT_KEPT_CHANGED,
                   &ChangedFolder::keep},
        ChangeCase{"kept file rewritten at the same size",
                   [](ChangedFolder& f) {
                       // The new content has the old length, so the size cannot give the change
                       // away; the time, 2025 instead of 2020, does.
                       rewrite(f.keep, QByteArray(4096, 'z'));
                       set_mtime(f.keep, 2025);
                   },
                   {&ChangedFolder::dup},
                   LEFT_KEPT_CHANGED,
                   &ChangedFolder::keep},
        ChangeCase{"kept file touched",
                   [](ChangedFolder& f) { set_mtime(f.keep, 2021); },
                   {&ChangedFolder::dup},
                   LEFT_KEPT_CHANGED,
                   &ChangedFolder::keep},
        ChangeCase{"duplicate rewritten",
                   [](ChangedFolder& f) { rewrite(f.dup, "now something else entirely"); },
                   {&ChangedFolder::dup},
                   LEFT_CHANGED,
                   nullptr},
        ChangeCase{"duplicate touched",
                   [](ChangedFolder& f) { set_mtime(f.song_copy, 2019); },
                   {&ChangedFolder::song_copy},
                   LEFT_CHANGED,
                   nullptr},
        ChangeCase{"duplicate replaced by a link to its kept file",
                   [](ChangedFolder& f) {
                       // Removed first because QFile::link does not replace an existing file.
                       // Where this makes a symbolic link, reading through it gives the kept
                       // file's 4096 bytes, so the size still agrees with the scan.
                       ASSERT_TRUE(QFile::remove(f.dup));
                       ASSERT_TRUE(QFile::link(f.keep, f.dup));
                   },
                   {&ChangedFolder::dup},
                   LEFT_CHANGED,
                   nullptr},
        ChangeCase{"reference deleted",
                   [](ChangedFolder& f) { ASSERT_TRUE(QFile::remove(f.ref)); },
                   {&ChangedFolder::cand},
                   LEFT_REFERENCE_CHANGED,
                   &ChangedFolder::ref},
        ChangeCase{"every file grown",
                   [](ChangedFolder& f) {
                       // The one case in which nothing is acted on: it covers the "No files were
                       // moved" status, the empty log path and an empty trash. Each file closes at
                       // the end of its round, so the added bytes are on disk before the action
                       // starts.
                       for (const QString& path : {f.dup, f.song_copy, f.cand}) {
                           QFile file(path);
                           ASSERT_TRUE(file.open(QIODevice::Append));
                           file.write("more");
                       }
                   },
                   {&ChangedFolder::dup, &ChangedFolder::song_copy, &ChangedFolder::cand},
                   LEFT_CHANGED,
                   nullptr}));

}  // namespace
}  // namespace sorvane
