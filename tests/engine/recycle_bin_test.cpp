// The recycle-bin hand-off, on a freedesktop.org trash kept in a temporary
// data folder so that no test touches a real trash.
#include "file_helpers.h"
#include "photo_tool_v16.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using test::read_all;
using test::Sandbox;

class RecycleBin : public ::testing::Test {
protected:
    QString trash() const { return trash_home_.trash(); }

    struct TrashEntry {
        QString original;  // from the .trashinfo
        QString stored;    // the file in Trash/files
    };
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
            out.append({original, trash() + "/files/" + name});
        }
        return out;
    }

private:
    test::TemporaryTrash trash_home_;
};

TEST_F(RecycleBin, EachFileArrivesWithItsTrashInfoAndCanBeRestored) {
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
    const QString messy = box.root() + "//Deep/./x/../b.mp4";
    content.insert(box.path("Deep/b.mp4"), "video");

    testing::internal::CaptureStdout();
    const auto failures = stage_for_deletion(files + QStringList{messy}, box.root());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(failures.empty());

    const QList<TrashEntry> entries = trash_entries();
    ASSERT_EQ(entries.size(), content.size());
    for (const TrashEntry& e : entries) {
        ASSERT_TRUE(content.contains(e.original)) << e.original.toStdString();
        EXPECT_FALSE(QFileInfo::exists(e.original));
        EXPECT_EQ(read_all(e.stored), content.value(e.original));
        // Restoring is a rename back to the recorded place.
        ASSERT_TRUE(QFile::rename(e.stored, e.original)) << e.original.toStdString();
        EXPECT_EQ(read_all(e.original), content.value(e.original));
    }
}

TEST_F(RecycleBin, FilesThatCannotBeSentAreReportedAndTheRestStillGo) {
    Sandbox box;
    const QString kept = box.write_file("Trip/kept.jpg", "kept");
    const QString gone = box.write_file("Trip/gone.jpg", "gone");
    const QString missing = box.path("Trip/never.jpg");
    const QString messy_missing = box.root() + "//Trip/./sub/../never2.jpg";

    testing::internal::CaptureStdout();
    const auto failures = stage_for_deletion({missing, gone, gone, messy_missing}, box.root());
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].path, missing);
    EXPECT_EQ(failures[1].path, gone);
    EXPECT_EQ(failures[2].path, messy_missing);
    QString expected;
    for (const DeletionFailure& f : failures) {
        EXPECT_FALSE(f.reason.isEmpty());
        expected += QStringLiteral("Error deleting %1: %2\n").arg(f.path, f.reason);
    }
    EXPECT_EQ(QString::fromStdString(out), expected);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_EQ(read_all(kept), "kept");
    EXPECT_EQ(trash_entries().size(), 1);
}

TEST_F(RecycleBin, EmptyListTouchesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(stage_for_deletion({}, "").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(trash_entries().isEmpty());
}

TEST_F(RecycleBin, NoUsableTrashFailsBeforeTouchingAnyFile) {
    Sandbox box;
    const QString photo = box.write_file("Trip/a.jpg", "photo");
    // The data folder is a file, so no trash can be made in it.
    const QString blocker = box.write_file("not-a-folder", "x");
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

    testing::internal::CaptureStdout();
    EXPECT_THROW(stage_for_deletion({photo}, box.root()), RecycleBinUnavailable);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_all(photo), "photo");
    EXPECT_EQ(read_all(blocker), "x");
}

}  // namespace
}  // namespace sorvane
