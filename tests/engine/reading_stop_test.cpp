// Stopping a scan: the walk, and pictures being decoded, never hold it up.
#include "picture_support.h"
#include "reading/completion_pool.h"
#include "reading/decode/image_decode.h"
#include "reading/memory_budget.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace sorvane {
namespace {

using test::RecordingControl;
using test::Sandbox;

constexpr std::chrono::seconds LONG_WAIT{120};

// A PNG that takes a good second to decode: large and full of noise.
QString write_big_png(Sandbox& box, const QString& name) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = random.generate();
    }
    const QString path = QDir::toNativeSeparators(box.path(name));
    EXPECT_TRUE(image.save(path, "PNG", 90));  // light compression: quick to write
    return path;
}

// Releasing a pool whose task runs on past the pool's wait (as one inside a
// library that cannot be interrupted) returns; the task runs on with what it
// owns, its result is dropped, and the process can wait for it.
TEST(CompletionPool, ATaskRunningPastTheReleaseWaitIsLeftToTheProcess) {
    ASSERT_TRUE(end_background_tasks(LONG_WAIT));
    auto gate = std::make_shared<QSemaphore>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<QSemaphore>();
    {
        CompletionPool<int> pool(2, std::chrono::milliseconds(20));
        pool.submit([gate, ended, started]() noexcept {
            started->release();
            gate->acquire();
            ended->store(true);
            return 1;
        });
        for (int i = 0; i < 10; ++i) pool.submit([]() noexcept { return 2; });
        started->acquire();
        pool.cancel_pending();
    }  // returns while the first task still waits at its gate
    EXPECT_FALSE(ended->load());
    EXPECT_EQ(background_tasks(), 1);
    EXPECT_FALSE(end_background_tasks(std::chrono::milliseconds(20)));
    gate->release();
    EXPECT_TRUE(end_background_tasks(LONG_WAIT));
    EXPECT_TRUE(ended->load());
    EXPECT_EQ(background_tasks(), 0);
}

// A stop while a large picture is decoded: run_cleaner returns before a
// decode of the same picture, started just before the scan's, has ended.
// The scan's own decode gives up and is waited for.
TEST(RunCleaner, StopDuringALargeDecodeReturnsWithoutWaitingForIt) {
    ASSERT_TRUE(end_background_tasks(LONG_WAIT));
    Sandbox box;
    const QString big = write_big_png(box, "big.png");
    const auto budget = imaging::reading_budget();
    ASSERT_EQ(budget->in_use(), 0);

    std::atomic<bool> reference_done{false};
    std::thread reference([&] {
        (void)imaging::read_reduced_picture(big);
        reference_done = true;
    });
    RecordingControl control;
    std::atomic<bool> scan_returned{false};
    bool reference_done_at_return = true;
    ScanResult result;
    std::thread scan([&] {
        result = run_cleaner(box.root(), 2, &control);
        reference_done_at_return = reference_done.load();
        scan_returned = true;
    });
    while (budget->in_use() == 0 && !scan_returned) std::this_thread::yield();  // the task runs
    control.stop();
    scan.join();
    reference.join();

    EXPECT_FALSE(reference_done_at_return) << "the scan's decode did not give up";
    EXPECT_TRUE(result.empty) << "stopped before any file had its fingerprint";
    EXPECT_TRUE(control.events.empty());
    EXPECT_TRUE(end_background_tasks(LONG_WAIT));
    EXPECT_EQ(budget->in_use(), 0);
}

// A stop during a real decode, in each library that can be interrupted: the
// decoder leaves the library at its next look at the stop flag and throws
// DecodeStopped; it never hands back a picture.
TEST(ReadingStop, ADecodeGivesUpWhenItsScanStops) {
    Sandbox box;
    QImage noise(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = random.generate();
    }
    struct Case {
        const char* name;
        const char* format;
        bool whole_file;  // the decoder reserves the file's bytes first
    };
    const Case cases[] = {
        {"noise.png", "png", false},
        {"noise.jpg", "jpg", true},
        {"noise.tif", "tiff", false},
    };
    for (const Case& c : cases) {
        const QString path = QDir::toNativeSeparators(box.path(c.name));
        ASSERT_TRUE(test::save_picture(noise, path, c.format, 95)) << c.name;
        const std::int64_t file_room = c.whole_file ? QFileInfo(path).size() : 0;

        const auto budget = std::make_shared<imaging::MemoryBudget>(imaging::READING_BUDGET_BYTES);
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> finished{false};
        // Stops once the decoder holds the room for its pixels: its library runs.
        std::thread stopper([&] {
            while (budget->in_use() <= file_room && !finished) std::this_thread::yield();
            stopped->store(true);
        });
        try {
            const imaging::ReadingTask task(budget, stopped);
            (void)imaging::read_reduced_picture(path);
            ADD_FAILURE() << c.name << " was read whole after the stop";
        } catch (const imaging::DecodeStopped&) {
        } catch (const imaging::DecodeError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        finished = true;
        stopper.join();
        EXPECT_EQ(budget->in_use(), 0) << c.name;
    }
}

// Outcomes enter the tables in the order of the files, not in the order in
// which they finish: a slow picture first, quick audio files after it.
TEST(BuildCache, OutcomesEnterInTheOrderOfTheFiles) {
    Sandbox box;
    QStringList files{write_big_png(box, "first.png")};
    for (int i = 0; i < 6; ++i)
        files << QDir::toNativeSeparators(box.write_file(QStringLiteral("s%1.mp3").arg(i), "x"));
    files << QDir::toNativeSeparators(box.write_file("bad.jpg", "no picture"));
    files << QDir::toNativeSeparators(box.write_file("late.ogg", "y"));

    RecordingControl control;
    const CacheResult r = build_cache(files, &control);
    QStringList expected = files;
    expected.removeAt(7);  // bad.jpg: an error line
    EXPECT_EQ(r.valid_files, expected);
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith("[ERROR] " + files[7] + ": ")) << r.errors[0].toStdString();
    ASSERT_EQ(control.events.size(), 9u);  // one per file, as each finished
    EXPECT_EQ(control.events.back(), (ProgressEvent{9, 9, -1, -1}));
}

// A stop seen between folders ends the walk: the top folder is listed, and
// what a walk stopped at any moment lists is where the whole walk begins.
TEST(ScanFiles, AStopEndsTheWalkBetweenFolders) {
    Sandbox box;
    box.write_file("top.jpg");
    box.write_file("top.txt");
    for (int i = 0; i < 40; ++i)
        for (int d = 0; d < 3; ++d) {
            const QString deep = QStringLiteral("d%1/a/b/c").left(3 + 2 * d).arg(i);
            box.write_file(QStringLiteral("%1/f%2.mp3").arg(deep).arg(d));
        }
    const Inventory whole = scan_files(box.root());
    ASSERT_EQ(whole.audio.size(), 120);

    RecordingControl stopped;
    stopped.stop();
    const Inventory top = scan_files(box.root(), nullptr, &stopped);
    EXPECT_EQ(top.images, whole.images);
    EXPECT_EQ(top.others, whole.others);
    EXPECT_TRUE(top.audio.isEmpty());

    // A stop from another thread at some moment of the walk.
    for (int delay_us : {0, 200, 1000, 5000}) {
        RecordingControl control;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            control.stop();
        });
        const Inventory part = scan_files(box.root(), nullptr, &control);
        stopper.join();
        EXPECT_EQ(part.audio, whole.audio.mid(0, part.audio.size())) << delay_us;
    }
}

}  // namespace
}  // namespace sorvane
