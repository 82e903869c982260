// Inputs that the picture fuzz targets once caught (tests/fuzz_inputs/,
// one folder a target, each file named after what it caught), replayed
// through the same checks the targets make, so that what was mended stays
// mended in every build.
#include "picture_checks.h"
#include "test_support.h"

#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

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
// What reading `path` gives: the error's reason, or the picture's size and
// hashes.
std::string answer(const QString& path) {
    try {
        const imaging::ReducedPicture picture = imaging::read_reduced_picture(path);
        return "picture of " + std::to_string(picture.pixels) + " pixels, hashes " +
               std::to_string(imaging::phash(picture.fitted)) + " " +
               std::to_string(imaging::dhash(picture.fitted));
    } catch (const imaging::DecodeError& e) {
        return std::string("error: ") + e.what();
    }
}

// Damaged pictures whose decoders read memory that nothing wrote (most gave
// another fingerprint on each read), or that crashed the reading: each
// gives one answer on every read and on every build, the error that names
// its damage or, for the one whose every sample is decoded, its picture.
TEST(FuzzInputs, DamagedPicturesGiveOneAnswerOnEveryRead) {
    struct Kept {
        const char* input;   // under tests/fuzz_inputs/, as target/name
        const char* reason;  // how the error starts; null for a picture that is read
    };
    static constexpr Kept KEPT[] = {
        {"picture_heic/slice_ending_early_that_leaves_the_rest_of_its_picture_undecoded",
         "damaged HEVC data: part of the picture is not coded"},
        {"picture_heic/ten_bit_picture_whose_damaged_slice_leaves_part_undecoded",
         "damaged HEVC data: part of the picture is not coded"},
        {"picture_heic/damaged_slice_that_libde265_warns_of", "damaged HEVC data: "},
        {"picture_heic/damaged_slice_that_still_decodes_every_sample", nullptr},
        {"picture_heic/grid_whose_tiles_state_no_size", "a grid tile states no size"},
        {"picture_heic/grid_whose_tile_states_a_wider_size_than_it_has",
         "a grid tile states 262208x64 pixels, it has 64x64"},
        {"picture_raw/colour_matrix_of_no_values",
         "damaged raw header: a colour matrix of neither 9 nor 12"},
        {"picture_raw/colour_matrix_of_three_colours_for_a_four_colour_pattern",
         "damaged raw header: a colour matrix of 3 colours for a sensor of 4"},
        {"picture_raw/sixteen_bit_samples_ending_inside_the_last_one", "raw data ends early"},
        {"picture_raw/colour_filter_pattern_of_36_values_without_a_6x6_repeat",
         "damaged raw header: a colour filter pattern of 36 values"},
        {"picture_raw/colour_filter_pattern_past_the_end_of_the_file",
         "damaged raw header: its colour filter pattern lies past the file's end"},
        {"picture_raw/colour_filter_pattern_of_eight_byte_values_past_the_end_of_the_file",
         "damaged raw header: its colour filter pattern lies past the file's end"},
        {"picture_raw/three_colour_filter_pattern_that_is_no_bayer_pattern",
         "damaged raw header: a colour filter pattern of three colours that is no Bayer"},
        {"picture_webp/animation_whose_canvas_is_wider_than_its_first_frame", nullptr},
    };
    test::Sandbox box;
    for (const Kept& kept : KEPT) {
        const QString input = QString::fromLatin1(kept.input);
        const QByteArray bytes = contents(QStringLiteral(SORVANE_FUZZ_INPUTS "/") + input);
        ASSERT_FALSE(bytes.isEmpty()) << kept.input;
        const QString target = input.section(QLatin1Char('/'), 0, 0);
        const QString path = box.write_file(input.section(QLatin1Char('/'), 1) + '.' +
                                                target.mid(QStringLiteral("picture_").size()),
                                            bytes);
        const std::string first = answer(path);
        for (int read = 2; read <= 4; ++read)
            EXPECT_EQ(answer(path), first) << kept.input << ", read " << read;
        if (kept.reason)
            EXPECT_EQ(first.rfind(std::string("error: ") + kept.reason, 0), 0u)
                << kept.input << ": " << first;
        else
            EXPECT_EQ(first.rfind("picture of ", 0), 0u) << kept.input << ": " << first;
    }
}

TEST(FuzzInputs, HeifFilesThatOnceFailedGiveOneCodedSize) {
    auto inputs = kept_inputs(QStringLiteral("heif_coded_size"));
    for (const auto& input : kept_inputs(QStringLiteral("picture_heic"))) inputs.push_back(input);
    if (inputs.empty()) GTEST_SKIP() << "no HEIF input has been kept";
    for (const auto& [target, path] : inputs)
        EXPECT_EQ(check_heif_coded_size(contents(path)), "") << path.toStdString();
}

}  // namespace
}  // namespace sorvane::fuzz
