// The recycle-bin hand-off. On the free desktops, on a freedesktop.org trash
// kept in a temporary data folder so that no test touches a real trash. On
// Windows, on the system's own bin: a test looks only at what came from its
// own sandbox, and takes it out again.
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "platform/file_system.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace sorvane {
namespace {

using test::read_all;
using test::RecordingSink;
using test::Sandbox;

constexpr const char* kWineHasNoBin = "Wine does not implement IFileOperation";

class RecycleBin : public ::testing::Test {
protected:
    struct TrashEntry {
        QString original;  // where the file was, as the sandbox spells it
        QString stored;    // the file in the bin
        QString record;    // what the bin keeps about it
    };

#ifdef Q_OS_WIN
    // The bin's entries for files that were under `box`, each original spelt
    // as box.path() spells it.
    QList<TrashEntry> trash_entries(const Sandbox& box) const {
        const QString root = box.root();
        QList<TrashEntry> out;
        for (const test::BinEntry& e : test::windows_bin_entries(root))
            out.append({box.path(e.original.mid(root.size() + 1)), e.stored, e.record});
        return out;
    }
#else
    QString trash() const { return trash_home_.trash(); }

    // Every entry of the test's own trash: its .trashinfo holds the
    // original path, percent-encoded.
    QList<TrashEntry> trash_entries(const Sandbox&) const { return trash_entries(); }
    QList<TrashEntry> trash_entries() const {
        QList<TrashEntry> out;
        QDirIterator it(trash() + "/info", {"*.trashinfo"}, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString info = it.next();
            QFile f(info);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QList<QByteArray> info_lines = f.readAll().split('\n');
            EXPECT_EQ(info_lines.value(0), "[Trash Info]");
            QString original;
            for (const QByteArray& l : info_lines)
                if (l.startsWith("Path=")) original = QUrl::fromPercentEncoding(l.mid(5));
            QString name = QFileInfo(info).fileName();
            name.chop(QStringLiteral(".trashinfo").size());
            out.append({original, trash() + "/files/" + name, info});
        }
        return out;
    }
#endif

    // Restoring is a rename back to the recorded place; the record goes.
    static bool restore(const TrashEntry& e) {
        return QFile::rename(e.stored, e.original) && QFile::remove(e.record);
    }
    // Takes an entry out of the bin for good (a bin of the test's own keeps
    // no record).
    static void discard(const TrashEntry& e) {
        QFile::remove(e.stored);
        if (!e.record.isEmpty()) QFile::remove(e.record);
    }

#ifndef Q_OS_WIN
private:
    test::TemporaryTrash trash_home_;
#endif
};

TEST_F(RecycleBin, EachFileArrivesWithItsRestorePathAndCanBeRestored) {
    if (test::running_under_wine()) GTEST_SKIP() << kWineHasNoBin;
    Sandbox box;
    const QStringList files = {
        box.write_file("Trip/a.jpg", "trip a"),
        box.write_file("Backup/a.jpg", "backup a"),
        box.write_file("Trip/name with spaces.png", "spaces"),
        box.write_file("Trip/Ünï 写真.mp3", "unicode"),
        box.write_file("Trip/.hidden.jpg", "hidden"),
    };
    QHash<QString, QByteArray> content;
    for (const QString& f : files) content.insert(f, read_all(f));
    // A path as a scan might give it: doubled separators, "." and "..".
    box.write_file("Deep/b.mp4", "video");
    box.make_dir("Deep/x");
    const QString messy = box.root() + "//Deep/./x/../b.mp4";
    content.insert(box.path("Deep/b.mp4"), "video");

    RecordingSink diagnostics;
    const auto failures = stage_for_deletion(files + QStringList{messy}, box.root(), diagnostics);
    EXPECT_EQ(diagnostics.lines, QStringList());
    EXPECT_TRUE(failures.empty());

    const QList<TrashEntry> entries = trash_entries(box);
    ASSERT_EQ(entries.size(), content.size());
    for (const TrashEntry& e : entries) {
        ASSERT_TRUE(content.contains(e.original)) << e.original.toStdString();
        EXPECT_FALSE(QFileInfo::exists(e.original));
        EXPECT_EQ(read_all(e.stored), content.value(e.original));
        ASSERT_TRUE(restore(e)) << e.original.toStdString();
        EXPECT_EQ(read_all(e.original), content.value(e.original));
    }
    EXPECT_TRUE(trash_entries(box).isEmpty());
}

#ifndef Q_OS_WIN
// The freedesktop.org trash's own rules.

// The restore path is written percent-encoded, so that a name holding a
// percent sign or a blank comes back as it was, not as what its escapes spell.
TEST_F(RecycleBin, RestorePathIsPercentEncodedAndDecodesToTheOriginal) {
    Sandbox box;
    QStringList files;
    for (const char* name : {"a%41 b.jpg", "100% sure.png", "%%20.mp3", "plain.jpg"})
        files << box.write_file(QStringLiteral("Trip %1/").arg(files.size()) + name, name);

    RecordingSink diagnostics;
    EXPECT_TRUE(stage_for_deletion(files, box.root(), diagnostics).empty());
    EXPECT_EQ(diagnostics.lines, QStringList());

    QStringList originals;
    QDirIterator it(trash() + "/info", {"*.trashinfo"}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        for (const QByteArray& l : f.readAll().split('\n')) {
            if (!l.startsWith("Path=")) continue;
            const QByteArray raw = l.mid(5);
            EXPECT_FALSE(raw.contains(' ')) << raw.toStdString();
            for (qsizetype i = raw.indexOf('%'); i >= 0; i = raw.indexOf('%', i + 1)) {
                bool hex = false;
                raw.mid(i + 1, 2).toInt(&hex, 16);
                EXPECT_TRUE(hex && i + 2 < raw.size()) << raw.toStdString();
            }
            originals << QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
        }
    }
    originals.sort();
    QStringList expected = files;
    expected.sort();
    EXPECT_EQ(originals, expected);
    for (const QString& f : files) EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_EQ(trash_entries().size(), files.size());
    for (const TrashEntry& e : trash_entries())
        EXPECT_EQ(read_all(e.stored), QFileInfo(e.original).fileName().toUtf8());
}

// A ".." after a symbolic link leads to the folder above the link's target,
// as the system resolves it, not back to the folder holding the link, as the
// text reads: the file there is the one that goes, and the file that the text
// alone would name stays.
TEST_F(RecycleBin, ParentStepThroughALinkSendsTheFileTheSystemNames) {
    const struct {
        const char* name;
        QString (*path)(const Sandbox&);
        const char* goes;  // relative to the sandbox
    } rows[] = {
        // album/link is ../real, so album/link/.. is the sandbox folder itself.
        {"link/../x.jpg", [](const Sandbox& b) { return b.path("album/link/../x.jpg"); }, "x.jpg"},
        {"link/./../x.jpg", [](const Sandbox& b) { return b.path("album/link/./../x.jpg"); },
         "x.jpg"},
        {"a plain parent step", [](const Sandbox& b) { return b.path("album/sub/../x.jpg"); },
         "album/x.jpg"},
        {"no step at all", [](const Sandbox& b) { return b.path("album//x.jpg"); }, "album/x.jpg"},
        {"the link itself", [](const Sandbox& b) { return b.path("album/../album/file-link.jpg"); },
         "album/file-link.jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TemporaryTrash fresh;  // an empty trash for each row
        Sandbox box;
        box.write_file("real/x.jpg", "real x");
        box.write_file("album/x.jpg", "album x");
        box.write_file("x.jpg", "top x");
        box.make_dir("album/sub");
        ASSERT_TRUE(QFile::link("../real", box.path("album/link")));
        ASSERT_TRUE(QFile::link("x.jpg", box.path("album/file-link.jpg")));
        const QStringList before = test::file_tree(box.root());
        const QHash<QString, QByteArray> read_all_before = {
            {"x.jpg", "top x"}, {"album/x.jpg", "album x"}, {"real/x.jpg", "real x"}};

        RecordingSink diagnostics;
        const auto failures = stage_for_deletion({row.path(box)}, box.root(), diagnostics);
        EXPECT_EQ(diagnostics.lines, QStringList());
        EXPECT_TRUE(failures.empty());

        QStringList expected = before;
        expected.removeAll(row.goes);
        EXPECT_EQ(test::file_tree(box.root()), expected);
        const QList<TrashEntry> entries = trash_entries();
        ASSERT_EQ(entries.size(), 1);
        // The same folder, however the path to it is spelt.
        const auto folder_of = [](const QString& p) {
            return QFileInfo(QFileInfo(p).path()).canonicalFilePath();
        };
        EXPECT_EQ(folder_of(entries[0].original), folder_of(box.path(row.goes)));
        EXPECT_EQ(QFileInfo(entries[0].original).fileName(), QFileInfo(row.goes).fileName());
        const QFileInfo stored(entries[0].stored);
        if (QString(row.goes).endsWith("file-link.jpg")) {
            EXPECT_TRUE(stored.isSymLink());  // the link went, not its target
        } else {
            EXPECT_EQ(read_all(entries[0].stored), read_all_before.value(row.goes));
        }
    }
}
#endif

// What the hand-off reports, and that it goes on past a failure. Under
// Wine, whose shell sends no file to its bin, the bin is one of the test's
// own behind the file system's seam.
TEST_F(RecycleBin, FilesThatCannotBeSentAreReportedAndTheRestStillGo) {
    QTemporaryDir stand_in_folder;
    test::StandInBin stand_in(stand_in_folder.path());
    std::optional<platform::ScopedFileSystem> in_place;
    if (test::running_under_wine()) in_place.emplace(stand_in);
    Sandbox box;
    const QString kept = box.write_file("Trip/kept.jpg", "kept");
    const QString gone = box.write_file("Trip/gone.jpg", "gone");
    const QString missing = box.path("Trip/never.jpg");
    const QString messy_missing = box.root() + "//Trip/./sub/../never2.jpg";

    RecordingSink diagnostics;
    const auto failures =
        stage_for_deletion({missing, gone, gone, messy_missing}, box.root(), diagnostics);

    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].path, missing);
    EXPECT_EQ(failures[1].path, gone);
    EXPECT_EQ(failures[2].path, messy_missing);
    QStringList expected;
    for (const DeletionFailure& f : failures) {
        EXPECT_FALSE(f.reason.isEmpty());
        expected += QStringLiteral("Error deleting %1: %2").arg(f.path, f.reason);
    }
    EXPECT_EQ(diagnostics.lines, expected);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(read_all(kept), "kept");
    QList<TrashEntry> entries = trash_entries(box);
    for (const test::StandInBin::Entry& e : stand_in.entries)
        entries.append({e.original, e.stored, {}});
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].original, gone);
    EXPECT_EQ(read_all(entries[0].stored), "gone");
    for (const TrashEntry& e : entries) discard(e);
}

#ifdef Q_OS_WIN
// A file that the recycle bin cannot take stays where it is, whole, and is
// reported: it is never erased instead. Under Wine no file can be recycled.
// On Windows a network path has no recycle bin, so the file is named through
// its drive's administrative share, where the shell, left to itself, would
// erase it for good.
TEST_F(RecycleBin, AFileTheBinCannotTakeStaysInPlaceAndIsReported) {
    Sandbox box;
    const QString photo = box.write_file("Trip/a.jpg", "photo");
    QString path = photo;
    if (!test::running_under_wine()) {
        path = QStringLiteral("//localhost/%1$%2").arg(photo.left(1), photo.mid(2));
        if (!QFileInfo::exists(path))
            GTEST_SKIP() << "the sandbox cannot be reached as " << path.toStdString();
    }

    RecordingSink diagnostics;
    const auto failures = stage_for_deletion({path}, box.root(), diagnostics);

    EXPECT_EQ(read_all(photo), "photo");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path);
    EXPECT_FALSE(failures[0].reason.isEmpty());
    EXPECT_EQ(diagnostics.lines,
              QStringList{QStringLiteral("Error deleting %1: %2").arg(path, failures[0].reason)});
    EXPECT_TRUE(trash_entries(box).isEmpty());
}
#endif

TEST_F(RecycleBin, EmptyListTouchesNothing) {
    Sandbox box;
    const QString photo = box.write_file("Trip/a.jpg", "photo");
    RecordingSink diagnostics;
    EXPECT_TRUE(stage_for_deletion({}, box.root(), diagnostics).empty());
    EXPECT_EQ(diagnostics.lines, QStringList());
    EXPECT_EQ(read_all(photo), "photo");
    EXPECT_TRUE(trash_entries(box).isEmpty());
}

#ifndef Q_OS_WIN
// A freedesktop.org trash must exist, or be made, before any file goes;
// Windows' bin is always there.
TEST_F(RecycleBin, NoUsableTrashFailsBeforeTouchingAnyFile) {
    Sandbox box;
    const QString photo = box.write_file("Trip/a.jpg", "photo");
    // A file stands where the trash folder belongs, so no trash can be made.
    const QString blocker = trash();
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }

    RecordingSink diagnostics;
    EXPECT_THROW(stage_for_deletion({photo}, box.root(), diagnostics), RecycleBinUnavailable);
    EXPECT_EQ(diagnostics.lines, QStringList());
    EXPECT_EQ(read_all(photo), "photo");
    EXPECT_EQ(read_all(blocker), "x");
}
#endif

}  // namespace
}  // namespace sorvane
