// The action log: its exact lines, the tables cut down to what moved, its
// name, and failures that leave no half-written log behind.
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "mounts.h"
#include "platform/file_system.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace sorvane {
namespace {

using test::Mount;
using test::read_all;
using test::Sandbox;

#ifdef Q_OS_WIN
// The log ends its lines as the platform does, and the tests compare raw bytes, so the expected
// text has to use the same ending.
const QByteArray NL = "\r\n";
#else
const QByteArray NL = "\n";
#endif

// Every text gets a line ending, the last one too, so a log whose final line is not ended fails
// the comparison. An empty text stands for a blank line.
QByteArray lines(const QStringList& texts) {
    QByteArray out;
    for (const QString& t : texts) out += t.toUtf8() + NL;
    return out;
}

// A scan of a photo library with two duplicate groups, one review group and
// one error, with Windows paths (they are only texts to the log).
DuplicateGroupTable example_dup_groups() {
    // The order of insertion is the order of the groups in the log: Trip comes out as GROUP 1 and
    // Music as GROUP 2, although Music sorts first by path. Swapping the inserts would break the
    // expected lines below.
    DuplicateGroupTable t;
    t.insert(R"(C:\Photos\Trip\IMG_0001.jpg)",
             {R"(C:\Photos\Trip\IMG_0001.jpg)",
              {R"(C:\Photos\Trip\IMG_0001 (2).jpg)", R"(C:\Photos\Backup\IMG_0001.jpg)"}});
    t.insert(R"(C:\Photos\Music\track01.mp3)",
             {R"(C:\Photos\Music\track01.mp3)", {R"(C:\Photos\Old\track01.mp3)"}});
    return t;
}

ReviewGroupTable example_review_groups() {
    ReviewGroupTable t;
    t.insert(R"(C:\Photos\Trip\IMG_0042.jpg)",
             {R"(C:\Photos\Trip\IMG_0042.jpg)", {R"(C:\Photos\Edited\IMG_0042_small.jpg)"}});
    return t;
}

// Errors are handed over as finished lines: the [ERROR] prefix is already part of the text, and
// the log repeats it unchanged.
const QStringList EXAMPLE_ERRORS = {R"([ERROR] C:\Photos\Trip\IMG_0107.jpg: damaged file)"};

// The 28 lines of that scan's log after Move All, numbered from 1.
const QStringList EXAMPLE_LINES = {
    "===== DUPLICATE GROUPS =====",
    "",
    "--- GROUP 1 ---",
    "Kept:",
    R"(C:\Photos\Trip\IMG_0001.jpg)",
    "Moved:",
    R"(- C:\Photos\Trip\IMG_0001 (2).jpg)",
    R"(- C:\Photos\Backup\IMG_0001.jpg)",
    "",
    "--- GROUP 2 ---",
    "Kept:",
    R"(C:\Photos\Music\track01.mp3)",
    "Moved:",
    R"(- C:\Photos\Old\track01.mp3)",
    "",
    "",
    "===== REVIEW GROUPS =====",
    "",
    "--- GROUP 1 ---",
    "Reference:",
    R"(C:\Photos\Trip\IMG_0042.jpg)",
    "Candidates:",
    R"(- C:\Photos\Edited\IMG_0042_small.jpg)",
    "",
    "",
    "===== ERRORS =====",
    "",
    R"([ERROR] C:\Photos\Trip\IMG_0107.jpg: damaged file)",
};

// Cuts out lines by their numbers, counted from 1 with both ends included. example_lines(25, 28)
// becomes mid(24, 4): the blank line before the errors, their header, a blank line and the error
// itself.
QStringList example_lines(int first, int last) {
    return EXAMPLE_LINES.mid(first - 1, last - first + 1);
}

// One action on the example scan: the flags tell which of the two tables is filled, and expected
// holds the whole log that must come out.
struct ExampleCase {
    const char* action;
    bool duplicates;
    bool review;
    QStringList expected;
};

class ActionLogExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ActionLogExample, ReproducesTheLogLineForLine) {
    const ExampleCase c = GetParam();
    Sandbox box;
    const QString path = join_path(box.root(), "log_20250314_093005.txt");
    // write_logs is not told which action ran. A table that was not acted on is passed empty, and
    // the errors go in whatever the action.
    write_logs(c.duplicates ? example_dup_groups() : DuplicateGroupTable{},
               c.review ? example_review_groups() : ReviewGroupTable{}, EXAMPLE_ERRORS, path);
    EXPECT_EQ(QString::fromUtf8(read_all(path)), QString::fromUtf8(lines(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    OneScanThreeActions, ActionLogExample,
    ::testing::Values(ExampleCase{"Move All", true, true, EXAMPLE_LINES},
                      ExampleCase{"Move Duplicates", true, false,
                                  example_lines(1, 18) + example_lines(25, 28)},
                      ExampleCase{"Move Review", false, true,
                                  QStringList{EXAMPLE_LINES[0], "", ""} + example_lines(17, 28)}));

TEST(ActionLog, WithoutErrorsEndsAfterTheLastGroupOrTheReviewHeader) {
    Sandbox box;
    const QString both = join_path(box.root(), "both.txt");
    write_logs(example_dup_groups(), example_review_groups(), {}, both);
    EXPECT_EQ(read_all(both), lines(example_lines(1, 24)));

    // With nothing to list, both headers are still written, each followed by its blank line, and
    // one more blank line parts the two sections.
    const QString empty = join_path(box.root(), "empty.txt");
    write_logs({}, {}, {}, empty);
    EXPECT_EQ(read_all(empty),
              lines({"===== DUPLICATE GROUPS =====", "", "", "===== REVIEW GROUPS =====", ""}));
}

TEST(ActionLog, ErrorsInScanOrderAndPathsInAnyScriptWrittenWhole) {
    Sandbox box;
    ReviewGroupTable review;
    // The candidates stay in the order given: 写真 is listed before Ünï, although Ü has the lower
    // code point, so sorting them would fail here.
    review.insert("/фото/a.jpg", {"/фото/a.jpg", {"/写真/b 1.jpg", "/Ünï/c.jpg"}});
    const QString path = join_path(box.root(), "log.txt");
    write_logs({}, review, {"[ERROR] /z.jpg: first", "[ERROR] /ä.jpg: second"}, path);
    // This platform's default encoding is UTF-8.
    EXPECT_EQ(read_all(path),
              lines({"===== DUPLICATE GROUPS =====", "", "", "===== REVIEW GROUPS =====", "",
                     "--- GROUP 1 ---", "Reference:", "/фото/a.jpg",
                     "Candidates:", "- /写真/b 1.jpg", "- /Ünï/c.jpg", "", "",
                     "===== ERRORS =====", "", "[ERROR] /z.jpg: first", "[ERROR] /ä.jpg: second"}));
}

// ---------------------------------------------------------------------------
// The tables cut down to what an action moved

struct CutCase {
    // The moved paths may come in any order. The expected groups, and the members in them, follow
    // the scan's table instead: moving f, c, a gives m1 with a, c and then m3 with f.
    const char* what;
    QStringList moved;
    QList<DuplicateGroup> expected;  // in table order
};

class ActionLogCut : public ::testing::TestWithParam<CutCase> {};

// Cuts the same three groups twice, once as duplicates and once as review groups, and holds both
// results against one expected list.
TEST_P(ActionLogCut, KeepsMovedMembersInOrderAndDropsEmptyGroups) {
    const CutCase c = GetParam();
    DuplicateGroupTable scan;
    scan.insert("k1", {"m1", {"a", "b", "c"}});
    scan.insert("k2", {"m2", {"d"}});
    scan.insert("k3", {"m3", {"e", "f"}});
    const DuplicateGroupTable cut = moved_duplicate_groups(scan, c.moved);

    QList<DuplicateGroup> got;
    for (const auto& entry : cut) {
        got.append(entry.value);
        // Keys differ from masters here (k1 for m1), so this shows that a group which stays keeps
        // the key it had in the scan. The replacement works on a copy, as QString::replace changes
        // the string it is called on.
        EXPECT_EQ(entry.key, QString(entry.value.master).replace('m', 'k'));
    }
    EXPECT_EQ(got, c.expected) << c.what;

    // The review table follows the same rule on its candidates.
    ReviewGroupTable review_scan;
    for (const auto& entry : scan)
        review_scan.insert(entry.key, {entry.value.master, entry.value.moved});
    // Review groups are put into DuplicateGroup, the reference as master and the candidates as
    // moved, so that c.expected serves for both tables.
    QList<DuplicateGroup> review_got;
    for (const auto& entry : moved_review_groups(review_scan, c.moved))
        review_got.append({entry.value.reference, entry.value.candidates});
    EXPECT_EQ(review_got, c.expected) << c.what;
}

// In the case of exact paths, A differs from a by case and d/ from d by its slash, while m1 is a
// master: naming a master as moved does not keep its group.
INSTANTIATE_TEST_SUITE_P(
    Rule, ActionLogCut,
    ::testing::Values(
        CutCase{"all moved",
                {"a", "b", "c", "d", "e", "f"},
                {{"m1", {"a", "b", "c"}}, {"m2", {"d"}}, {"m3", {"e", "f"}}}},
        CutCase{"some members of a group", {"f", "c", "a"}, {{"m1", {"a", "c"}}, {"m3", {"f"}}}},
        CutCase{"a middle group not moved",
                {"a", "b", "c", "e"},
                {{"m1", {"a", "b", "c"}}, {"m3", {"e"}}}},
        CutCase{"paths compared exactly", {"A", "d/", "m1"}, {}},
        CutCase{"nothing moved", {}, {}}));

// The only group left was GROUP 2 in the full log. Numbers are given when the log is written, from
// the cut table, so it becomes GROUP 1.
TEST(ActionLog, CutTableNumbersGroupsWithoutGaps) {
    Sandbox box;
    const QString path = join_path(box.root(), "log.txt");
    write_logs(moved_duplicate_groups(example_dup_groups(), {R"(C:\Photos\Old\track01.mp3)"}), {},
               {}, path);
    EXPECT_EQ(read_all(path), lines({"===== DUPLICATE GROUPS =====", "", "--- GROUP 1 ---",
                                     "Kept:", R"(C:\Photos\Music\track01.mp3)",
                                     "Moved:", R"(- C:\Photos\Old\track01.mp3)", "", "",
                                     "===== REVIEW GROUPS =====", ""}));
}

// ---------------------------------------------------------------------------
// The log's name

TEST(ActionLogPath, StampedNameNeverReplacesAnEarlierLog) {
    // action_log_path only picks a name that is free at that moment; creating the file is left to
    // write_logs. The test therefore writes each earlier log itself, and the suffix goes from none
    // to _1 and then _2.
    Sandbox box;
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 30, 5));
    const QString first = action_log_path(box.root(), at);
    EXPECT_EQ(first, join_path(box.root(), "log_20250314_093005.txt"));

    box.write_file("log_20250314_093005.txt", "earlier");
    EXPECT_EQ(action_log_path(box.root(), at), join_path(box.root(), "log_20250314_093005_1.txt"));
    box.write_file("log_20250314_093005_1.txt", "earlier too");
    EXPECT_EQ(action_log_path(box.root(), at), join_path(box.root(), "log_20250314_093005_2.txt"));

    // An empty folder gives the bare name with no slash in front, and each part of the time is
    // padded to two digits: 23:04:00 becomes 230400.
    EXPECT_EQ(action_log_path("", QDateTime(QDate(2024, 12, 1), QTime(23, 4, 0))),
              "log_20241201_230400.txt");
}

TEST(ActionLogPath, EmptyFolderWritesIntoTheCurrentFolder) {
    Sandbox box;
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process. It is set before the name is picked,
    // because a bare name is looked up and written relative to it.
    ASSERT_TRUE(QDir::setCurrent(box.root()));
    const QString name = action_log_path("", QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)));
    write_logs({}, {}, {}, name);
    // Put back before the sandbox goes away, so that later tests do not run in a removed folder.
    // The check for the file below then needs the full path.
    QDir::setCurrent(before);
    EXPECT_EQ(name, "log_20250102_030405.txt");
    EXPECT_TRUE(QFileInfo::exists(join_path(box.root(), name)));
}

// ---------------------------------------------------------------------------
// Failures

TEST(ActionLogFailure, MissingFolderOrTakenNameThrowsAndReplacesNothing) {
    // A missing folder is an error and is not created on the way.
    Sandbox box;
    EXPECT_THROW(write_logs({}, {}, {}, box.path("missing/log.txt")), LogWriteError);
    EXPECT_FALSE(QFileInfo::exists(box.path("missing")));

    // A name already taken is refused even when it is passed directly, without action_log_path,
    // and the earlier log keeps its content.
    const QString taken = box.write_file("log.txt", "earlier log");
    EXPECT_THROW(write_logs(example_dup_groups(), {}, {}, taken), LogWriteError);
    EXPECT_EQ(read_all(taken), "earlier log");
}

// The faults of a real disk: a read-only mount or a small tmpfs where the
// system makes one, else the file system's seam in their place.

TEST(ActionLogFailure, ReadOnlyFolderThrows) {
    Sandbox box;
    const QString dir = box.make_dir("logs");
    // Declared after the sandbox, so it is destroyed before it. The mount is tested as a condition
    // below: where none could be made, the faulty file system takes its place.
    const auto mount = Mount::read_only(dir);
    test::FaultyFileSystem faulty;
    faulty.read_only = [&](const QString& path) { return path.startsWith(dir); };
    try {
        // Declared inside the try block, so that it is destroyed before the handler runs. It is
        // filled only without a real mount, so just one of the two faults is at work.
        std::optional<platform::ScopedFileSystem> seam;
        if (!mount) seam.emplace(faulty);
        write_logs({}, {}, {}, join_path(dir, "log.txt"));
        FAIL() << "wrote into a read-only folder";
    } catch (const LogWriteError& e) {
        // The two ways of failing word the reason differently: a real mount gives the system's
        // text for EROFS, the seam its own text.
        const QString why = mount ? qt_error_string(EROFS) : test::READ_ONLY;
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(why)) << e.what();
    }
}

TEST(ActionLogFailure, FullDiskPartWayLeavesNoHalfLog) {
    Sandbox box;
    const QString dir = box.make_dir("logs");
    const auto mount = Mount::small_tmpfs(dir, "8k");
    test::FaultyFileSystem faulty;
    // The same room as the 8k of the tmpfs, so both ways run out of space in the same test.
    faulty.disk_room = 8 * 1024;
    QStringList errors;
    // Each line takes 25 bytes and the digits of its number, with a one-byte line ending. 2000 of
    // them come to 56,890 bytes, nearly seven times the room, so the log cannot fit.
    for (int i = 0; i < 2000; ++i)
        errors.append(QStringLiteral("[ERROR] /p/%1.jpg: damaged").arg(i));
    const QString path = join_path(dir, "log.txt");
    try {
        std::optional<platform::ScopedFileSystem> seam;
        if (!mount) seam.emplace(faulty);
        write_logs(example_dup_groups(), {}, errors, path);
        FAIL() << "a 60 KB log fit into 8 KB";
    } catch (const LogWriteError& e) {
        const QString why = mount ? qt_error_string(ENOSPC) : test::NO_SPACE;
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(why)) << e.what();
    }
    // Checked while the mount still stands: the log was being written on the tmpfs, not in the
    // sandbox folder beneath it.
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Sets or clears the append-only attribute of a folder (new names may be
// made in it, none removed); false where the file system or the user cannot.
bool set_append_only(const QString& dir, bool on) {
#ifdef Q_OS_WIN
    Q_UNUSED(dir);
    Q_UNUSED(on);
    return false;
#else
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // Setting the flags replaces the whole set, so the present ones are read first and only the
    // append-only bit is changed. If reading fails, nothing is set.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
#endif
}

// A log cut short whose part cannot be removed either: the reason says so,
// and the part is where the reason says. The folder is an append-only one on
// a small tmpfs, else the seam refuses the removal.
TEST(ActionLogFailure, APartThatCannotBeRemovedIsInTheReason) {
    // Needs two faults at once: no room for the whole log, and no way to remove the part that was
    // written. The real pair counts only if both the tmpfs and the attribute can be had.
    Sandbox box;
    auto mount = Mount::small_tmpfs(box.make_dir("logs"), "8k");
    QString dir = box.make_dir("logs/kept");
    const bool real = mount && set_append_only(dir, true);
    if (!real) {
        mount.reset();  // the seam's small disk instead, in the sandbox's own
        // A folder made on the tmpfs went with it, so it is made again in the sandbox. Without a
        // mount it is there already.
        dir = box.make_dir("logs/kept");
    }
    test::FaultyFileSystem faulty;
    faulty.disk_room = 8 * 1024;
    faulty.refuse_remove = [](const QString&) { return true; };
    QStringList errors;
    for (int i = 0; i < 2000; ++i)
        errors.append(QStringLiteral("[ERROR] /p/%1.jpg: damaged").arg(i));
    const QString path = join_path(dir, "log.txt");
    QString reason;
    try {
        std::optional<platform::ScopedFileSystem> seam;
        if (!real) seam.emplace(faulty);
        write_logs(example_dup_groups(), {}, errors, path);
    } catch (const LogWriteError& e) {
        // If nothing is thrown, reason stays empty and the comparison below fails, so no separate
        // failure is needed after write_logs.
        reason = QString::fromStdString(e.what());
    }
    // Looked up before the attribute is cleared. Clearing it comes before the expectations,
    // because nothing in the folder can be removed while it is set.
    const bool left = QFileInfo::exists(path);
    if (real) {
        EXPECT_TRUE(set_append_only(dir, false));
    }
    // The full text is compared, so the order counts too: first why writing failed, then why the
    // removal did. Removing a name from an append-only folder gives EPERM.
    EXPECT_EQ(reason, QStringLiteral("cannot write %1: %2; cannot remove the part written: %3")
                          .arg(path, real ? qt_error_string(ENOSPC) : test::NO_SPACE,
                               real ? qt_error_string(EPERM) : test::REFUSED));
    EXPECT_TRUE(left);
}

// The same faults through the file system's seam, so that they hit the log
// on every system, with no mounts and no root.
TEST(ActionLogFailure, FaultsOfTheDiskLeaveNoHalfLogOrSayWhereItIs) {
    // A room of 100 bytes ends part-way through the log: the first six lines take 87 bytes, or 93
    // with Windows line endings, and the seventh goes past 100. The last row fails at creation, so
    // it needs no limit on the room.
    const struct {
        const char* what;
        std::optional<qint64> room;
        bool refuse_create;
        bool refuse_remove;
        const char* reason;  // %1 the log's path
        bool left;
    } rows[] = {
        {"the disk fills part-way", 100, false, false, "cannot write %1: NO_SPACE", false},
        {"the part cannot be removed either", 100, false, true,
         "cannot write %1: NO_SPACE; cannot remove the part written: REFUSED", true},
        {"the folder takes no new file", std::nullopt, true, false, "cannot create %1: REFUSED",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        const QString path = box.path("log.txt");
        test::FaultyFileSystem faulty;
        faulty.disk_room = row.room;
        faulty.refuse_create = [&](const QString&) { return row.refuse_create; };
        faulty.refuse_remove = [&](const QString&) { return row.refuse_remove; };
        QString reason;
        {
            // The block ends the seam's life before the checks, which then look at the sandbox
            // without it.
            const platform::ScopedFileSystem in_place(faulty);
            try {
                write_logs(example_dup_groups(), {}, {}, path);
            } catch (const LogWriteError& e) {
                reason = QString::fromStdString(e.what());
            }
        }
        // The rows hold only the words NO_SPACE and REFUSED; the seam's real texts and the path of
        // this round's sandbox are filled in here.
        EXPECT_EQ(reason, QString::fromLatin1(row.reason)
                              .replace("%1", path)
                              .replace("NO_SPACE", test::NO_SPACE)
                              .replace("REFUSED", test::REFUSED));
        EXPECT_EQ(QFileInfo::exists(path), row.left);
    }
}

}  // namespace
}  // namespace sorvane
