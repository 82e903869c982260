#include <QProcess>

#include <gtest/gtest.h>

namespace {

TEST(SorvaneScanUsage, NoFolderIsAUsageError) {
    QProcess p;
    p.start(SORVANE_SCAN_EXE, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
}

}  // namespace
