// The mover on real folders: names, kinds, collisions, failures that must
// leave every file in place, and moves to another file system.
#include "actions/file_ops.h"
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "mounts.h"
#include "platform/file_system.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <functional>
#include <memory>
#include <vector>

namespace sorvane {
namespace {

using test::make_symlink;
using test::Mount;
using test::read_all;
using test::Sandbox;

// What the tests that need symbolic links print where the system makes none.
constexpr char NEEDS_SYMLINKS[] =
    "symbolic links need an administrator or developer mode on Windows (Wine's are not reparse "
    "points)";

// Entries are relative to `root`, folders end in "/", and the list is sorted, as the literal lists
// compared with it show. A test that builds its expectation by appending must sort it before
// comparing.
QStringList tree(const QString& root) { return test::file_tree(root, true); }

// Asks the engine's own `kind_of`, so a test that finds its folder through here would not notice a
// name put under the wrong kind. MoverNames covers that by spelling each expected folder out.
QString kind_folder_of(const QString& name) {
    switch (kind_of(name)) {
        case MediaKind::Image:
            return "Images";
        case MediaKind::Video:
            return "Videos";
        case MediaKind::Audio:
            return "Audio";
        // Leaves the switch for the return below it, which also gives the function a value on
        // every path.
        case MediaKind::Other:
            break;
    }
    return "Others";
}

#ifndef Q_OS_WIN
// Uses lstat, so for a symbolic link it describes the link and not what it leads to. A failure is
// recorded as a test failure, and the caller goes on with the zeroed struct.
struct stat stat_of(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}
#endif

// ---------------------------------------------------------------------------

struct NameCase {
    // UTF-8 bytes, turned into a QString with fromUtf8 in the test. The accented and Japanese
    // names depend on that decoding.
    const char* name;
    const char* kind_folder;
    const char* second_name;  // what the same name becomes when taken
};

class MoverNames : public ::testing::TestWithParam<NameCase> {};

// The files are written and read back by their exact names, which Qt would
// fold on Windows where a name ends in a dot.
TEST_P(MoverNames, KindFolderAndFreeNameForASecondFileOfTheSameName) {
    const NameCase c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    Sandbox box;
    // Two folders let two files of one name exist side by side. They meet for the first time in
    // the kind folder.
    const QString first = join_path(box.make_dir("Trip"), name);
    const QString second = join_path(box.make_dir("Backup"), name);
    // Content and length both differ, so the checks can tell which file took the plain name: 5
    // bytes and 7 bytes, which also gives the 12 recovered bytes expected below.
    ASSERT_TRUE(test::write_by_exact_name(first, "first"));
    ASSERT_TRUE(test::write_by_exact_name(second, "second!"));
    const QString base = join_path(box.root(), "Duplicates");

    // Both sources go in one call, so the name that the second one finds taken was taken by this
    // same call a moment earlier.
    const MoveResult r = move_files({first, second}, base);

    const QString kind = join_path(base, c.kind_folder);
    EXPECT_EQ(test::read_by_exact_name(join_path(kind, name)), "first");
    EXPECT_EQ(test::read_by_exact_name(join_path(kind, QString::fromUtf8(c.second_name))),
              "second!");
    // The three entries are the kind folder and the two files. A partial copy or a second kind
    // folder would make it four.
    EXPECT_EQ(tree(base).size(), 3) << tree(base).join(' ').toStdString();
    EXPECT_FALSE(test::exists_by_exact_name(first));
    EXPECT_FALSE(test::exists_by_exact_name(second));
    // The result lists the paths the files came from, in the order of the request, not the paths
    // they ended up at.
    EXPECT_EQ(r.actual_moved_files, QStringList({first, second}));
    EXPECT_EQ(r.moved_count, 2);
    EXPECT_EQ(r.recovered_bytes, 12);
    EXPECT_EQ(r.recovered_size, format_size(12));
}

// The counter goes before the last dot: "archive.tar.gz" gives "archive.tar_1.gz", "photo." gives
// "photo_1." and "a..b" gives "a._1.b". Where nothing but dots stands before the last dot, the
// whole name counts as base, so ".jpg" gives ".jpg_1" and "..jpg" gives "..jpg_1". The kind is
// decided separately: ".jpg" still goes to Images although it is numbered as if it had no
// extension.
INSTANTIATE_TEST_SUITE_P(
    Names, MoverNames,
    ::testing::Values(
        NameCase{"IMG_0001.JPG", "Images", "IMG_0001_1.JPG"},
        NameCase{"my photo.jpg", "Images", "my photo_1.jpg"},
        NameCase{"IMG 0001.final.v2.PNG", "Images", "IMG 0001.final.v2_1.PNG"},
        NameCase{"Ünïcødé 写真.jpeg", "Images", "Ünïcødé 写真_1.jpeg"},
        NameCase{".jpg", "Images", ".jpg_1"}, NameCase{"..jpg", "Images", "..jpg_1"},
        NameCase{"Song.MP3", "Audio", "Song_1.MP3"}, NameCase{"clip.mkv", "Videos", "clip_1.mkv"},
        NameCase{"archive.tar.gz", "Others", "archive.tar_1.gz"},
        NameCase{"photo.", "Others", "photo_1."}, NameCase{"photo", "Others", "photo_1"},
        NameCase{"a..b", "Others", "a._1.b"}, NameCase{".hidden", "Others", ".hidden_1"},
        // Percent signs are part of the name, never placeholders.
        NameCase{"a%1b.jpg", "Images", "a%1b_1.jpg"}, NameCase{"%2%3.mp3", "Audio", "%2%3_1.mp3"},
        NameCase{"100%.jpg%1", "Others", "100%_1.jpg%1"},
        NameCase{"%L1 %n %%.png", "Images", "%L1 %n %%_1.png"}));

// A name that already takes the file system's whole 255 units (bytes of
// UTF-8; UTF-16 code units on Windows) cannot grow: its base name loses whole
// characters from its end until "_{counter}" fits, and the extension stays.
qsizetype name_units(const QString& name) {
#ifdef Q_OS_WIN
    // QString::size() counts UTF-16 code units, so a character outside the BMP counts as two.
    return name.size();
#else
    return name.toUtf8().size();
#endif
}

// Holds QStrings and not literals, because the names are built by repeating characters until they
// reach the limit.
struct LongNameCase {
    const char* what;
    QString name;    // 255 units
    QString second;  // what the same name becomes when taken
    QString third;   // and the next one
};

class MoverLongNames : public ::testing::TestWithParam<LongNameCase> {};
// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.what; }

TEST_P(MoverLongNames, ShortenedJustEnoughKeepingTheExtension) {
    const LongNameCase c = GetParam();
    // Guards the table itself. A name shorter than 255 units would leave room for "_1", and the
    // case would pass without any shortening having taken place.
    ASSERT_EQ(name_units(c.name), 255) << c.what;
    if (test::running_under_wine() && c.name.toUtf8().size() > 255)
        GTEST_SKIP() << "Wine keeps a name as UTF-8 on Linux, whose 255 bytes this one exceeds";
    Sandbox box;
    // The same full-length name in three folders, so that the files collide in turn: the first
    // keeps the name, the second gets "_1" and the third "_2". The third shows that the shortened
    // name is itself checked for being taken.
    const QStringList sources = {box.write_file("a/" + c.name, "first"),
                                 box.write_file("b/" + c.name, "second"),
                                 box.write_file("c/" + c.name, "third")};
    const QString base = join_path(box.root(), "Duplicates");

    const MoveResult r = move_files(sources, base);

    EXPECT_EQ(r.actual_moved_files, sources);
    const QString kind = join_path(base, kind_folder_of(c.name));
    EXPECT_EQ(read_all(join_path(kind, c.name)), "first");
    EXPECT_EQ(read_all(join_path(kind, c.second)), "second");
    EXPECT_EQ(read_all(join_path(kind, c.third)), "third");
    EXPECT_LE(name_units(c.second), 255);
    const QString kind_rel = "Duplicates/" + kind_folder_of(c.name) + "/";
    // Covers the whole sandbox and not just the destination: the source folders stay behind,
    // empty, and nothing else may have appeared beside them.
    QStringList expected = {
        "Duplicates/", kind_rel, kind_rel + c.name, kind_rel + c.second, kind_rel + c.third, "a/",
        "b/",          "c/"};
    // The place of a shortened name relative to the full one depends on the characters at the cut,
    // so the order cannot be written down by hand for every case.
    expected.sort();
    EXPECT_EQ(tree(box.root()), expected);
}

// The same names on every system, then those whose characters count
// differently: one UTF-16 unit each on Windows, one to four bytes elsewhere.
std::vector<LongNameCase> long_name_cases() {
    // One character that is two units in a QString and four bytes in UTF-8, so a single string
    // serves both the Windows case and the one for other systems.
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Traced for ASCII: 251 + 4 for ".jpg" is 255. "_1.jpg" needs 6, which leaves 249 letters.
    // Without an extension "_1" needs 2, which leaves 253. In the percent case the two characters
    // lost are the "%1" at the end of the base name, and the 249 percent signs left must come
    // through unchanged.
    std::vector<LongNameCase> cases = {
        {"ASCII", QString(251, 'a') + ".jpg", QString(249, 'a') + "_1.jpg",
         QString(249, 'a') + "_2.jpg"},
        {"no extension", QString(255, 'x'), QString(253, 'x') + "_1", QString(253, 'x') + "_2"},
        {"percent signs", QString(249, '%') + "%1.jpg", QString(249, '%') + "_1.jpg",
         QString(249, '%') + "_2.jpg"},
    };
#ifdef Q_OS_WIN
    // Characters of other scripts are one unit each, as ASCII.
    cases.push_back({"accents and CJK",
                     QString(120, QChar(0xe9)) + QString(131, QChar(0x5199)) + ".jpg",
                     QString(120, QChar(0xe9)) + QString(129, QChar(0x5199)) + "_1.jpg",
                     QString(120, QChar(0xe9)) + QString(129, QChar(0x5199)) + "_2.jpg"});
    // A character outside the BMP (a surrogate pair, two units) is never
    // split: the name ends one unit short.
    cases.push_back({"surrogate pairs", "ab" + smiley.repeated(124) + "c.jpg",
                     "ab" + smiley.repeated(123) + "_1.jpg",
                     "ab" + smiley.repeated(123) + "_2.jpg"});
#else
    // Two-byte characters: 248 bytes of them are left, not 249.
    cases.push_back({"two-byte characters", QString(125, QChar(0xe9)) + ".jpeg",
                     QString(124, QChar(0xe9)) + "_1.jpeg", QString(124, QChar(0xe9)) + "_2.jpeg"});
    // A three-byte character goes whole: the name ends one byte short.
    cases.push_back({"three-byte characters", "ab" + QString(83, QChar(0x5199)) + ".jpg",
                     "ab" + QString(82, QChar(0x5199)) + "_1.jpg",
                     "ab" + QString(82, QChar(0x5199)) + "_2.jpg"});
    // A character outside the BMP (a surrogate pair in UTF-16, four bytes in
    // UTF-8) is never split.
    cases.push_back({"four-byte characters", "abc" + smiley.repeated(62) + ".jpg",
                     "abc" + smiley.repeated(61) + "_1.jpg",
                     "abc" + smiley.repeated(61) + "_2.jpg"});
#endif
    // The sums for names counted in bytes, each starting from 255: "_1.jpeg" takes 7 and leaves
    // 248, exactly 124 two-byte characters. "_1.jpg" takes 6 and leaves 249: "ab" and 82
    // three-byte characters use 248 of it, "abc" and 61 four-byte characters use 247. On Windows
    // "ab" and 123 surrogate pairs use 248 units, and the single "c" after them is lost first.
    return cases;
}

// The function runs when GoogleTest registers the suite, before any test body, so it must not rely
// on a sandbox or other state of a test.
INSTANTIATE_TEST_SUITE_P(Names, MoverLongNames, ::testing::ValuesIn(long_name_cases()));

// Free names are found from what lies in the folder at the time, whoever put it there: files from
// before, a folder, a file moved earlier in the same call, and files moved by a call that has
// ended.
TEST(Mover, TakenNamesAcrossCallsAndFoldersAreSkipped) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    const QString images = join_path(base, "Images");
    // "a.jpg" and "a_1.jpg" are both taken, so the new file has to count on to "a_2.jpg". Trying a
    // single alternative would not be enough.
    box.write_file("Duplicates/Images/a.jpg", "old a");
    box.write_file("Duplicates/Images/a_1.jpg", "old a_1");
    // A folder blocks a file name as well. The file must become "dir_1.jpg", neither replacing the
    // folder nor landing inside it.
    box.make_dir("Duplicates/Images/dir.jpg");

    const QString a = box.write_file("x/a.jpg", "new a");
    const QString dir = box.write_file("x/dir.jpg", "file, not folder");
    const QString img1 = box.write_file("y/IMG.JPG", "1");
    const QString img2 = box.write_file("z/IMG.JPG", "2");
    move_files({a, dir, img1, img2}, base);
    // Written after the first call has returned. The second call knows nothing of the first, yet
    // must skip both "IMG.JPG" and "IMG_1.JPG", which it can learn just from the disk.
    const QString img3 = box.write_file("w/IMG.JPG", "3");
    const MoveResult later = move_files({img3}, base);

    EXPECT_EQ(read_all(join_path(images, "a.jpg")), "old a");
    EXPECT_EQ(read_all(join_path(images, "a_1.jpg")), "old a_1");
    EXPECT_EQ(read_all(join_path(images, "a_2.jpg")), "new a");
    EXPECT_TRUE(QFileInfo(join_path(images, "dir.jpg")).isDir());
    EXPECT_EQ(read_all(join_path(images, "dir_1.jpg")), "file, not folder");
    EXPECT_EQ(read_all(join_path(images, "IMG.JPG")), "1");
    EXPECT_EQ(read_all(join_path(images, "IMG_1.JPG")), "2");
    EXPECT_EQ(read_all(join_path(images, "IMG_2.JPG")), "3");
    // Each result covers its own call, so the four files of the first one do not appear here.
    EXPECT_EQ(later.actual_moved_files, QStringList{img3});
}

// A name taken by a link, even one to nothing, is skipped like any other,
// and the link stays as it was.
TEST(Mover, ANameTakenByADanglingLinkIsSkipped) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    // The link must be in place before the move, so the kind folder is made by the test and not
    // left to the mover.
    const QString images = box.make_dir("Duplicates/Images");
    if (!make_symlink("/nonexistent/target", join_path(images, "link.jpg")))
        GTEST_SKIP() << NEEDS_SYMLINKS;

    const QString link = box.write_file("x/link.jpg", "not a link");
    const MoveResult r = move_files({link}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList{link});
    // QFileInfo::exists() follows links and answers false for a dangling one, so it could not show
    // that the link is still there. isSymLink() looks at the link itself.
    EXPECT_TRUE(QFileInfo(join_path(images, "link.jpg")).isSymLink());
    EXPECT_EQ(read_all(join_path(images, "link_1.jpg")), "not a link");
}

TEST(Mover, EmptyListCreatesNothing) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    // Runs both entry points on the same base before the loop body starts. An empty request is a
    // success with a complete result, including the formatted size of zero, and not an error.
    for (const MoveResult& r : {move_files({}, base), move_review_files({}, base)}) {
        EXPECT_TRUE(r.actual_moved_files.isEmpty());
        EXPECT_EQ(r.moved_count, 0);
        EXPECT_EQ(r.recovered_bytes, 0);
        EXPECT_EQ(r.recovered_size, format_size(0));
    }
    // The base folder is made on demand, so a request without files must not leave an empty
    // "Duplicates" behind.
    EXPECT_FALSE(QFileInfo::exists(base));
}

TEST(Mover, RecoveredBytesAreMeasuredAtTheDestination) {
    Sandbox box;
    // Written without content, so each file has 0 bytes. The three must still count as moved: a
    // zero size is no sign of a failed move.
    const QStringList empties = {box.write_file("a/e.jpg"), box.write_file("b/e.jpg"),
                                 box.write_file("c/e.jpg")};
    const MoveResult r = move_files(empties, join_path(box.root(), "Duplicates"));
    EXPECT_EQ(r.moved_count, 3);
    EXPECT_EQ(r.recovered_bytes, 0);

    const QStringList sized = {box.write_file("a/big.mp4", QByteArray(5000, 'x')),
                               box.write_file("a/s.wav", QByteArray(24, 'y'))};
    // 5000 + 24 bytes, from a folder that already holds the three empty files. The sum covers the
    // files of this call, even though they go to two different kind folders.
    EXPECT_EQ(move_files(sized, join_path(box.root(), "Duplicates")).recovered_bytes, 5024);
}

// Each pair is a candidate followed by its reference. Both pairs name the same reference, so it
// comes up twice in the request and still has to stay where it is.
TEST(Mover, ReviewMovesOnlyCandidatesAndNeverTheirReference) {
    Sandbox box;
    const QString ref = box.write_file("Trip/ref.jpg", "reference");
    const QString c1 = box.write_file("Trip/c1.jpg", "one");
    const QString c2 = box.write_file("Edited/c2.png", "two");
    const QString base = join_path(box.root(), "For Review");

    const MoveResult r = move_review_files({{c1, ref}, {c2, ref}}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList({c1, c2}));
    EXPECT_EQ(read_all(ref), "reference");
    // The reference does not appear here, and the candidates share one kind folder although they
    // came from two folders.
    EXPECT_EQ(tree(base), QStringList({"Images/", "Images/c1.jpg", "Images/c2.png"}));
}

// ---------------------------------------------------------------------------
// Failures: the call ends at the failing file, reports what it had moved,
// and every file stays whole in one place or the other.

struct FailureCase {
    const char* what;
    // Prepares the sandbox; returns the list to move. The file expected to
    // fail is the one named "bad.jpg" (or "bad.mp3").
    std::function<QStringList(Sandbox&)> setup;
    // Serves as a count and as a position: files are taken in list order and the call ends at the
    // first failure, so the failing file's index equals the number moved before it.
    int moved_before;
};

class MoverFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MoverFailures, EndsAtTheFailingFileAndKeepsEveryFile) {
    const FailureCase c = GetParam();
    Sandbox box;
    // The setup is a function because the sandbox does not exist yet when the table is built. It
    // is called here with the fresh one.
    const QStringList list = c.setup(box);
    std::vector<bool> existed;
    // Some cases list a file that is missing from the start, so the checks compare with this
    // record instead of demanding that every remaining file exists.
    for (const QString& path : list) existed.push_back(QFileInfo::exists(path));
    const QString base = join_path(box.root(), "Duplicates");

    try {
        move_files(list, base);
        // FAIL() records the failure and returns from the test, so it does not end up in the
        // handler below.
        FAIL() << "no failure for: " << c.what;
    } catch (const MoveError& e) {
        EXPECT_FALSE(e.reason.isEmpty());
        EXPECT_TRUE(QFileInfo(e.file).fileName().startsWith("bad")) << e.file.toStdString();
        EXPECT_EQ(e.moved_before.moved_count, c.moved_before);
        EXPECT_EQ(e.moved_before.actual_moved_files, list.mid(0, c.moved_before));
        const qsizetype at = list.indexOf(e.file);
        // Fatal, because the loop below starts at this index. If the reported file were not in the
        // list, indexOf would give -1, and this stops the test before that is used.
        ASSERT_EQ(at, c.moved_before);
        for (qsizetype i = at; i < list.size(); ++i)
            EXPECT_EQ(QFileInfo::exists(list[i]), existed[static_cast<std::size_t>(i)])
                << list[i].toStdString();
        for (const QString& moved : e.moved_before.actual_moved_files)
            EXPECT_FALSE(QFileInfo::exists(moved));
    }
    // Nothing of the failing file or those after it reached the folder.
    for (const QString& entry : tree(box.root()))
        EXPECT_FALSE(entry.contains(".part")) << entry.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MoverFailures,
    ::testing::Values(FailureCase{"source vanished since the scan",
                                  [](Sandbox& b) {
                                      // "bad.jpg" is listed but not created. "a.jpg" goes before
                                      // it, and "c.jpg", although perfectly movable, must stay.
                                      return QStringList{b.write_file("a.jpg", "a"),
                                                         b.path("bad.jpg"),
                                                         b.write_file("c.jpg", "c")};
                                  },
                                  1},
                      FailureCase{"a file named Duplicates",
                                  [](Sandbox& b) {
                                      // The file stands where the base folder should be made, so
                                      // already the first source fails and nothing has moved.
                                      b.write_file("Duplicates", "not a folder");
                                      return QStringList{b.write_file("x/bad.jpg", "x")};
                                  },
                                  0},
                      FailureCase{"a file named Images",
                                  [](Sandbox& b) {
                                      // Blocks one kind folder and not the base. "song.mp3" still
                                      // reaches Audio, "bad.jpg" then fails on Images, and
                                      // "later.mp3" stays although its folder is available,
                                      // because the call has ended.
                                      b.write_file("Duplicates/Images", "not a folder");
                                      return QStringList{b.write_file("x/song.mp3", "s"),
                                                         b.write_file("x/bad.jpg", "x"),
                                                         b.write_file("x/later.mp3", "l")};
                                  },
                                  1},
                      FailureCase{"a folder in the list",
                                  [](Sandbox& b) {
                                      // A folder whose name looks like a picture. The file inside
                                      // makes it a folder with content, which would be carried
                                      // along if the mover simply renamed what it was given.
                                      b.write_file("bad.jpg/inside.jpg", "i");
                                      return QStringList{b.path("bad.jpg")};
                                  },
                                  0}));

// The kind folder is prepared before the missing source is noticed, so an empty "Audio/" remains.
// Changing the order of those two steps would change this result.
TEST(Mover, VanishedSourceStillLeavesItsKindFolderAndNothingElse) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    EXPECT_THROW(move_files({box.path("gone.mp3")}, base), MoveError);
    EXPECT_EQ(tree(base), QStringList{"Audio/"});
}

TEST(Mover, TheSameListTwiceFailsAtItsFirstFileAndMovesNothing) {
    Sandbox box;
    const QStringList list = {box.write_file("a/x.jpg", "1"), box.write_file("b/x.jpg", "2")};
    const QString base = join_path(box.root(), "Duplicates");
    move_files(list, base);
    // Taken between the calls. The Images folder already exists by then, so the failing second
    // call has no reason to add even a folder.
    const QStringList after_first = tree(box.root());
    try {
        move_files(list, base);
        FAIL() << "second call succeeded";
    } catch (const MoveError& e) {
        // The first call took this file away from its old path, so the repeated request fails at
        // index 0 with nothing moved, and does not skip ahead to the second file.
        EXPECT_EQ(e.file, list[0]);
        EXPECT_EQ(e.moved_before.moved_count, 0);
    }
    EXPECT_EQ(tree(box.root()), after_first);
}

// A taken name is an ordinary answer and not an error: the outcome is ok() and its value is Taken.
// A caller can thus tell a name to skip from a real failure, for which ok() is false.
TEST(MoverNoReplace, RenameRefusesAFileOrFolderAtTheNameAndTakesAFreeOne) {
    Sandbox box;
    const QString src = box.write_file("src.jpg", "source");
    const QString file = box.write_file("file.jpg", "existing");
    const QString dir = box.make_dir("dir.jpg");

    // The same source is offered to both names. It survives each refusal, or the second round and
    // the rename to the free name would have nothing to move.
    for (const QString& taken : {file, dir}) {
        const Outcome<platform::Placement> r =
            platform::file_system().rename_no_replace(src, taken);
        ASSERT_TRUE(r.ok()) << r.status().reason().toStdString();
        EXPECT_EQ(r.value(), platform::Placement::Taken) << taken.toStdString();
    }
    EXPECT_EQ(read_all(src), "source");
    EXPECT_EQ(read_all(file), "existing");
    EXPECT_TRUE(QFileInfo(dir).isDir());

    // Comes last because it uses the source up: after Done the file is at the new name and no
    // longer at the old one.
    const Outcome<platform::Placement> free =
        platform::file_system().rename_no_replace(src, box.path("free.jpg"));
    ASSERT_TRUE(free.ok()) << free.status().reason().toStdString();
    EXPECT_EQ(free.value(), platform::Placement::Done);
    EXPECT_EQ(read_all(box.path("free.jpg")), "source");
    EXPECT_FALSE(QFileInfo::exists(src));
}

TEST(MoverNoReplace, RenameRefusesANameTakenByADanglingLink) {
    Sandbox box;
    const QString src = box.write_file("src.jpg", "source");
    const QString link = box.path("link.jpg");
    if (!make_symlink("/nonexistent/target", link)) GTEST_SKIP() << NEEDS_SYMLINKS;

    // A plain POSIX rename would replace the link without a word. The link leads to nothing, so a
    // check that follows links would report the name as free.
    const Outcome<platform::Placement> r = platform::file_system().rename_no_replace(src, link);
    ASSERT_TRUE(r.ok()) << r.status().reason().toStdString();
    EXPECT_EQ(r.value(), platform::Placement::Taken);
    EXPECT_EQ(read_all(src), "source");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// ---------------------------------------------------------------------------
// Another file system

#ifndef Q_OS_WIN
bool same_device(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    // Compares the device that holds each path, following links. A path that cannot be examined
    // makes the answer false.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

#endif

// A folder on another file system than the sandbox's, where the system has
// one that a test may write (/dev/shm on Linux); null elsewhere.
std::unique_ptr<QTemporaryDir> other_file_system(const Sandbox& box) {
#ifdef Q_OS_WIN
    Q_UNUSED(box);
    return nullptr;
#else
    // The X's are filled in by QTemporaryDir. It deletes the folder with its content when
    // destroyed, so the caller has to keep the pointer until its last check on the sources.
    auto dir = std::make_unique<QTemporaryDir>("/dev/shm/sorvane-mover-XXXXXX");
    // The folder is invalid where /dev/shm is missing or cannot be written. The second test covers
    // a sandbox that lies in /dev/shm itself, where a move would be a plain rename.
    if (!dir->isValid() || same_device(dir->path(), box.root())) return nullptr;
    return dir;
#endif
}

// The sources lie on a second file system where there is one; elsewhere the
// file system's seam says that they lie on another volume, which gives the
// mover the same copy to make.
TEST(MoverAcrossVolumes, CopiesWholeKeepsTheTimeAndRemovesTheSource) {
    Sandbox box;
    const std::unique_ptr<QTemporaryDir> shm = other_file_system(box);
    const QString sources = shm ? shm->path() : box.make_dir("Trip");
    test::FaultyFileSystem faulty;
    // Captures `sources` by reference, so that string must outlive every use of the faulty file
    // system.
    faulty.other_volume = [&](const QString& path) { return path.startsWith(sources); };
    // Filled just where no second file system was found. It is declared after `faulty` and so
    // destroyed before it, which means the replacement is withdrawn while the object it refers to
    // still exists.
    std::optional<platform::ScopedFileSystem> seam;
    if (!shm) seam.emplace(faulty);

    const QString base = join_path(box.root(), "Duplicates");
    // Takes the plain name, so the copying path must look for a free name too, as a rename does.
    // The picture is expected as "a_1.jpg".
    box.write_file("Duplicates/Images/a.jpg", "already here");
    // 3 MiB and 17 bytes, 3145745 in all. The odd tail shows up a copy that drops its last
    // incomplete block, and the changing byte values show up blocks that are lost or swapped.
    QByteArray big(3 * (1 << 20) + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    const QString a = join_path(sources, "a.jpg");
    const QString song = join_path(sources, "song.flac");
    // Written with QFile directly, because the sources may lie outside the sandbox.
    for (const auto& [path, content] : {std::pair{a, big}, std::pair{song, QByteArray("song")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // To the nanosecond, or the finest step the system keeps.
    const test::FileTime time{1500000000,
                              123456789 / test::FILE_TIME_STEP_NS * test::FILE_TIME_STEP_NS};
    // Set after the content, since writing would replace it with the current time. The value is
    // rounded down to the system's step: with a step of 100 ns, 123456789 becomes 123456700, which
    // can then be compared exactly.
    ASSERT_TRUE(test::set_modification_time(a, time));

    const MoveResult r = move_files({a, song}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList({a, song}));
    EXPECT_EQ(r.recovered_bytes, big.size() + 4);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(song));
    const QString moved = join_path(join_path(base, "Images"), "a_1.jpg");
    EXPECT_EQ(read_all(moved), big);
    EXPECT_EQ(read_all(join_path(base, "Images/a.jpg")), "already here");
    EXPECT_EQ(read_all(join_path(base, "Audio/song.flac")), "song");
    EXPECT_EQ(test::modification_time(moved), time);
    // A complete listing, so it also shows that neither copy left its temporary name behind.
    EXPECT_EQ(tree(base), QStringList({"Audio/", "Audio/song.flac", "Images/", "Images/a.jpg",
                                       "Images/a_1.jpg"}));
}

// A full disk of 64 KiB: a tmpfs where the system mounts one, else the file
// system's seam, which puts the sources on another volume and lets 64 KiB be
// written.
TEST(MoverAcrossVolumes, AFullDiskLeavesTheSourceAndNoPartialCopy) {
    Sandbox box;
    // The folder has to exist before the mount, which needs a place to attach to.
    const QString base = box.make_dir("small");
    const auto mount = Mount::small_tmpfs(base, "64k");
    test::FaultyFileSystem faulty;
    // Set up in any case, but without effect unless the seam is installed below, which happens
    // just where the mount failed.
    faulty.other_volume = [&](const QString& path) { return path.startsWith(box.path("in")); };
    faulty.disk_room = 64 * 1024;

    const QString fits = box.write_file("in/fits.jpg", "x");
    // 204800 bytes against 65536, so this file cannot fit whatever the one before it used.
    // "fits.jpg" has one byte, so the failure is sure to fall on the second file.
    const QString big = box.write_file("in/big.jpg", QByteArray(200 * 1024, 'b'));
    const QString after = box.write_file("in/after.jpg", "y");
    try {
        std::optional<platform::ScopedFileSystem> seam;
        // The seam lives inside the try block. The sandbox files were written before it, and the
        // checks afterwards read the real file system again.
        if (!mount) seam.emplace(faulty);
        move_files({fits, big, after}, base);
        FAIL() << "a 200 KiB file fit into 64 KiB";
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, big);
        EXPECT_EQ(e.moved_before.actual_moved_files, QStringList{fits});
        // The reason carries the system's own text for a full disk when a real tmpfs refused the
        // write, and the seam's text when the refusal was simulated.
        const QString why = mount ? qt_error_string(ENOSPC) : test::NO_SPACE;
        EXPECT_TRUE(e.reason.contains(why)) << e.reason.toStdString();
    }
    EXPECT_EQ(read_all(big), QByteArray(200 * 1024, 'b'));
    EXPECT_EQ(read_all(after), "y");
    // The kind folder and the file that fitted stay, and no piece of the big one does: the failed
    // copy was removed again.
    EXPECT_EQ(tree(base), QStringList({"Images/", "Images/fits.jpg"}));
}

// A move to another volume that fails, and whose partial copy cannot be
// removed either: the reason names the copy left behind, and the next move
// into that folder clears it. The file system under the mover says that the
// kind folder lies on another volume, and refuses what each case needs.
struct LeftBehindCase {
    const char* what;
    bool source_grows;   // the source is written to while it is copied
    const char* reason;  // before the partial copy's own; %1 the refusal
};

class MoverLeftBehind : public ::testing::TestWithParam<LeftBehindCase> {};
void PrintTo(const LeftBehindCase& c, std::ostream* os) { *os << c.what; }

// The partial copies in `dir`.
QStringList partial_copies(const QString& dir) {
    QStringList found;
    // Partial copies have names that begin with a dot, so without QDir::Hidden the listing would
    // miss them and the test would find none.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (file_ops::is_partial_copy_name(name)) found << join_path(dir, name);
    return found;
}

TEST_P(MoverLeftBehind, APartialCopyThatCannotBeRemovedIsInTheReason) {
    const LeftBehindCase c = GetParam();
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    const QString images = join_path(base, "Images");
    const QString source = box.write_file("Trip/a.jpg", "a photo");

    test::FaultyFileSystem faulty;
    // Names just the source, which is enough to make the move a copy followed by a rename of that
    // copy inside the kind folder.
    faulty.other_volume = [&](const QString& path) { return path == source; };
    // Refuses by name, so the removal of other files still works and what fails is the cleanup of
    // the copy alone.
    faulty.refuse_remove = [](const QString& path) {
        return file_ops::is_partial_copy_name(QFileInfo(path).fileName());
    };
    bool grown = false;
    if (c.source_grows) {
        // Appends to the source from within the copy, before a write. `grown` makes it happen
        // once, however many writes the copy takes. The file is closed at the end of each call, so
        // the four bytes have reached the disk before the copy goes on.
        faulty.before_write = [&] {
            QFile grows(source);
            if (!grown) grown = grows.open(QIODevice::Append) && grows.write("more") == 4;
        };
    } else {
        // Here the copy itself succeeds and its rename to the final name is refused, so the two
        // cases fail at different steps and then meet in the same refused cleanup.
        faulty.refuse_rename = [](const QString& path) {
            return file_ops::is_partial_copy_name(QFileInfo(path).fileName());
        };
    }
    // Kept outside the block so that the error can be examined after the seam is gone.
    std::optional<MoveError> failure;
    {
        // Ends with this block. The real file system must be back before the next move, since that
        // one has to be able to delete the copy left behind.
        const platform::ScopedFileSystem in_place(faulty);
        try {
            move_files({source}, base);
        } catch (const MoveError& e) {
            failure = e;
        }
    }
    ASSERT_TRUE(failure);
    const QStringList copies = partial_copies(images);
    // Fatal, because the expected reason below contains the path of this one copy.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(failure->file, source);
    // Two parts joined: why the move failed, then why its copy is still there. The first case has
    // no "%1", so the replacement leaves it as it is. The two-argument arg() fills both places in
    // one pass, so a percent sign in the path would not be taken for a placeholder.
    EXPECT_EQ(failure->reason, QString::fromUtf8(c.reason).replace("%1", test::REFUSED) +
                                   QStringLiteral("; cannot remove the partial copy %1: %2")
                                       .arg(copies[0], test::REFUSED));
    // Compares just the beginning, because in the first case the source has grown to "a
    // photomore".
    EXPECT_TRUE(read_all(source).startsWith("a photo"));

    const QString next = box.write_file("Trip/b.jpg", "b");
    EXPECT_EQ(move_files({next}, base).actual_moved_files, QStringList{next});
    // The copy is gone although this move was for another file, and "a.jpg" is absent because its
    // own move failed.
    EXPECT_EQ(tree(base), QStringList({"Images/", "Images/b.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(LeftBehind, MoverLeftBehind,
                         ::testing::Values(LeftBehindCase{"the source changes while it is copied",
                                                          true,
                                                          "the file changed while it was copied"},
                                           LeftBehindCase{"the copy cannot be put in place", false,
                                                          "cannot move the copy into place: %1"}));

// A disk that fills part-way through a copy to another volume, through the
// file system's seam: on every system, with no mounts and no root.
TEST(MoverAcrossVolumes, ADiskThatFillsPartWayKeepsTheSourceAndLeavesNoPartialCopy) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    const QString fits = box.write_file("Trip/fits.jpg", QByteArray(100, 'f'));
    const QString big = box.write_file("Trip/big.jpg", QByteArray(200 * 1024, 'b'));
    const QString after = box.write_file("Trip/after.jpg", "y");
    test::FaultyFileSystem faulty;
    // Puts everything under "Trip" on another volume, so the small file is copied too and not
    // renamed. Its success shows that the copying path works until the room runs out.
    faulty.other_volume = [&](const QString& path) { return path.startsWith(box.path("Trip")); };
    faulty.disk_room = 64 * 1024;
    // Stays installed to the end of the test, so the checks below run with it in place as well.
    const platform::ScopedFileSystem in_place(faulty);
    try {
        move_files({fits, big, after}, base);
        FAIL() << "a 200 KiB file fit into 64 KiB";
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, big);
        EXPECT_EQ(e.moved_before.actual_moved_files, QStringList{fits});
        EXPECT_TRUE(e.reason.contains(test::NO_SPACE)) << e.reason.toStdString();
    }
    EXPECT_EQ(read_all(big), QByteArray(200 * 1024, 'b'));
    EXPECT_EQ(read_all(after), "y");
    // A file moved by copying has its source removed, while the big one, whose copy failed, keeps
    // its own.
    EXPECT_FALSE(QFileInfo::exists(fits));
    EXPECT_EQ(tree(base), QStringList({"Images/", "Images/fits.jpg"}));
}

// A read-only destination. Permission bits do not stop root, so the folder is
// made read-only by a read-only bind mount where the system makes one, and
// elsewhere by the file system's seam, which refuses every write under it.
struct ReadOnlyCase {
    const char* what;
    bool images_exists;
    bool source_inside_mount;
};

class MoverReadOnly : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(MoverReadOnly, FailsAndKeepsTheSource) {
    const ReadOnlyCase c = GetParam();
    Sandbox box;
    const QString root = box.make_dir("scan");
    const QString base = join_path(root, "Duplicates");
    // With the kind folder missing, the move fails on making it. With the folder present, it fails
    // later, on putting a file inside. Both must end with the same kind of error.
    if (c.images_exists)
        box.make_dir("scan/Duplicates/Images");
    else
        box.make_dir("scan/Duplicates");
    const QString source = c.source_inside_mount ? box.write_file("scan/Trip/a.jpg", "photo")
                                                 : box.write_file("elsewhere/a.jpg", "photo");
    // With the source inside, the whole "scan" folder is read-only, so the source cannot be taken
    // away either. Otherwise just the destination is, and the source lies in a folder that can be
    // written.
    const QString read_only = c.source_inside_mount ? root : base;
    // Has to come after every folder and file the case needs, because nothing can be created under
    // it from here on.
    const auto mount = Mount::read_only(read_only);
    test::FaultyFileSystem faulty;
    faulty.read_only = [&](const QString& path) {
        // The separator limits the match to what lies below the folder. A plain prefix would also
        // match a neighbour whose name merely begins the same way.
        return path.startsWith(read_only + QDir::separator());
    };

    try {
        std::optional<platform::ScopedFileSystem> seam;
        if (!mount) seam.emplace(faulty);
        move_files({source}, base);
        FAIL() << "moved into a read-only folder: " << c.what;
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, source);
        const QString why = mount ? qt_error_string(EROFS) : test::READ_ONLY;
        EXPECT_TRUE(e.reason.contains(why)) << e.reason.toStdString();
    }
    EXPECT_EQ(read_all(source), "photo");
    // No partial copy and no new kind folder: Images is listed just where the test itself made it.
    EXPECT_EQ(tree(base), c.images_exists ? QStringList{"Images/"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, MoverReadOnly,
    ::testing::Values(ReadOnlyCase{"kind folder missing", false, false},
                      ReadOnlyCase{"kind folder present, source elsewhere", true, false},
                      ReadOnlyCase{"source and folder on one read-only mount", true, true}));

// ---------------------------------------------------------------------------
// What a move across volumes keeps: the bits and, for root, the owner. The
// destination is a tmpfs of its own where the system makes one, and
// elsewhere the file system's seam says that it lies on another volume.

#ifdef Q_OS_WIN
TEST(MoverAcrossVolumesKeeps, PermissionBitsOwnerAndTime) {
    GTEST_SKIP() << "a Windows file has no permission bits or owner of its own to keep: its "
                    "access follows its folder's rules (MoverAcrossVolumes checks the time)";
}
#else
struct ModeCase {
    const char* name;
    // Besides the nine permission bits this may hold set-user-ID, set-group-ID and sticky, as in
    // 06755 and 01604.
    unsigned mode;
    unsigned uid;  // chown'ed to before the move when running as root
    unsigned gid;
};

class MoverAcrossVolumesKeeps : public ::testing::TestWithParam<ModeCase> {};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(MoverAcrossVolumesKeeps, PermissionBitsOwnerAndTime) {
    const ModeCase c = GetParam();
    Sandbox box;
    const QString base = box.make_dir("scan/Duplicates");
    const auto mount = Mount::small_tmpfs(base, "4m");
    const QString name = QString::fromLatin1(c.name);
    const QString source = box.write_file("scan/Trip/" + name, "private content");
    test::FaultyFileSystem faulty;
    // Used where no tmpfs could be mounted, and names the source alone, so the move must copy in
    // both setups.
    faulty.other_volume = [&](const QString& path) { return path == source; };
    std::optional<platform::ScopedFileSystem> seam;
    if (!mount) seam.emplace(faulty);
    const QByteArray s = QFile::encodeName(source);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes root. For others the ids in the table are ignored, and
    // the owner checks below compare with whatever the file had.
    if (root) {
        ASSERT_EQ(::chown(s.constData(), c.uid, c.gid), 0);
    }
    // Must follow the chown, which on Linux clears the set-user-ID and set-group-ID bits of an
    // executable file. In the other order the 06755 case would start without them.
    ASSERT_EQ(::chmod(s.constData(), c.mode), 0);
    // The access time is left alone. The 5 nanoseconds would be lost by a copy that keeps the time
    // just to the second or the microsecond.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1400000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, s.constData(), times, 0), 0);
    // Read after all three changes, as the record the moved file's owner and group are compared
    // with.
    const struct stat before = stat_of(source);

    const MoveResult r = move_files({source}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList{source});
    const QString moved = join_path(join_path(base, kind_folder_of(name)), name);
    EXPECT_EQ(read_all(moved), "private content");
    const struct stat after = stat_of(moved);
    // The mask drops the file type and keeps permission, set-id and sticky bits. It is compared
    // with the table, so a bit that the setup failed to set would show here as well.
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 5);
    EXPECT_EQ(tree(box.path("scan")),
              QStringList({"Duplicates/", "Duplicates/" + kind_folder_of(name) + "/",
                           "Duplicates/" + kind_folder_of(name) + "/" + name, "Trip/"}));
}

// The extensions spread the cases over all four kind folders. 0444 has no write bit, so the copy
// must be filled although its final mode forbids writing. The owners include cases where just the
// user or just the group differs from root's 0.
INSTANTIATE_TEST_SUITE_P(Modes, MoverAcrossVolumesKeeps,
                         ::testing::Values(ModeCase{"private.jpg", 0600, 0, 0},
                                           ModeCase{"shared.mp3", 0640, 1234, 5678},
                                           ModeCase{"read-only.png", 0444, 4321, 0},
                                           ModeCase{"script.mkv", 0750, 0, 100},
                                           ModeCase{"set-id.wav", 06755, 1234, 5678},
                                           ModeCase{"sticky.txt", 01604, 99, 99}));
#endif

// ---------------------------------------------------------------------------
// Partial copies: a move killed outright (SIGKILL, power loss) may leave one;
// the next move into that kind folder removes it, and nothing else.

struct LeftoverCase {
    const char* what;
    QString name;
    // Held is a File with the mark of a running move added. The name is the same as in the first
    // case, so nothing but that mark can make the difference.
    enum { File, Folder, Link, Held } kind;
    bool removed;
};

class MoverLeftovers : public ::testing::TestWithParam<LeftoverCase> {};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.what; }

TEST_P(MoverLeftovers, OnlyAnUnheldPartialCopyOfTheMoversOwnNameGoes) {
    const LeftoverCase c = GetParam();
    Sandbox box;
    const QString images = box.make_dir("Duplicates/Images");
    const QString leftover = join_path(images, c.name);
#ifdef Q_OS_WIN
    QFile held(leftover);  // open without leave to delete: the mark of a running move
#else
    // -1 means that no lock was taken, which is how the cleanup after the move knows whether there
    // is anything to close.
    int held_fd = -1;
#endif
    switch (c.kind) {
        case LeftoverCase::File:
            box.write_file("Duplicates/Images/" + c.name, "half a photo");
            break;
        case LeftoverCase::Folder:
            box.make_dir("Duplicates/Images/" + c.name);
            break;
        case LeftoverCase::Link:
            if (!make_symlink("/nonexistent", leftover)) GTEST_SKIP() << NEEDS_SYMLINKS;
            break;
        case LeftoverCase::Held:  // a move still running in another process
            box.write_file("Duplicates/Images/" + c.name, "half a photo");
#ifdef Q_OS_WIN
            ASSERT_TRUE(held.open(QIODevice::ReadOnly));
#else
            // An flock lock belongs to the open file description, not to the process. The mover
            // opens the file anew, so it meets this lock as it would one of another process, and
            // no second process is needed.
            held_fd = ::open(QFile::encodeName(leftover).constData(), O_RDONLY);
            ASSERT_GE(held_fd, 0);
            ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
#endif
            break;
    }
    // Taken with the leftover in place but before the photo is written, which is why "Trip/" has
    // to be added to the expectation further down.
    const QStringList before = tree(box.root());
    const QString photo = box.write_file("Trip/photo.jpg", "photo");

    // A single ordinary move into the same kind folder is what sets off the cleanup. The photo
    // must arrive in every case, also beside a leftover that has to stay.
    move_files({photo}, join_path(box.root(), "Duplicates"));
#ifdef Q_OS_WIN
    held.close();
#else
    // Closing the descriptor drops the lock. It must not happen before the move, or the leftover
    // would look abandoned.
    if (held_fd >= 0) ::close(held_fd);
#endif

    // What was there before, plus the photo and its emptied folder, minus the leftover where it
    // should go. Everything else in the sandbox is thereby checked to be untouched.
    QStringList expected = before;
    expected.append("Duplicates/Images/photo.jpg");
    expected.append("Trip/");
    if (c.removed) expected.removeAll("Duplicates/Images/" + c.name);
    expected.sort();
    EXPECT_EQ(tree(box.root()), expected);
}

// A name counts as the mover's own when it is, from start to end, ".sorvane-move-", 16 lowercase
// hex digits and ".part". Each near miss breaks one part of this and must stay. The folder and the
// link have the right name but are not regular files, so they stay too.
INSTANTIATE_TEST_SUITE_P(
    Names, MoverLeftovers,
    ::testing::Values(
        LeftoverCase{"ours", ".sorvane-move-0123456789abcdef.part", LeftoverCase::File, true},
        LeftoverCase{"ours, held by a running move", ".sorvane-move-0123456789abcdef.part",
                     LeftoverCase::Held, false},
        LeftoverCase{"a folder", ".sorvane-move-0123456789abcdef.part", LeftoverCase::Folder,
                     false},
        LeftoverCase{"a link", ".sorvane-move-0123456789abcdef.part", LeftoverCase::Link, false},
        LeftoverCase{"capital hex", ".sorvane-move-0123456789ABCDEF.part", LeftoverCase::File,
                     false},
        LeftoverCase{"15 digits", ".sorvane-move-0123456789abcde.part", LeftoverCase::File, false},
        LeftoverCase{"17 digits", ".sorvane-move-0123456789abcdef0.part", LeftoverCase::File,
                     false},
        LeftoverCase{"no dot", "sorvane-move-0123456789abcdef.part", LeftoverCase::File, false},
        LeftoverCase{"more after", ".sorvane-move-0123456789abcdef.part.jpg", LeftoverCase::File,
                     false},
        LeftoverCase{"a user's file", ".sorvane-move-notes.part", LeftoverCase::File, false}));

// The copy that a move to another volume makes, from its making until its
// rename into place.
TEST(MoverAcrossVolumes, ACopyInProgressIsNeverTakenForALeftover) {
    Sandbox box;
    const QString images = box.make_dir("Duplicates/Images");
    const QString source = box.write_file("Trip/a.jpg", "a photo");

    // The returned object holds the copy for as long as it lives, so it has to remain in scope
    // until the last check.
    const Outcome<file_ops::PartialCopy> copy = file_ops::copy_to_temp(source, {}, images);
    ASSERT_TRUE(copy.ok()) << copy.status().reason().toStdString();
    // Makes sure the name alone would mark the file for removal. Without this the test could pass
    // simply because the cleanup did not recognise it.
    EXPECT_TRUE(file_ops::is_partial_copy_name(QFileInfo(copy.value().path).fileName()));
    file_ops::remove_partial_copies(images);
    EXPECT_EQ(read_all(copy.value().path), "a photo");  // still held by `copy`
}

// ---------------------------------------------------------------------------
// The guard: files it leaves stay where they are, and a stop ends the call
// between two files.

TEST(MoverGuard, LeftFilesStayAndTheRestMove) {
    Sandbox box;
    const QStringList files = {box.write_file("a/1.jpg", "1"), box.write_file("a/2.jpg", "2"),
                               box.write_file("a/3.mp3", "3")};
    MoveGuard guard;
    // Called with a file's path: an empty optional lets the file move, and a LeftFile keeps it in
    // place and is handed on in the result.
    guard.check = [&](const QString& path) -> std::optional<LeftFile> {
        if (path != files[1]) return std::nullopt;
        return LeftFile{path, QString::fromLatin1(LEFT_CHANGED), {}};
    };

    const MoveResult r = move_files(files, join_path(box.root(), "Duplicates"), guard);

    EXPECT_EQ(r.actual_moved_files, QStringList({files[0], files[2]}));
    // The left file is reported with the reason that the guard gave, and the files on both sides
    // of it in the list have moved: leaving one does not end the call as a failure does.
    EXPECT_EQ(r.left_in_place, QList<LeftFile>({{files[1], LEFT_CHANGED, {}}}));
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(tree(box.root()),
              QStringList({"Duplicates/", "Duplicates/Audio/", "Duplicates/Audio/3.mp3",
                           "Duplicates/Images/", "Duplicates/Images/1.jpg", "a/", "a/2.jpg"}));
}

TEST(MoverGuard, AStopEndsTheCallAfterTheFileInProgress) {
    // Both entry points take the same guard, so each has to pass the same checks, in a sandbox of
    // its own.
    for (const bool review : {false, true}) {
        SCOPED_TRACE(review ? "move_review_files" : "move_files");
        Sandbox box;
        const QStringList files = {box.write_file("a/1.jpg", "1"), box.write_file("a/2.jpg", "2"),
                                   box.write_file("a/3.jpg", "3")};
        std::atomic<bool> stop{false};
        MoveGuard guard;
        // The guard holds a pointer and not a copy, so the flag must outlive the call, and a
        // change made while the call runs is seen.
        guard.stop = &stop;
        // The stop comes while the second file is on its way.
        guard.check = [&](const QString& path) -> std::optional<LeftFile> {
            // Raised from inside the check, when the second file has already been taken up. That
            // file is still moved, and the flag takes effect before the third.
            if (path == files[1]) stop = true;
            return std::nullopt;
        };
        const QString base = join_path(box.root(), "Duplicates");
        // The pairs put the three files forward as candidates in the same order as the plain list,
        // so one expectation serves both calls. The references are there because each pair needs
        // one.
        const MoveResult r =
            review ? move_review_files(
                         {{files[0], files[2]}, {files[1], files[2]}, {files[2], files[0]}}, base,
                         guard)
                   : move_files(files, base, guard);

        // A stop is a normal return with this flag set, not a MoveError, and the result still
        // lists what had moved.
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.actual_moved_files, files.mid(0, 2));
        EXPECT_EQ(tree(box.root()),
                  QStringList({"Duplicates/", "Duplicates/Images/", "Duplicates/Images/1.jpg",
                               "Duplicates/Images/2.jpg", "a/", "a/3.jpg"}));
    }
}

}  // namespace
}  // namespace sorvane
