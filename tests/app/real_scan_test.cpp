// A whole scan with the real engine, started and finished through the window:
// a photograph, its lossless copies and a re-encoded copy, then Move All.
#include "modal_box_answerer.h"
#include "picture_support.h"
#include "scan_harness.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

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
    EXPECT_EQ(QDir(box.path("Photos/Duplicates/Images")).entryList(QDir::Files),
              (QStringList{"beach.jpg", "beach.png"}));
}

}  // namespace
}  // namespace sorvane::test
