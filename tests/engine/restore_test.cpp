// Putting moved files back: the record of moves beside the action log, and
// restore_moves reading it, on real folders.
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "picture_support.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace sorvane {
namespace {

using test::read_all;
using test::Sandbox;

// Every file under `root` with its content, for comparing a tree before and
// after.
QMap<QString, QByteArray> contents(const QString& root) {
    // Keys are paths relative to `root`, so two such maps are equal only when the same places hold
    // the same bytes; a moved or edited file shows as a difference.
    QMap<QString, QByteArray> out;
    for (const QString& file : test::file_tree(root))
        out.insert(file, read_all(QDir(root).filePath(file)));
    return out;
}

// A tree with nested folders and same-named copies of one song and one
// picture, scanned; the oldest copy of each is the one kept.
struct MovedTree {
    Sandbox box;
    ScanResult scan;
    QMap<QString, QByteArray> before;

    MovedTree() {
        // Three days back makes the Keep copies older than the ones written just now, and age
        // decides which copy stays.
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        for (const char* path : {"Keep/song.mp3", "Trip/song.mp3", "Backup/2024/06/song.mp3"})
            box.write_file(path, "the same tune");
        box.make_dir("Keep");
        EXPECT_TRUE(test::save_picture(test::photo_like_picture(96, 64), box.path("Keep/photo.png"),
                                       "PNG"));
        // QFile::copy makes no folders, so the target folder has to exist first.
        box.make_dir("Trip/Day 2");
        EXPECT_TRUE(QFile::copy(box.path("Keep/photo.png"), box.path("Trip/Day 2/photo.png")));
        // Ageing comes after the copy above: a platform whose copy carries the file time along
        // would otherwise make both photos equally old.
        for (const char* kept : {"Keep/song.mp3", "Keep/photo.png"}) {
            QFile f(box.path(kept));
            // Setting a file's time needs it open; ReadWrite opens it without cutting its content.
            EXPECT_TRUE(f.open(QIODevice::ReadWrite));
            EXPECT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        box.write_file("notes.txt", "not media");
        test::RecordingControl control;
        scan = run_cleaner(box.root(), 0, &control);
        // Two spare songs and one spare photo; the tests below count on these three.
        EXPECT_EQ(scan.duplicates.size(), 3);
        // Taken after the scan, which may have written its skipped-files log into the same folder.
        // That log is dropped from the map because now() leaves such logs out too, and the two
        // maps are compared whole.
        before = contents(box.root());
        before.remove(QFileInfo(*scan.skipped_log).fileName());
    }

    // The log folder is the box root, so the logs land among the files and now() has to filter
    // them by name. A null `stop` means the move cannot be interrupted.
    MoveActionOutcome move(const std::atomic<bool>* stop = nullptr) {
        return run_move_action(MoveAction::All, scan, box.root(), std::nullopt, stop);
    }

    // The tree as the user left it: without the logs the actions wrote.
    QMap<QString, QByteArray> now() const {
        // The prefix "log_" also covers the record of moves, which is named after its log. Files
        // still in Duplicates are kept in the map, so a move that was not undone makes it differ
        // from `before`.
        QMap<QString, QByteArray> out;
        const QMap<QString, QByteArray> all = contents(box.root());
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (!it.key().startsWith("log_") && !it.key().startsWith("skipped_files_log_"))
                out.insert(it.key(), it.value());
        return out;
    }
};

TEST(Restore, ARoundTripPutsEveryFileBackAndASecondOneChangesNothing) {
    MovedTree t;
    const MoveActionOutcome moved = t.move();
    // Fatal checks, since everything after them reads the log and the record of this move.
    ASSERT_EQ(moved.total_moved, 3);
    ASSERT_FALSE(moved.log_path.isEmpty());
    EXPECT_EQ(moved.record_path, move_record_path(moved.log_path));
    // The mover sorts by kind and drops the source folders, so the songs from Trip and
    // Backup/2024/06 meet in Audio and the second gets "_1". Restoring must therefore take the
    // original names from the record, not from the moved files.
    EXPECT_EQ(test::file_tree(t.scan.dup_folder),
              QStringList({"Audio/song.mp3", "Audio/song_1.mp3", "Images/photo.png"}));
    EXPECT_EQ(read_all(moved.record_path).count('\n'), 4);  // the folder, then three moves

    const RestoreOutcome back = restore_moves(moved.log_path);
    EXPECT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_TRUE(back.all_back());
    EXPECT_EQ(back.restored.size(), 3);
    EXPECT_EQ(t.now(), t.before);
    EXPECT_FALSE(QFileInfo::exists(t.scan.dup_folder));  // emptied, and removed
    ASSERT_FALSE(back.restore_log.isEmpty());
    EXPECT_TRUE(read_all(back.restore_log).startsWith("===== RESTORED (3) ====="));

    // The record outlives the first restore, so the same log can be given again. Files already at
    // their original path count as back: all_back() holds with nothing restored and already_back
    // at 3.
    const RestoreOutcome again = restore_moves(moved.log_path);
    EXPECT_TRUE(again.all_back());
    EXPECT_TRUE(again.restored.isEmpty());
    EXPECT_EQ(again.already_back, 3);
    EXPECT_EQ(t.now(), t.before);
}

TEST(Restore, AMoveStoppedPartWayIsPutBackFromItsRecord) {
    MovedTree t;
    // Stopped as the first file's line reaches the record: that file moved,
    // the others did not.
    std::atomic<bool> stop{false};
    test::FaultyFileSystem stopping;
    // The hook runs inside the move, at its first write through the replaced file system, so the
    // stop lands at the same point on every run without a second thread or any timing.
    stopping.before_write = [&] { stop = true; };
    MoveActionOutcome moved;
    {
        // Only the move runs on the replaced file system; the scope ends before restore_moves,
        // which works on the real one.
        const platform::ScopedFileSystem in_place(stopping);
        moved = t.move(&stop);
    }
    ASSERT_TRUE(moved.stopped);
    ASSERT_EQ(moved.total_moved, 1);

    const RestoreOutcome back = restore_moves(moved.log_path);
    EXPECT_TRUE(back.all_back());
    // The two files the move never reached have no line in the record and still stand at their
    // original paths, so one restored file is enough for all_back().
    EXPECT_EQ(back.restored.size(), 1);
    EXPECT_EQ(t.now(), t.before);
}

TEST(Restore, WhenTheRecordCannotBeWrittenTheMoveGoesOnAndWhatItHoldsGoesBack) {
    MovedTree t;
    test::FaultyFileSystem full;
    // Room for the record's first line and one file's line, then none.
    full.before_write = [&, writes = 0]() mutable {
        // The room is set afresh before each write, so earlier writes do not use it up: writes 1
        // and 2 find 1 MiB, and from write 3 on there is none.
        full.disk_room = ++writes <= 2 ? std::optional<qint64>(1 << 20) : std::optional<qint64>(0);
    };
    MoveActionOutcome moved;
    {
        const platform::ScopedFileSystem in_place(full);
        moved = t.move();
    }
    // A failing record is not a failed move: all three files still move, and the trouble is told
    // through record_error and the warning text.
    EXPECT_FALSE(moved.failure.has_value());
    EXPECT_EQ(moved.total_moved, 3);
    EXPECT_TRUE(moved.record_error.contains(test::NO_SPACE)) << moved.record_error.toStdString();
    EXPECT_TRUE(moved.warning_text.contains("The record of moves could not be written"))
        << moved.warning_text.toStdString();

    // Given the record's own path this time, where the other tests give the log's; restore_moves
    // takes either.
    const RestoreOutcome back = restore_moves(moved.record_path);
    // Three moved but one was recorded, so one goes back. The other two are unknown to the
    // restore: they are not counted as refused, and they stay in Duplicates.
    EXPECT_EQ(back.restored.size(), 1);
    EXPECT_TRUE(back.not_restored.isEmpty());
    EXPECT_EQ(test::file_tree(t.scan.dup_folder).size(), 2);
}

// What can make a recorded file stay where it is.
struct Refusal {
    const char* what;
    // Changes the tree or the record after the move; returns the original
    // path whose file must stay where the move put it.
    std::function<QString(MovedTree&, const QString& record)> spoil;
    const char* reason;  // contained in the refusal's reason
};

// Returns the changed text and leaves the file alone; rewrite() stores it. A `from` that does not
// occur changes nothing, and the case would then fail because all three files go back.
QByteArray record_with(const QString& record, const QByteArray& from, const QByteArray& to) {
    QByteArray text = read_all(record);
    text.replace(from, to);
    return text;
}

void rewrite(const QString& path, const QByteArray& text) {
    QFile f(path);
    // A failed ASSERT here returns from this helper only; the calling test carries on, already
    // marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(text), text.size());
}

// The JSON text of `path` as it stands in the record.
QByteArray json_text(const QString& path) {
    // Wraps the path in an array, since a document holds no bare string, then cuts the brackets:
    // C:\a becomes ["C:\\a"] and then "C:\\a". The quotes stay, so a longer path that merely
    // contains this one does not match.
    return QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

class RestoreRefuses : public ::testing::TestWithParam<Refusal> {};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

TEST_P(RestoreRefuses, AndLeavesTheFileWhereTheMovePutIt) {
    const Refusal c = GetParam();
    MovedTree t;
    const MoveActionOutcome moved = t.move();
    ASSERT_EQ(moved.total_moved, 3);
    const QString original = c.spoil(t, moved.record_path);
    // Taken after the spoiling, so the comparison below sees only what the restore did.
    const QMap<QString, QByteArray> spoiled = t.now();

    const RestoreOutcome back = restore_moves(moved.log_path);
    EXPECT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_FALSE(back.all_back());
    ASSERT_EQ(back.not_restored.size(), 1);
    EXPECT_TRUE(back.not_restored[0].reason.contains(c.reason))
        << back.not_restored[0].reason.toStdString();
    // One refused line does not hold up the others: the remaining two files still go back.
    EXPECT_EQ(back.restored.size(), 2);
    // The refused file, or what stands in its way, is as the test left it.
    const QString relative =
        QDir(t.box.root()).relativeFilePath(QDir::fromNativeSeparators(original));
    // value() gives an empty array for a path that is absent. Where the original place was vacant
    // this checks that nothing was put there; where a new file stands in the way, that its bytes
    // are untouched.
    EXPECT_EQ(t.now().value(relative), spoiled.value(relative));
    EXPECT_TRUE(QFileInfo::exists(back.restore_log));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRefuses,
    ::testing::Values(
        Refusal{"changed at its recorded place",
                [](MovedTree& tree, const QString&) {
                    const QString moved = join_path(tree.scan.dup_folder, "Images/photo.png");
                    QFile f(moved);
                    EXPECT_TRUE(f.open(QIODevice::Append));
                    // Six more bytes change the size as well as the content. The file closes when
                    // the lambda returns, before the restore looks at it.
                    f.write("edited");
                    return tree.box.path("Trip/Day 2/photo.png");
                },
                "changed since it was moved"},
        Refusal{"a new file at its original path",
                [](MovedTree& tree, const QString&) {
                    return tree.box.write_file("Trip/Day 2/photo.png", "a new photo, kept");
                },
                "something else is at its original path"},
        Refusal{"a line leading out of the scanned folder",
                [](MovedTree& tree, const QString& record) {
                    const QString original = tree.box.path("Trip/Day 2/photo.png");
                    // Resolved, this lies beside the scanned folder: Trip/.. is the root and the
                    // next .. its parent.
                    const QString out = tree.box.path("Trip/../../elsewhere/photo.jpg");
                    rewrite(record, record_with(record, json_text(original), json_text(out)));
                    return original;
                },
                "outside the scanned folder"},
        Refusal{"a line naming another folder",
                [](MovedTree& tree, const QString& record) {
                    const QString original = tree.box.path("Trip/Day 2/photo.png");
                    Sandbox elsewhere;
                    rewrite(record, record_with(record, json_text(original),
                                                json_text(elsewhere.path("photo.jpg"))));
                    return original;
                },
                "outside the scanned folder"},
        Refusal{"a line whose file is not in a review folder",
                [](MovedTree& tree, const QString& record) {
                    // A file of the user's, with the identity, size and time
                    // of the moved one: only the mover's places are taken.
                    // As the record names it: by the platform's separators.
                    const QString moved = tree.box.path("Duplicates/Images/photo.png");
                    const QString aside = tree.box.path("Albums/photo.png");
                    EXPECT_TRUE(QDir().mkpath(tree.box.path("Albums")));
                    // A rename keeps the content, size and file time, so the place is the only
                    // thing left to refuse the file for.
                    EXPECT_TRUE(QFile::rename(moved, aside));
                    rewrite(record, record_with(record, json_text(moved), json_text(aside)));
                    return tree.box.path("Trip/Day 2/photo.png");
                },
                "outside the review folders"},
        Refusal{"a damaged line",
                [](MovedTree& tree, const QString& record) {
                    const QString original = tree.box.path("Trip/Day 2/photo.png");
                    QByteArray text = read_all(record);
                    const qsizetype at = text.indexOf(json_text(original));
                    // Put in just before the path's opening quote, so this one line is no longer
                    // JSON while the lines around it stay readable.
                    text.insert(at, "\x01{broken");
                    rewrite(record, text);
                    return original;
                },
                "damaged"}));

TEST(Restore, ALogWithoutAUsableRecordTouchesNothing) {
    MovedTree t;
    const MoveActionOutcome moved = t.move();
    const QMap<QString, QByteArray> after_move = t.now();

    EXPECT_TRUE(restore_moves(t.box.path("log_missing.txt")).error.contains("no record"));
    // The old lines follow intact, but the first line is what marks the file as a record. When it
    // is wrong the whole file is refused, unlike a damaged line further down, which costs only its
    // own file.
    rewrite(moved.record_path, "not a record\n" + read_all(moved.record_path));
    const RestoreOutcome damaged = restore_moves(moved.log_path);
    EXPECT_TRUE(damaged.error.contains("is not a record of moves")) << damaged.error.toStdString();
    EXPECT_TRUE(damaged.restored.isEmpty());
    // A restore that is refused as a whole writes no log of its own either.
    EXPECT_TRUE(damaged.restore_log.isEmpty());
    EXPECT_EQ(t.now(), after_move);
}

}  // namespace
}  // namespace sorvane
