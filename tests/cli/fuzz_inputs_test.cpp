// Inputs that the command-line and escaping fuzz targets once caught
// (tests/fuzz_inputs/, one folder a target, each file named after what it
// caught), replayed through the same checks the targets make.
#include "cli_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

namespace sorvane::fuzz {
namespace {

using Check = std::string (*)(const QByteArray&);

TEST(FuzzInputs, CommandLinesAndNamesThatOnceFailedHold) {
    const struct {
        const char* target;
        Check check;
    } targets[] = {{"command_line", check_command_line}, {"visible_text", check_visible}};
    int replayed = 0;
    for (const auto& [target, check] : targets) {
        const QDir folder(QStringLiteral(SORVANE_FUZZ_INPUTS "/") + QLatin1String(target));
        for (const QFileInfo& input : folder.entryInfoList(QDir::Files)) {
            QFile file(input.filePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << input.filePath().toStdString();
            EXPECT_EQ(check(file.readAll()), "") << input.filePath().toStdString();
            ++replayed;
        }
    }
    if (replayed == 0) GTEST_SKIP() << "no command-line or name input has been kept";
}

}  // namespace
}  // namespace sorvane::fuzz
