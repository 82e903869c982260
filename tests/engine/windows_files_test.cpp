// What Windows' file system does differently, on real folders: names in any
// script, paths past 260 characters, folders that ignore case, files held
// open without sharing, and the action log in the system's code page.
#include "file_helpers.h"
#include "picture_support.h"
#include "qt_printers.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <memory>

namespace sorvane {
namespace {

#ifdef Q_OS_WIN

using test::read_all;
using test::Sandbox;

// A scan of `folder` at the Balanced level that must complete.
ScanResult completed_scan(const QString& folder) {
    ScanResult r = run_cleaner(folder, 2, nullptr);
    EXPECT_FALSE(r.aborted || r.empty);
    return r;
}

// Writes a photo and an exact copy of it, and a song and a copy of it, under
// `box` at the relative paths given; the first of each pair is the older.
struct Pairs {
    QString photo, photo_copy, song, song_copy;
};
Pairs write_pairs(Sandbox& box, const QString& photo, const QString& photo_copy,
                  const QString& song, const QString& song_copy) {
    const QByteArray jpeg = test::encode_picture(test::photo_like_picture(320, 240, 7), "jpg", 90);
    const QByteArray tune(4096, 't');
    Pairs p{box.write_file(photo, jpeg), box.write_file(photo_copy, jpeg),
            box.write_file(song, tune), box.write_file(song_copy, tune)};
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    for (const QString& first : {p.photo, p.song}) {
        QFile f(first);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    return p;
}

// Scans, moves everything found and reads the log: every name must come
// through walk, fingerprints, move and log exactly.
void scan_move_and_log(Sandbox& box, const QString& folder, const Pairs& p) {
    const ScanResult r = completed_scan(folder);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    EXPECT_EQ(r.inventory.images.size(), 2);
    EXPECT_EQ(r.inventory.audio.size(), 2);
    ASSERT_EQ(r.duplicates.size(), 2);
    EXPECT_TRUE(r.duplicates.contains(p.photo_copy)) << r.duplicates.join(' ').toStdString();
    EXPECT_TRUE(r.duplicates.contains(p.song_copy)) << r.duplicates.join(' ').toStdString();

    const MoveActionOutcome out = run_move_action(MoveAction::All, r, folder);
    ASSERT_FALSE(out.failure) << out.failure->reason.toStdString();
    EXPECT_EQ(out.total_moved, 2);
    EXPECT_TRUE(QFileInfo::exists(p.photo));
    EXPECT_TRUE(QFileInfo::exists(p.song));
    EXPECT_FALSE(QFileInfo::exists(p.photo_copy));
    EXPECT_FALSE(QFileInfo::exists(p.song_copy));
    const QString moved_photo =
        join_path(join_path(r.dup_folder, "Images"), QFileInfo(p.photo_copy).fileName());
    const QString moved_song =
        join_path(join_path(r.dup_folder, "Audio"), QFileInfo(p.song_copy).fileName());
    EXPECT_EQ(read_all(moved_photo), read_all(p.photo));
    EXPECT_EQ(read_all(moved_song), read_all(p.song));

    ASSERT_FALSE(out.log_path.isEmpty()) << out.log_error.toStdString();
    // Names outside the code page make the whole log UTF-8.
    const QString log = QString::fromUtf8(read_all(out.log_path));
    for (const QString& path : {p.photo, p.photo_copy, p.song, p.song_copy})
        EXPECT_TRUE(log.contains("\r\n" + path + "\r\n") || log.contains("- " + path + "\r\n"))
            << path.toStdString() << "\n"
            << log.toStdString();
    Q_UNUSED(box);
}

TEST(WindowsNames, EveryScriptIsWalkedFingerprintedMovedAndLoggedExactly) {
    Sandbox box;
    const Pairs p = write_pairs(box, QString::fromUtf8("Фото/Отпуск Ελλάδα.jpg"),
                                QString::fromUtf8("写真/旅行 \xF0\x9F\x8C\x8A.jpg"),
                                QString::fromUtf8("Музыка/песня.mp3"),
                                QString::fromUtf8("音楽/歌 \xF0\x9F\x8E\xB5.mp3"));
    scan_move_and_log(box, box.root(), p);
}

TEST(WindowsNames, PathsPastTwoHundredSixtyCharactersAreScannedMovedAndLogged) {
    Sandbox box;
    // Each folder name 60 characters: the files lie about 350 deep, and the
    // review folders and the log beneath the same long folder.
    const QString deep = QStringList(5, QString(60, QLatin1Char('d'))).join('/');
    const Pairs p = write_pairs(box, deep + "/a/photo.jpg", deep + "/b/photo.jpg",
                                deep + "/a/song.mp3", deep + "/b/song.mp3");
    const QString folder = box.path(deep);
    ASSERT_GT(p.photo_copy.size(), 300);
    ASSERT_TRUE(QFileInfo::exists(p.photo_copy));
    scan_move_and_log(box, folder, p);
}

// Two names that differ only in case are one name to Windows: both files
// arrive, the second under a new name, and nothing is replaced.
TEST(WindowsNames, NamesThatDifferOnlyInCaseBothArrive) {
    Sandbox box;
    const QString upper = box.write_file("a/IMG_1.JPG", "upper");
    const QString lower = box.write_file("b/img_1.jpg", "lower");
    const QString base = box.path("For Review");

    const MoveResult r = move_files({upper, lower}, base);

    EXPECT_EQ(r.actual_moved_files, QStringList({upper, lower}));
    const QString images = join_path(base, "Images");
    QStringList names = QDir(images).entryList(QDir::Files);
    names.sort(Qt::CaseInsensitive);
    ASSERT_EQ(names, QStringList({"IMG_1.JPG", "img_1_1.jpg"}));
    EXPECT_EQ(read_all(join_path(images, "IMG_1.JPG")), "upper");
    EXPECT_EQ(read_all(join_path(images, "img_1_1.jpg")), "lower");
}

// A review folder is the same folder whatever the case of its name: the
// walk never enters it, so moved files are never scanned again.
TEST(WindowsNames, ReviewFoldersArePrunedWhateverTheCaseOfTheirNames) {
    Sandbox box;
    for (const char* name :
         {"duplicates/Images/a.jpg", "FOR REVIEW/Audio/b.mp3", "deleted files/c.mp4", "kept/d.jpg"})
        box.write_file(QString::fromLatin1(name), "x");
    const Inventory inv = scan_files(box.root());
    EXPECT_EQ(inv.images, QStringList{box.path("kept/d.jpg")});
    EXPECT_TRUE(inv.videos.isEmpty() && inv.audio.isEmpty() && inv.others.isEmpty());
}

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Held = std::unique_ptr<void, HandleCloser>;

// Opens `path` as another program would that shares it with no one.
Held hold_without_sharing(const QString& path) {
    const std::wstring p = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path.toStdString();
    return Held(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

TEST(WindowsSharing, AFileHeldWithoutSharingIsAnErrorLineAndAFailedMoveAndStays) {
    Sandbox box;
    const QByteArray jpeg = test::encode_picture(test::photo_like_picture(320, 240, 3), "jpg", 90);
    const QString photo = box.write_file("held.jpg", jpeg);
    const QString free = box.write_file("free.jpg", jpeg);
    const QString song = box.write_file("held.mp3", QByteArray(2048, 's'));
    const QString sharing_violation = qt_error_string(ERROR_SHARING_VIOLATION);
    {
        const Held held_photo = hold_without_sharing(photo);
        const Held held_song = hold_without_sharing(song);
        ASSERT_TRUE(held_photo && held_song);

        const ScanResult r = run_cleaner(box.root(), 2, nullptr);
        // The picture is an error line with the system's reason; the song,
        // whose beginning cannot be read, drops out without one.
        EXPECT_EQ(r.errors, QStringList{"[ERROR] " + photo + ": " + sharing_violation});
        EXPECT_TRUE(r.duplicates.isEmpty());

        try {
            move_files({free, photo}, box.path("Duplicates"));
            FAIL() << "moved a file that another program holds";
        } catch (const MoveError& e) {
            EXPECT_EQ(e.file, photo);
            EXPECT_TRUE(e.reason.contains(sharing_violation)) << e.reason.toStdString();
            EXPECT_EQ(e.moved_before.actual_moved_files, QStringList{free});
        }
    }
    EXPECT_EQ(read_all(photo), jpeg);
    EXPECT_EQ(read_all(song), QByteArray(2048, 's'));
}

// The action log is in the system's ANSI code page with CR LF, and wholly
// UTF-8 when a path lies outside that code page. CI runs this under two code
// pages.
TEST(WindowsActionLog, SystemCodePageOrUtf8WithCrLf) {
    struct CodePage {
        UINT number;
        const char* inside;       // a name the code page holds (UTF-8 here)
        QByteArray inside_bytes;  // and its bytes in that code page
        const char* outside;      // a name it cannot hold
    };
    const CodePage pages[] = {
        {1252, "café.jpg", QByteArray("caf\xe9.jpg"), "Фото.jpg"},
        {1251, "Фото.jpg", QByteArray("\xd4\xee\xf2\xee.jpg"), "café.jpg"},
    };
    const UINT acp = GetACP();
    // The CI run names the code page it set up, so that a locale Wine did
    // not take shows here instead of passing under the wrong page.
    const QByteArray expected = qgetenv("SORVANE_TEST_CODE_PAGE");
    if (!expected.isEmpty()) {
        ASSERT_EQ(acp, expected.toUInt());
    }
    const CodePage* page = nullptr;
    for (const CodePage& p : pages)
        if (p.number == acp) page = &p;
    if (!page) GTEST_SKIP() << "the system code page is " << acp << ", not 1252 or 1251";

    Sandbox box;
    const auto log_of = [&](const QString& name, const QString& log_name) {
        DuplicateGroupTable groups;
        const QString kept = "C:\\Photos\\kept.jpg";
        groups.insert(kept, {kept, {"C:\\Photos\\" + name}});
        const QString log = box.path(log_name);
        write_logs(groups, {}, {}, log);
        return read_all(log);
    };
    const QByteArray in_page = log_of(QString::fromUtf8(page->inside), "in.txt");
    EXPECT_EQ(in_page,
              "===== DUPLICATE GROUPS =====\r\n\r\n--- GROUP 1 ---\r\nKept:\r\n"
              "C:\\Photos\\kept.jpg\r\nMoved:\r\n- C:\\Photos\\" +
                  page->inside_bytes + "\r\n\r\n\r\n===== REVIEW GROUPS =====\r\n\r\n");
    const QByteArray outside = log_of(QString::fromUtf8(page->outside), "out.txt");
    EXPECT_TRUE(outside.contains("- C:\\Photos\\" + QByteArray(page->outside) + "\r\n"))
        << outside.toStdString();
    EXPECT_FALSE(outside.contains("\n\n") || outside.contains("\r\r"));
}

#endif  // Q_OS_WIN

}  // namespace
}  // namespace sorvane
