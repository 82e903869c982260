// The result actions' own texts: Move All's size text, and the outcome of a
// move that fails part-way, with its log written or not, on real folders.
// The window's and the scanner's tests cover the rest through their callers.
#include "file_helpers.h"
#include "photo_tool_v16.h"
#include "test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdint>

namespace sorvane {
namespace {

TEST(MoveAllSizeText, UnitsDecimalsAndHalves) {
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
    for (const auto& row : rows)
        EXPECT_EQ(move_all_size_text(row.bytes).toStdString(), row.text) << row.bytes;
}

// Move Duplicates meets a file gone since the scan after moving the first:
// the status, the result text, the log and the box text say what happened,
// whether or not the log folder can take the log.
TEST(MoveActionOutcome, PartWayFailureWithTheLogWrittenOrNot) {
    for (const bool log_folder_exists : {true, false}) {
        SCOPED_TRACE(log_folder_exists ? "log written" : "log folder missing");
        test::Sandbox sb;
        const QString kept = sb.write_file("Trip/a.jpg", QByteArray(10, 'k'));
        const QString first = sb.write_file("Copy/a.jpg", QByteArray(1024, 'f'));
        const QString gone = sb.write_file("Backup/a.jpg");
        const QString last = sb.write_file("Old/a.jpg", QByteArray(7, 'l'));
        ASSERT_TRUE(QFile::remove(gone));
        ScanResult scan;
        scan.duplicates = {first, gone, last};
        scan.dup_groups.insert(kept, {kept, {first, gone, last}});
        scan.dup_folder = join_path(sb.root(), QStringLiteral("Duplicates"));
        scan.review_folder = join_path(sb.root(), QStringLiteral("For Review"));
        const QString log_folder = log_folder_exists ? sb.root() : sb.path("missing");
        const QDateTime at(QDate(2025, 3, 14), QTime(9, 30, 5));

        const MoveActionOutcome out = run_move_action(MoveAction::Duplicates, scan, log_folder, at);

        ASSERT_TRUE(out.dup_result.has_value());
        EXPECT_EQ(out.dup_result->actual_moved_files, QStringList{first});
        EXPECT_FALSE(out.review_result.has_value());
        ASSERT_TRUE(out.failure.has_value());
        EXPECT_EQ(out.failure->file, gone);
        EXPECT_FALSE(out.failure->reason.isEmpty());
        EXPECT_EQ(out.failure->moved_before, 1);
        EXPECT_EQ(out.total_moved, 1);
        EXPECT_EQ(out.total_recovered_bytes, 1024);
        EXPECT_TRUE(QFileInfo::exists(last));  // the files after the failing one stay
        EXPECT_EQ(out.status, "1 files moved before the move failed.");
        EXPECT_TRUE(out.warning_text.isEmpty());  // the critical box says it all

        const QString body =
            "1.0 KB of files are ready for review and deletion in the below "
            "path.\n\nDuplicates \u2192 " +
            scan.dup_folder;
        const QString failed = "Move failed: " + out.failure->reason + "\n\nFile: " + gone +
                               "\n\n1 files were moved before it.";
        if (log_folder_exists) {
            const QString log = join_path(sb.root(), "log_20250314_093005.txt");
            EXPECT_EQ(out.log_path, log);
            EXPECT_TRUE(out.log_error.isEmpty());
            EXPECT_EQ(out.result_text,
                      body + "\n\nTo verify or compare files, view the log here:\n" + log);
            EXPECT_EQ(out.critical_text, failed + "\nThey are listed in the log:\n" + log);
            EXPECT_EQ(QString::fromLocal8Bit(test::read_all(log)).toStdString(),
                      (QStringLiteral("===== DUPLICATE GROUPS =====\n\n--- GROUP 1 ---\nKept:\n") +
                       kept + "\nMoved:\n- " + first + "\n\n\n===== REVIEW GROUPS =====\n\n")
                          .toStdString());
        } else {
            EXPECT_TRUE(out.log_path.isEmpty());
            EXPECT_FALSE(out.log_error.isEmpty());
            EXPECT_EQ(out.result_text, body);  // no log lines
            EXPECT_TRUE(out.critical_text.startsWith(
                failed + "\n\nThe action log could not be written.\n\n" + out.log_error))
                << out.critical_text.toStdString();
            EXPECT_TRUE(out.critical_text.contains(log_folder));
            EXPECT_EQ(test::file_tree(sb.root()),
                      QStringList({"Duplicates/Images/a.jpg", "Old/a.jpg", "Trip/a.jpg"}));
        }
    }
}

}  // namespace
}  // namespace sorvane
