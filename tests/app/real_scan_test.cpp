// A whole scan with the real engine, started and finished through the window:
// a photograph, its lossless copies and a re-encoded copy, then Move All.
#include "file_helpers.h"
#include "modal_box_answerer.h"
#include "picture_support.h"
#include "qt_printers.h"
#include "scan_harness.h"
#include "stages.h"
#include "test_support.h"

#include "reading/memory_budget.h"

#include <QFile>
#include <QRandomGenerator>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

TEST(RealScan, FindsCopiesOfAPhotoAndMovesThem) {
    Sandbox box;
    const QImage photo = photo_like_picture(1200, 900, 4);
    box.make_dir("Photos/Backup");
    ASSERT_TRUE(save_picture(photo, box.path("Photos/beach.png"), "png"));
    ASSERT_TRUE(save_picture(photo, box.path("Photos/Backup/beach.bmp"), "bmp"));
    ASSERT_TRUE(save_picture(photo, box.path("Photos/Backup/beach.jpg"), "jpg", 75));
    ASSERT_TRUE(
        save_picture(photo_like_picture(1200, 900, 9), box.path("Photos/hills.png"), "png"));

    FrontEnd fe;  // the real engine
    fe.folder_input->setText(box.path("Photos"));
    click(fe.start_btn);
    ASSERT_TRUE(wait_until([&] { return fe.scan_result.has_value() && !fe.scan_in_progress; }));

    EXPECT_EQ(fe.status_label->text(), "Scan Completed");
    EXPECT_EQ(fe.result_duplicates->text(), "Duplicates Found: 2");
    EXPECT_EQ(fe.scanning_label->text(), "Analyzed Files: 4/4");
    EXPECT_TRUE(fe.move_all_btn->isEnabled());
    EXPECT_TRUE(fe.action_result_label->text().startsWith("Found: 4 Images\n\n"));

    // The kept file is the largest of the lossless copies (the BMP); the
    // different photograph stays where it is.
    const ModalBoxAnswerer answerer({Reply::Yes});
    click(fe.move_all_btn);
    EXPECT_EQ(answerer.unused_replies(), 0u);
    EXPECT_EQ(fe.status_label->text(), "2 files moved successfully");
    EXPECT_TRUE(QFile::exists(box.path("Photos/Backup/beach.bmp")));
    EXPECT_TRUE(QFile::exists(box.path("Photos/hills.png")));
    EXPECT_EQ(file_tree(box.path("Photos/Duplicates")),
              (QStringList{"Images/beach.jpg", "Images/beach.png"}));
}

// Closing the window while a large picture is decoded: the window is gone
// and the scan's thread has ended by the time close() returns; the decode
// ends on its own, touching nothing that the window or the scan owned.
TEST(RealScan, ClosingTheWindowDuringADecodeEndsTheScanAtOnce) {
    ASSERT_TRUE(end_background_tasks(std::chrono::minutes(2)));
    Sandbox box;
    QImage noise(6000, 4500, QImage::Format_RGB32);
    QRandomGenerator random(5);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = random.generate();
    }
    ASSERT_TRUE(noise.save(box.path("large.png"), "PNG", 90));

    FrontEnd fe;  // the real engine
    fe.window->show();
    fe.folder_input->setText(box.root());
    click(fe.start_btn);
    const auto budget = imaging::reading_budget();
    ASSERT_TRUE(wait_until([&] { return budget->in_use() > 0; }));  // decoding

    fe.window->close();
    EXPECT_FALSE(fe.window->isVisible());
    ASSERT_TRUE(fe.worker);
    EXPECT_TRUE(fe.worker->isFinished());
    EXPECT_TRUE(end_background_tasks(std::chrono::minutes(2)));
}

}  // namespace
}  // namespace sorvane::test
