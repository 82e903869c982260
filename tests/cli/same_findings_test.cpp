// The same folder gives the same report on every run, whatever the order in
// which the pool's threads finish their files.
#include "picture_support.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace sorvane::test {
namespace {

void set_time(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Copies alike in pixels, size and time: which one stays, and in whose
// favour the near copies are found, follow only from the order in which the
// files enter the tables. Pictures of very different sizes, so that their
// tasks end in a different order from the one they started in.
TEST(SorvaneScanSameFindings, FiveRunsGiveByteIdenticalReports) {
    Sandbox box;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    const int sizes[][2] = {{2400, 1800}, {320, 240}, {1200, 900}};
    for (int scene = 0; scene < 3; ++scene) {
        const QImage picture = photo_like_picture(sizes[scene][0], sizes[scene][1], scene + 1);
        const QByteArray png = encode_picture(picture, "png");
        const QByteArray jpg = encode_picture(picture, "jpg", 92);
        const QByteArray near = encode_picture(picture, "jpg", 70);
        for (int copy = 0; copy < 3; ++copy) {
            set_time(box.write_file(QStringLiteral("s%1/c%2.png").arg(scene).arg(copy), png), when);
            set_time(box.write_file(QStringLiteral("c%2_s%1.jpg").arg(scene).arg(copy), jpg), when);
        }
        set_time(box.write_file(QStringLiteral("s%1/near.jpg").arg(scene), near), when);
    }
    for (int copy = 0; copy < 4; ++copy)
        set_time(box.write_file(QStringLiteral("song%1.mp3").arg(copy), QByteArray(4000, 'a')),
                 when);

    QByteArray first;
    for (int run = 0; run < 5; ++run) {
        const ScanRun scan = run_scan({QStringLiteral("--json"), QStringLiteral("--level"),
                                       QStringLiteral("10"), box.root()});
        ASSERT_EQ(scan.exit_code, 0) << scan.err.toStdString();
        if (run == 0) {
            first = scan.out;
            const QJsonObject report = parse_report(first);
            EXPECT_GE(report["duplicates"].toArray().size(), 3 * 5 + 3);
            continue;
        }
        EXPECT_EQ(scan.out, first) << "run " << run;
    }
}

}  // namespace
}  // namespace sorvane::test
