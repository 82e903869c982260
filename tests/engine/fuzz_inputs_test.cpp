// Inputs that the picture fuzz targets once caught (tests/fuzz_inputs/,
// one folder a target, each file named after what it caught), replayed
// through the same checks the targets make, so that what was mended stays
// mended in every build.
#include "picture_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace sorvane::fuzz {
namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Every kept input of the targets whose folder names start with `prefix`,
// with its folder's name.
std::vector<std::pair<QString, QString>> kept_inputs(const QString& prefix) {
    std::vector<std::pair<QString, QString>> out;
    const QDir root(QStringLiteral(SORVANE_FUZZ_INPUTS));
    for (const QString& target : root.entryList({prefix + '*'}, QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& input : QDir(root.filePath(target)).entryInfoList(QDir::Files))
            out.emplace_back(target, input.filePath());
    return out;
}

TEST(FuzzInputs, PicturesThatOnceFailedReadAlikeTwice) {
    const auto inputs = kept_inputs(QStringLiteral("picture_"));
    if (inputs.empty()) GTEST_SKIP() << "no picture input has been kept";
    for (const auto& [target, path] : inputs) {
        QString extension = target.mid(QStringLiteral("picture_").size());
        if (extension == QLatin1String("jpeg")) extension = QStringLiteral("jpg");
        EXPECT_EQ(check_picture(contents(path), extension), "") << path.toStdString();
    }
}

// The coded-size reader reads the boxes of every HEIF file that a picture is
// read from: it holds on the HEIF inputs kept for either target.
TEST(FuzzInputs, HeifFilesThatOnceFailedGiveOneCodedSize) {
    auto inputs = kept_inputs(QStringLiteral("heif_coded_size"));
    for (const auto& input : kept_inputs(QStringLiteral("picture_heic"))) inputs.push_back(input);
    if (inputs.empty()) GTEST_SKIP() << "no HEIF input has been kept";
    for (const auto& [target, path] : inputs)
        EXPECT_EQ(check_heif_coded_size(contents(path)), "") << path.toStdString();
}

}  // namespace
}  // namespace sorvane::fuzz
