// Whole scans of real picture files: lossless copies, re-encoded copies and
// different photographs, at every cleaning level, through the real scanner.
#include "picture_support.h"
#include "scan_process.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

// One photograph stored four ways, and a different photograph of the same
// size that must never be matched with it.
struct PhotoLibrary {
    Sandbox box;
    QString root;
    QStringList copies;  // engine paths of the first photo's lossless copies
    QString reencoded;   // the first photo as a lower-quality JPEG
    QString other;       // the different photo

    PhotoLibrary() {
        root = box.make_dir("Photos");
        const QImage photo = photo_like_picture(1200, 900, 4);
        const QImage different = photo_like_picture(1200, 900, 9);
        box.make_dir("Photos/Trip");
        box.make_dir("Photos/Backup");
        EXPECT_TRUE(save_picture(photo, box.path("Photos/Trip/beach.png"), "png"));
        EXPECT_TRUE(save_picture(photo, box.path("Photos/Backup/beach.bmp"), "bmp"));
        EXPECT_TRUE(save_picture(photo, box.path("Photos/Backup/beach.tiff"), "tiff"));
        EXPECT_TRUE(save_picture(photo, box.path("Photos/Backup/beach_small.jpg"), "jpg", 70));
        EXPECT_TRUE(save_picture(different, box.path("Photos/Trip/hills.jpg"), "jpg", 90));
        const QString trip = native_join(root, "Trip");
        const QString backup = native_join(root, "Backup");
        copies = {native_join(trip, "beach.png"), native_join(backup, "beach.bmp"),
                  native_join(backup, "beach.tiff")};
        reencoded = native_join(backup, "beach_small.jpg");
        other = native_join(trip, "hills.jpg");
    }
};

// Every path named by the report's duplicate and review groups.
QStringList grouped_paths(const QJsonObject& report) {
    QStringList paths;
    for (const QJsonValue& g : report.value("dup_groups").toArray())
        paths << g["master"].toString() << texts(g["moved"]);
    for (const QJsonValue& g : report.value("review_groups").toArray())
        paths << g["reference"].toString() << texts(g["candidates"]);
    return paths;
}

TEST(RealPhotos, CopiesAreFoundAtEveryLevelAndDifferentPhotosNever) {
    PhotoLibrary lib;
    for (const char* level : {"strict", "balanced", "similar", "broad"}) {
        SCOPED_TRACE(level);
        const QJsonObject report = scan_json(lib.root, {"--level", level});
        EXPECT_TRUE(report.value("errors").toArray().isEmpty());
        const QStringList duplicates = texts(report.value("duplicates"));
        const QStringList grouped = grouped_paths(report);

        // Lossless copies hash alike: all but one of them are duplicates,
        // even at Strict.
        int copies_moved = 0;
        for (const QString& copy : lib.copies) {
            EXPECT_TRUE(grouped.contains(copy)) << copy.toStdString();
            copies_moved += duplicates.contains(copy) ? 1 : 0;
        }
        if (QLatin1String(level) != QLatin1String("strict")) {
            EXPECT_EQ(copies_moved + (duplicates.contains(lib.reencoded) ? 1 : 0), 3);
            EXPECT_TRUE(grouped.contains(lib.reencoded));
        }
        EXPECT_GE(copies_moved, 2);
        EXPECT_FALSE(grouped.contains(lib.other)) << "a different photo was matched";
    }
}

}  // namespace
}  // namespace sorvane::test
