// The mover on real folders: names, kinds, collisions, failures that must
// leave every file in place, and moves to another file system.
#include "file_helpers.h"
#include "file_ops.h"
#include "mounts.h"
#include "photo_tool_v16.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace sorvane {
namespace {

using test::Mount;
using test::read_all;
using test::Sandbox;

QStringList tree(const QString& root) { return test::file_tree(root, true); }

// ---------------------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* kind_folder;
    const char* second_name;  // what the same name becomes when taken
};

class MoverNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MoverNames, KindFolderAndFreeNameForASecondFileOfTheSameName) {
    const NameCase c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    Sandbox box;
    const QString first = box.write_file("Trip/" + name, "first");
    const QString second = box.write_file("Backup/" + name, "second!");
    const QString base = join_path(box.root(), "Duplicates");

    const MoveResult r = move_files({first, second}, base);

    const QString kind = join_path(base, c.kind_folder);
    EXPECT_EQ(read_all(join_path(kind, name)), "first");
    EXPECT_EQ(read_all(join_path(kind, QString::fromUtf8(c.second_name))), "second!");
    EXPECT_EQ(tree(base).size(), 3) << tree(base).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(r.actual_moved_files, QStringList({first, second}));
    EXPECT_EQ(r.moved_count, 2);
    EXPECT_EQ(r.recovered_bytes, 12);
    EXPECT_EQ(r.recovered_size, format_size(12));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MoverNames,
    ::testing::Values(NameCase{"IMG_0001.JPG", "Images", "IMG_0001_1.JPG"},
                      NameCase{"my photo.jpg", "Images", "my photo_1.jpg"},
                      NameCase{"IMG 0001.final.v2.PNG", "Images", "IMG 0001.final.v2_1.PNG"},
                      NameCase{"Ünïcødé 写真.jpeg", "Images", "Ünïcødé 写真_1.jpeg"},
                      NameCase{".jpg", "Images", ".jpg_1"}, NameCase{"..jpg", "Images", "..jpg_1"},
                      NameCase{"Song.MP3", "Audio", "Song_1.MP3"},
                      NameCase{"clip.mkv", "Videos", "clip_1.mkv"},
                      NameCase{"archive.tar.gz", "Others", "archive.tar_1.gz"},
                      NameCase{"photo.", "Others", "photo_1."},
                      NameCase{"photo", "Others", "photo_1"}, NameCase{"a..b", "Others", "a._1.b"},
                      NameCase{".hidden", "Others", ".hidden_1"}));

TEST(Mover, TakenNamesAcrossCallsFoldersAndLinksAreSkipped) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    const QString images = join_path(base, "Images");
    box.write_file("Duplicates/Images/a.jpg", "old a");
    box.write_file("Duplicates/Images/a_1.jpg", "old a_1");
    box.make_dir("Duplicates/Images/dir.jpg");
    ASSERT_EQ(::symlink("/nonexistent/target",
                        QFile::encodeName(join_path(images, "link.jpg")).constData()),
              0);

    const QString a = box.write_file("x/a.jpg", "new a");
    const QString dir = box.write_file("x/dir.jpg", "file, not folder");
    const QString link = box.write_file("x/link.jpg", "not a link");
    const QString img1 = box.write_file("y/IMG.JPG", "1");
    const QString img2 = box.write_file("z/IMG.JPG", "2");
    move_files({a, dir, link, img1, img2}, base);
    const QString img3 = box.write_file("w/IMG.JPG", "3");
    const MoveResult later = move_files({img3}, base);

    EXPECT_EQ(read_all(join_path(images, "a.jpg")), "old a");
    EXPECT_EQ(read_all(join_path(images, "a_1.jpg")), "old a_1");
    EXPECT_EQ(read_all(join_path(images, "a_2.jpg")), "new a");
    EXPECT_TRUE(QFileInfo(join_path(images, "dir.jpg")).isDir());
    EXPECT_EQ(read_all(join_path(images, "dir_1.jpg")), "file, not folder");
    EXPECT_TRUE(QFileInfo(join_path(images, "link.jpg")).isSymLink());
    EXPECT_EQ(read_all(join_path(images, "link_1.jpg")), "not a link");
    EXPECT_EQ(read_all(join_path(images, "IMG.JPG")), "1");
    EXPECT_EQ(read_all(join_path(images, "IMG_1.JPG")), "2");
    EXPECT_EQ(read_all(join_path(images, "IMG_2.JPG")), "3");
    EXPECT_EQ(later.actual_moved_files, QStringList{img3});
}

TEST(Mover, EmptyListCreatesNothing) {
    Sandbox box;
    const QString base = join_path(box.root(), "Duplicates");
    for (const MoveResult& r : {move_files({}, base), move_review_files({}, base)}) {
        EXPECT_TRUE(r.actual_moved_files.isEmpty());
        EXPECT_EQ(r.moved_count, 0);
        EXPECT_EQ(r.recovered_bytes, 0);
        EXPECT_EQ(r.recovered_size, format_size(0));
    }
    EXPECT_FALSE(QFileInfo::exists(base));
}

TEST(Mover, RecoveredBytesAreMeasuredAtTheDestination) {
    Sandbox box;
    const QStringList empties = {box.write_file("a/e.jpg"), box.write_file("b/e.jpg"),
                                 box.write_file("c/e.jpg")};
    const MoveResult r = move_files(empties, join_path(box.root(), "Duplicates"));
    EXPECT_EQ(r.moved_count, 3);
    EXPECT_EQ(r.recovered_bytes, 0);

    const QStringList sized = {box.write_file("a/big.mp4", QByteArray(5000, 'x')),
                               box.write_file("a/s.wav", QByteArray(24, 'y'))};
    EXPECT_EQ(move_files(sized, join_path(box.root(), "Duplicates")).recovered_bytes, 5024);
}

TEST(Mover, ReviewMovesOnlyCandidatesAndNeverTheirReference) {
    Sandbox box;
    const QString ref = box.write_file("Trip/ref.jpg", "reference");
    const QString c1 = box.write_file("Trip/c1.jpg", "one");
    const QString c2 = box.write_file("Edited/c2.png", "two");
    const QString base = join_path(box.root(), "For Review");

    const MoveResult r = move_review_files({{c1, ref}, {c2, ref}}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList({c1, c2}));
    EXPECT_EQ(read_all(ref), "reference");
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
    int moved_before;
};

class MoverFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MoverFailures, EndsAtTheFailingFileAndKeepsEveryFile) {
    const FailureCase c = GetParam();
    Sandbox box;
    const QStringList list = c.setup(box);
    std::vector<bool> existed;
    for (const QString& path : list) existed.push_back(QFileInfo::exists(path));
    const QString base = join_path(box.root(), "Duplicates");

    try {
        move_files(list, base);
        FAIL() << "no failure for: " << c.what;
    } catch (const MoveError& e) {
        EXPECT_FALSE(e.reason.isEmpty());
        EXPECT_TRUE(QFileInfo(e.file).fileName().startsWith("bad")) << e.file.toStdString();
        EXPECT_EQ(e.moved_before.moved_count, c.moved_before);
        EXPECT_EQ(e.moved_before.actual_moved_files, list.mid(0, c.moved_before));
        const qsizetype at = list.indexOf(e.file);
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
                                      return QStringList{b.write_file("a.jpg", "a"),
                                                         b.path("bad.jpg"),
                                                         b.write_file("c.jpg", "c")};
                                  },
                                  1},
                      FailureCase{"a file named Duplicates",
                                  [](Sandbox& b) {
                                      b.write_file("Duplicates", "not a folder");
                                      return QStringList{b.write_file("x/bad.jpg", "x")};
                                  },
                                  0},
                      FailureCase{"a file named Images",
                                  [](Sandbox& b) {
                                      b.write_file("Duplicates/Images", "not a folder");
                                      return QStringList{b.write_file("x/song.mp3", "s"),
                                                         b.write_file("x/bad.jpg", "x"),
                                                         b.write_file("x/later.mp3", "l")};
                                  },
                                  1},
                      FailureCase{"a folder in the list",
                                  [](Sandbox& b) {
                                      b.write_file("bad.jpg/inside.jpg", "i");
                                      return QStringList{b.path("bad.jpg")};
                                  },
                                  0}));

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
    const QStringList after_first = tree(box.root());
    try {
        move_files(list, base);
        FAIL() << "second call succeeded";
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, list[0]);
        EXPECT_EQ(e.moved_before.moved_count, 0);
    }
    EXPECT_EQ(tree(box.root()), after_first);
}

TEST(MoverNoReplace, RenameRefusesEveryKindOfExistingName) {
    Sandbox box;
    const QString src = box.write_file("src.jpg", "source");
    const QString file = box.write_file("file.jpg", "existing");
    const QString dir = box.make_dir("dir.jpg");
    const QString link = box.path("link.jpg");
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(link).constData()), 0);

    for (const QString& taken : {file, dir, link}) {
        EXPECT_EQ(file_ops::rename_no_replace(src, taken).placement, file_ops::Placement::Taken)
            << taken.toStdString();
    }
    EXPECT_EQ(read_all(src), "source");
    EXPECT_EQ(read_all(file), "existing");
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    EXPECT_EQ(file_ops::rename_no_replace(src, box.path("free.jpg")).placement,
              file_ops::Placement::Done);
    EXPECT_EQ(read_all(box.path("free.jpg")), "source");
    EXPECT_FALSE(QFileInfo::exists(src));
}

// ---------------------------------------------------------------------------
// Another file system

bool same_device(const QString& a, const QString& b) {
    struct stat sa {
    }, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(MoverAcrossVolumes, CopiesWholeKeepsTheTimeAndRemovesTheSource) {
    QTemporaryDir shm("/dev/shm/sorvane-mover-XXXXXX");
    if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm";
    Sandbox box;
    if (same_device(shm.path(), box.root()))
        GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";

    const QString base = join_path(box.root(), "Duplicates");
    box.write_file("Duplicates/Images/a.jpg", "already here");
    QByteArray big(3 * (1 << 20) + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    const QString a = join_path(shm.path(), "a.jpg");
    const QString song = join_path(shm.path(), "song.flac");
    for (const auto& [path, content] : {std::pair{a, big}, std::pair{song, QByteArray("song")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);

    const MoveResult r = move_files({a, song}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList({a, song}));
    EXPECT_EQ(r.recovered_bytes, big.size() + 4);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(song));
    const QString moved = join_path(base, "Images/a_1.jpg");
    EXPECT_EQ(read_all(moved), big);
    EXPECT_EQ(read_all(join_path(base, "Images/a.jpg")), "already here");
    EXPECT_EQ(read_all(join_path(base, "Audio/song.flac")), "song");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(moved).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(tree(base), QStringList({"Audio/", "Audio/song.flac", "Images/", "Images/a.jpg",
                                       "Images/a_1.jpg"}));
}

TEST(MoverAcrossVolumes, AFullDiskLeavesTheSourceAndNoPartialCopy) {
    Sandbox box;
    const QString base = box.make_dir("small");
    const auto mount = Mount::small_tmpfs(base, "64k");
    if (!mount) GTEST_SKIP() << "cannot mount a small tmpfs here";

    const QString fits = box.write_file("in/fits.jpg", "x");
    const QString big = box.write_file("in/big.jpg", QByteArray(200 * 1024, 'b'));
    const QString after = box.write_file("in/after.jpg", "y");
    try {
        move_files({fits, big, after}, base);
        FAIL() << "a 200 KiB file fit into 64 KiB";
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, big);
        EXPECT_EQ(e.moved_before.actual_moved_files, QStringList{fits});
        EXPECT_TRUE(e.reason.contains(qt_error_string(ENOSPC))) << e.reason.toStdString();
    }
    EXPECT_EQ(read_all(big), QByteArray(200 * 1024, 'b'));
    EXPECT_EQ(read_all(after), "y");
    EXPECT_EQ(tree(base), QStringList({"Images/", "Images/fits.jpg"}));
}

// A read-only destination. Permission bits do not stop root, so the folder is
// made read-only by a read-only bind mount.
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
    if (c.images_exists)
        box.make_dir("scan/Duplicates/Images");
    else
        box.make_dir("scan/Duplicates");
    const QString source = c.source_inside_mount ? box.write_file("scan/Trip/a.jpg", "photo")
                                                 : box.write_file("elsewhere/a.jpg", "photo");
    const auto mount = Mount::read_only(c.source_inside_mount ? root : base);
    if (!mount) GTEST_SKIP() << "cannot make a read-only bind mount here";

    try {
        move_files({source}, base);
        FAIL() << "moved into a read-only folder: " << c.what;
    } catch (const MoveError& e) {
        EXPECT_EQ(e.file, source);
        EXPECT_TRUE(e.reason.contains(qt_error_string(EROFS))) << e.reason.toStdString();
    }
    EXPECT_EQ(read_all(source), "photo");
    EXPECT_EQ(tree(base), c.images_exists ? QStringList{"Images/"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, MoverReadOnly,
    ::testing::Values(ReadOnlyCase{"kind folder missing", false, false},
                      ReadOnlyCase{"kind folder present, source elsewhere", true, false},
                      ReadOnlyCase{"source and folder on one read-only mount", true, true}));

}  // namespace
}  // namespace sorvane
