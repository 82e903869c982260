/*
 * Checks how media files become fingerprints: the content digest of one file, the stage that
 * builds the caches for a whole list, and the pool that hands back results as tasks end. The
 * stage's tests write real files into a sandbox, run build_cache on their paths and check the
 * caches and error lines it returns, along with the progress events that a recording control
 * gathered. The pool's tests use no files: semaphores hold tasks back, so the test and not the
 * timing decides which may finish. Those semaphores and counters are declared before the pool,
 * because its tasks refer to them until it is gone.
 */
#include "kept_pictures.h"
#include "picture_support.h"
#include "reading/completion_pool.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace sorvane {
namespace {

using test::RecordingControl;

// Paths are cache keys and parts of error lines here, compared as exact strings, so they take the
// platform's separators before they are handed in.
QString native(const QString& path) { return QDir::toNativeSeparators(path); }

TEST(ContentDigest, OnlyTheFirstTenMebibytesCount) {
    test::Sandbox box;
    // 10 * 1024 * 1024 bytes. The tails of a and b differ from their very first byte, so equal
    // digests show that nothing past this length is read into them.
    QByteArray head(10485760, 'a');
    const QString a = box.write_file("a.mp4", head + "tail one");
    const QString b = box.write_file("b.mp4", head + "another, longer tail");
    // 10485759 + 1 bytes, exactly the counted length, with only the last one changed: the digest
    // must still see that byte.
    const QString c = box.write_file("c.mp4", head.left(10485759) + "b");
    const QString e1 = box.write_file("e1.mp3");
    const QString e2 = box.write_file("e2.wav");
    EXPECT_EQ(get_file_hash(a), get_file_hash(b));
    EXPECT_NE(get_file_hash(a), get_file_hash(c));
    ASSERT_TRUE(get_file_hash(e1));
    // The MD5 of no bytes: an empty file has a digest, unlike a missing file or a folder, and
    // shares it with other empty files whatever their extension.
    EXPECT_EQ(get_file_hash(e1)->to_hex(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(get_file_hash(e1), get_file_hash(e2));
    EXPECT_FALSE(get_file_hash(box.path("missing.mp4")));
    EXPECT_FALSE(get_file_hash(box.make_dir("folder.mp4")));
}

TEST(BuildCache, NoFilesNoTaskNoEvent) {
    RecordingControl control;
    const CacheResult r = build_cache({}, &control);
    EXPECT_TRUE(r.valid_files.isEmpty() && r.phash_cache.isEmpty() && r.dhash_cache.isEmpty() &&
                r.stats_cache.isEmpty() && r.errors.isEmpty());
    EXPECT_TRUE(control.events.empty());
}

TEST(BuildCache, MixedFolderFingerprintsTheReadableAndReportsTheRest) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(1000, 750, 4);
    QStringList files;
    const QString jpg = native(box.path("photo.jpg"));
    ASSERT_TRUE(test::save_picture(photo, jpg, "jpg", 90));
    const QString png = native(box.path("sub/photo.png"));
    // The folder must exist before the picture is saved into it; the path above is only text.
    box.make_dir("sub");
    ASSERT_TRUE(test::save_picture(photo, png, "png"));
    const QString damaged = native(box.write_file("damaged.jpg", "not a jpeg at all"));
    const QString empty = native(box.write_file("empty.png"));
    const QString video = native(box.write_file("clip.mp4", QByteArray(5000, 'v')));
    const QString audio = native(box.write_file("song.mp3", QByteArray(3000, 's')));
    const QString gone = native(box.path("vanished.wav"));
    const QImage small = photo.scaled(300, 225);
    const QString raw = native(box.write_file("camera.raw", test::dng_of(small)));
    files << jpg << png << damaged << empty << video << audio << gone << raw;
    // Left out are the damaged and the empty picture, which give error lines, and the vanished
    // file.
    QSet<QString> readable{jpg, png, video, audio, raw};
    // `small` as HEIC, kept as a file: not every build can write HEIC.
    const QByteArray phone = test::kept_picture("heic/photo_1000x750_4_scaled_300x225.heic");
    ASSERT_FALSE(phone.isEmpty());
    const QString heic = native(box.write_file("phone.heic", phone));
    files << heic;
    readable << heic;

    RecordingControl control;
    const CacheResult r = build_cache(files, &control);

    // One event per file, counting up, the total always the number handed in.
    const int total = static_cast<int>(files.size());
    ASSERT_EQ(control.events.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        EXPECT_EQ(control.events[static_cast<std::size_t>(i)],
                  (ProgressEvent{i + 1, total, -1, -1}));

    // Compared as a set, so the test does not depend on the order in which files were finished.
    EXPECT_EQ(QSet<QString>(r.valid_files.begin(), r.valid_files.end()), readable);
    EXPECT_EQ(r.phash_cache.size(), readable.size());
    EXPECT_EQ(r.dhash_cache.size(), readable.size());
    EXPECT_EQ(r.stats_cache.size(), readable.size());
    // With the equal sizes above, this makes the keys of both caches exactly the readable files.
    for (const QString& p : r.valid_files)
        EXPECT_TRUE(r.phash_cache.contains(p) && r.stats_cache.contains(p));

    // Nine files, six readable, two errors: the vanished one gets neither a cache entry nor an
    // error line, yet its event is counted.
    ASSERT_EQ(r.errors.size(), 2);
    for (const QString& bad : {damaged, empty}) {
        const QString prefix = "[ERROR] " + bad + ": ";
        EXPECT_TRUE(r.errors.filter(prefix).size() == 1) << prefix.toStdString();
    }
    // The first ": " ends the path, so text must follow it. "[ERROR] x: y" has 12 characters and
    // the separator at 9, and 12 > 11 holds; without the "y" it would be 11 > 11 and fail.
    for (const QString& line : r.errors)
        EXPECT_GT(line.size(), line.indexOf(": ") + 2) << "a message follows";

    // Pictures: image hashes and the full pixel count; media: the digest twice.
    EXPECT_TRUE(r.phash_cache[jpg].is_image());
    // JPEG loses detail and PNG does not, so the two hashes of one photo may differ slightly.
    EXPECT_LE(hash_distance(r.phash_cache[jpg].hi, r.phash_cache[png].hi), 2);
    EXPECT_EQ(r.stats_cache[jpg].pixels, 750000);
    EXPECT_EQ(r.stats_cache[raw].pixels, 300 * 225);
    EXPECT_EQ(r.stats_cache[heic].pixels, 300 * 225);
    EXPECT_EQ(r.stats_cache[video].pixels, 0);
    EXPECT_EQ(r.stats_cache[video].size, 5000);
    EXPECT_FALSE(r.phash_cache[video].is_image());
    EXPECT_EQ(r.phash_cache[video], r.dhash_cache[video]);
    EXPECT_EQ(r.phash_cache[video], *get_file_hash(video));
    const double modified =
        static_cast<double>(QFileInfo(audio).lastModified().toMSecsSinceEpoch()) / 1000.0;
    // Both are in seconds. The expected time is cut to whole milliseconds, so the tolerance of two
    // leaves room for a finer fraction and for rounding.
    EXPECT_LT(std::abs(r.stats_cache[audio].mod_date - modified), 0.002);
}

TEST(BuildCache, WithoutAControlEverythingIsRead) {
    test::Sandbox box;
    QStringList files;
    for (int i = 0; i < 5; ++i) files << box.write_file(QStringLiteral("a%1.ogg").arg(i), "x");
    const CacheResult r = build_cache(files, nullptr);
    EXPECT_EQ(r.valid_files.size(), 5);
}

TEST(BuildCache, StopKeepsExactlyTheOutcomesTakenBeforeIt) {
    test::Sandbox box;
    QStringList files;
    const QByteArray picture = test::encode_picture(test::photo_like_picture(800, 600, 1), "png");
    for (int i = 0; i < 40; ++i) files << box.write_file(QStringLiteral("p%1.png").arg(i), picture);

    // Stops from inside the third event.
    RecordingControl control([](const ProgressEvent& e) { return e.scanned == 3; });
    // With 40 files and several workers, other pictures may be running or already finished when
    // the third event stops the stage. Their outcomes must not reach the result.
    const CacheResult r = build_cache(files, &control);
    ASSERT_EQ(control.events.size(), 3u);  // nothing after the stop
    EXPECT_EQ(control.events.back(), (ProgressEvent{3, 40, -1, -1}));
    // An outcome is either a valid file or an error line, so the sum is what has to match the
    // three events.
    EXPECT_EQ(r.valid_files.size() + r.errors.size(), 3);
    EXPECT_EQ(r.phash_cache.size(), r.valid_files.size());
    EXPECT_EQ(r.stats_cache.size(), r.valid_files.size());
}

#ifndef Q_OS_WIN
// A pipe named like a media file must not be opened: with no writer, opening
// it would block a pool thread for ever and the stage could never return, not
// even on Stop. A picture gets an error line, audio and video drop out.
#endif

TEST(BuildCache, PipesAndDevicesNamedLikeMediaFilesAreNeverOpened) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "needs a named pipe in a folder (mkfifo); Windows has none";
#else
    test::Sandbox box;
    QStringList files;
    for (const char* name : {"pipe.mp3", "pipe.jpg", "pipe.png", "pipe.raw", "pipe.heic"}) {
        const QString path = box.path(QString::fromLatin1(name));
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        files << path;
    }
    // A device never ends: a link to one named like a song drops out too.
    const QString device = box.path("zero.mp3");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString song = box.write_file("song.mp3", "tune");
    files << device << song;
    // Asked directly as well, since the digest must refuse a pipe by itself and not rely on the
    // stage to filter it.
    EXPECT_FALSE(get_file_hash(files[0]));

    RecordingControl control;
    const CacheResult r = build_cache(files, &control);
    EXPECT_EQ(control.events.size(), 7u);
    EXPECT_EQ(r.valid_files, QStringList{song});
    QStringList expected;
    // Indices 1 to 4 are the picture pipes. Index 0, the pipe named as a song, and index 5, the
    // device link, drop out without a line.
    for (qsizetype i = 1; i < 5; ++i) expected << "[ERROR] " + files[i] + ": not a regular file";
    QStringList errors = r.errors;
    errors.sort();
    expected.sort();
    EXPECT_EQ(errors, expected);
#endif
}

TEST(BuildCache, MaxWorkersIsBetweenOneAndEight) {
    EXPECT_GE(max_workers(), 1);
    EXPECT_LE(max_workers(), 8);
}

// The next result of `pool`, however long it takes.
int next_result(CompletionPool<int>& pool) {
    std::optional<int> result;
    // An empty optional means that a second passed without a result. The optional is tested and
    // not the number in it, so the result 0 ends the wait too.
    while (!(result = pool.take_for(std::chrono::seconds(1)))) {
    }
    return *result;
}

// Cancelling withdraws the tasks not yet started; letting go of the pool
// waits for the running ones, which it owns.
TEST(CompletionPool, CancelWithdrawsPendingAndWaitsForRunning) {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    QSemaphore gate;
    {
        CompletionPool<int> pool(2, std::chrono::minutes(2));
        for (int i = 0; i < 20; ++i)
            pool.submit([&, i]() noexcept {
                ++started;
                gate.acquire();
                ++ended;
                return i;
            });
        // Three permits let exactly three tasks end, while any other that starts stays blocked at
        // the gate.
        gate.release(3);
        QSet<int> taken;
        for (int i = 0; i < 3; ++i) taken.insert(next_result(pool));
        EXPECT_EQ(taken.size(), 3);
        pool.cancel_pending();
        // Without these permits, leaving the scope would wait for ever on tasks blocked at the
        // gate. Twenty is more than can be waiting, and spare permits do no harm.
        gate.release(20);  // let the running ones end
    }
    EXPECT_EQ(started.load(), ended.load());
    EXPECT_EQ(background_tasks(), 0);
    // Three tasks ended, and each of the two threads may have begun one more before the cancel:
    // five at most of the twenty.
    EXPECT_LE(started.load(), 3 + 2);
}

TEST(CompletionPool, ResultsComeInOrderOfCompletion) {
    QSemaphore first_may_end;
    // Two threads are needed: with one, the first task would hold it and the second could never
    // run.
    CompletionPool<int> pool(2, std::chrono::minutes(2));
    pool.submit([&]() noexcept {
        first_may_end.acquire();
        return 1;
    });
    pool.submit([]() noexcept { return 2; });
    EXPECT_EQ(next_result(pool), 2);  // the second finished first
    // Released only after the second result is taken, so the order cannot depend on timing.
    first_may_end.release();
    EXPECT_EQ(next_result(pool), 1);
    EXPECT_EQ(pool.outstanding(), 0);
}

}  // namespace
}  // namespace sorvane
