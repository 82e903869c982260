// The file acted on is the file that was read: a file replaced after the scan
// read it (by another of the same size and time), a file replaced while a
// move is under way, a folder swapped for a link during a move, and a file
// written to while it is read.
#include "file_helpers.h"
#include "picture_support.h"
#include "platform/file_system.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace sorvane {
namespace {

using test::read_all;
using test::Sandbox;

// Puts another file at `path`, with the same size and modification time as
// the one it replaces (to the millisecond), as a sync client or an editor
// saving through a new file does. The new file is another file of the volume.
void replace_with_lookalike(const QString& path, const QByteArray& content) {
    const QDateTime time = QFileInfo(path).lastModified();
    const QString beside = path + ".new";
    {
        QFile f(beside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(beside, path));
    ASSERT_EQ(QFileInfo(path).size(), content.size());
}

// Two copies of a song, the kept one older, scanned; `copy` is the duplicate.
struct TwoCopies {
    Sandbox box;
    QString kept;
    QString copy;
    ScanResult scan;

    TwoCopies() {
        kept = box.write_file("Keep/song.mp3", "the same tune");
        copy = box.write_file("Trip/song.mp3", "the same tune");
        QFile old(kept);
        EXPECT_TRUE(old.open(QIODevice::ReadWrite));
        EXPECT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-2),
                                    QFileDevice::FileModificationTime));
        old.close();
        test::RecordingControl control;
        scan = run_cleaner(box.root(), 0, &control);
        EXPECT_EQ(scan.duplicates, QStringList{copy});
    }
};

TEST(ActedFile, AFileReplacedByALookalikeSinceTheScanIsLeftInPlace) {
    for (const bool replace_kept : {false, true}) {
        SCOPED_TRACE(replace_kept ? "the kept file replaced" : "the duplicate replaced");
        TwoCopies t;
        const QString replaced = replace_kept ? t.kept : t.copy;
        replace_with_lookalike(replaced, "another tune!");

        const MoveActionOutcome moved =
            run_move_action(MoveAction::Duplicates, t.scan, t.box.root());
        EXPECT_EQ(moved.total_moved, 0);
        ASSERT_EQ(moved.left_in_place.size(), 1);
        EXPECT_EQ(moved.left_in_place[0].path, t.copy);
        EXPECT_EQ(moved.left_in_place[0].reason, replace_kept ? LEFT_KEPT_CHANGED : LEFT_CHANGED);
        EXPECT_EQ(read_all(replaced), "another tune!");
        EXPECT_TRUE(QFileInfo::exists(t.copy));

        test::RecordingControl sink;
        const SecureDeleteOutcome sent = run_secure_delete(t.scan, t.box.root(), sink);
        EXPECT_TRUE(sent.files.isEmpty());
        EXPECT_EQ(sent.left_in_place.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(t.copy));
    }
}

// Runs `before` once, just before the first rename of `path`, then lets the
// system's file system go on: a move paused at its worst moment.
class PausedRename : public platform::FileSystemWrapper {
public:
    PausedRename(QString path, std::function<void()> before)
        : path_(std::move(path)), before_(std::move(before)) {}

    Outcome<platform::Placement> rename_file(const platform::FolderChain& from, const QString& name,
                                             const FileIdentity& expected,
                                             const platform::FolderChain& to,
                                             const QString& new_name) override {
        if (before_ && join_path(from.path(), name) == path_) std::exchange(before_, nullptr)();
        return FileSystemWrapper::rename_file(from, name, expected, to, new_name);
    }

private:
    QString path_;
    std::function<void()> before_;
};

TEST(ActedFile, AFileReplacedWhileTheMoveRunsIsNeverMoved) {
    TwoCopies t;
    PausedRename paused(t.copy, [&] { replace_with_lookalike(t.copy, "another tune!"); });
    const platform::ScopedFileSystem in_place(paused);

    const MoveActionOutcome out = run_move_action(MoveAction::Duplicates, t.scan, t.box.root());

    EXPECT_EQ(out.total_moved, 0);
    ASSERT_EQ(out.left_in_place.size(), 1);
    EXPECT_EQ(out.left_in_place[0].reason, LEFT_CHANGED);
    EXPECT_EQ(read_all(t.copy), "another tune!");
    EXPECT_EQ(test::file_tree(t.scan.dup_folder), QStringList{});
    EXPECT_TRUE(out.log_path.isEmpty());
}

TEST(ActedFile, AFolderSwappedForALinkDuringTheMoveIsNotFollowed) {
    TwoCopies t;
    // The folder goes outside the scanned folder, and a link to it takes its
    // place: its files are the very files the scan read, but they no longer
    // lie in the scanned folder.
    Sandbox outside;
    const QString trip = t.box.path("Trip");
    const QString moved_away = outside.path("Trip");
    bool linked = false;
    PausedRename paused(t.copy, [&] {
        linked = QDir().rename(trip, moved_away) && test::make_folder_link(moved_away, trip);
    });
    const platform::ScopedFileSystem in_place(paused);

    const MoveActionOutcome out = run_move_action(MoveAction::Duplicates, t.scan, t.box.root());
    if (!linked)
        GTEST_SKIP() << "no links to folders here"
                     << (test::running_under_wine()
                             ? ": Wine 8 makes neither junctions nor links to folders"
                             : "");

    EXPECT_EQ(out.total_moved, 0);
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_EQ(out.failure->file, t.copy);
    EXPECT_TRUE(out.failure->reason.contains("is a link, not a folder"))
        << out.failure->reason.toStdString();
    EXPECT_EQ(read_all(join_path(moved_away, "song.mp3")), "the same tune");
    EXPECT_FALSE(QFileInfo::exists(join_path(t.scan.dup_folder, "Audio/song.mp3")));
}

// Shows every open file as written to since it was opened.
class WrittenWhileRead : public platform::FileSystemWrapper {
public:
    Outcome<platform::FileState> state_of_open(const QFile& file) override {
        Outcome<platform::FileState> state = FileSystemWrapper::state_of_open(file);
        if (state.ok()) state.value().mod_date += 1;
        return state;
    }
};

TEST(ActedFile, AFileWrittenToWhileItIsReadIsAnError) {
    Sandbox box;
    const QString picture = box.path("photo.png");
    ASSERT_TRUE(test::save_picture(test::photo_like_picture(64, 48), picture, "PNG"));
    const QString song = box.write_file("song.mp3", "a tune");
    WrittenWhileRead writing;
    const platform::ScopedFileSystem in_place(writing);

    for (const QString& path : {picture, song}) {
        const std::optional<FileOutcome> out = process_single_file_threaded(path);
        ASSERT_TRUE(out.has_value()) << path.toStdString();
        EXPECT_EQ(out->res_type, FileOutcome::Type::Error) << path.toStdString();
        EXPECT_EQ(out->message, "the file changed while it was read") << path.toStdString();
    }
}

TEST(ActedFile, TheStatsOfAReadFileAreThoseOfItsHandle) {
    Sandbox box;
    const QString song = box.write_file("song.mp3", "a tune");
    const std::optional<FileOutcome> out = process_single_file_threaded(song);
    ASSERT_TRUE(out.has_value());
    const std::optional<FileStats> now = measure_file(song);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(out->stats.size, 6);
    EXPECT_TRUE(out->stats.identity.known);
    EXPECT_TRUE(same_file(out->stats.identity, now->identity));
    EXPECT_DOUBLE_EQ(out->stats.mod_date, now->mod_date);
}

}  // namespace
}  // namespace sorvane
