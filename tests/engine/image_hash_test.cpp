#include "reading/image_hash.h"
#include "picture_support.h"
#include "stages.h"

#include <gtest/gtest.h>

#include <bit>

namespace sorvane::imaging {
namespace {

GreyImage grey(int width, int height, float (*value)(int x, int y)) {
    GreyImage g{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) g.pixels.push_back(value(x, y));
    return g;
}

GreyImage grey_of_qimage(const QImage& image) {
    BoxReducer reducer(image.width(), image.height(), 1);
    std::vector<float> row(static_cast<std::size_t>(image.width()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            row[static_cast<std::size_t>(x)] = grey_of(qRed(c), qGreen(c), qBlue(c));
        }
        reducer.add_row(row);
    }
    return reducer.take();
}

TEST(ImageHashSizes, FitWithinKeepsAspectNeverEnlargesAndKeepsSidesAtLeastOne) {
    struct Row {
        int w, h;
        Size fit;
    };
    const Row rows[] = {
        {4000, 3000, {256, 192}}, {3000, 4000, {192, 256}}, {100, 50, {100, 50}},
        {256, 256, {256, 256}},   {257, 256, {256, 255}},   {3000, 2000, {256, 171}},
        {10000, 1, {256, 1}},     {1, 10000, {1, 256}},     {1, 1, {1, 1}},
    };
    for (const Row& r : rows) EXPECT_EQ(fit_within(r.w, r.h, 256), r.fit) << r.w << "x" << r.h;
}

TEST(ImageHashSizes, ReductionFactorIsTheLargestThatStaysAtLeastTheFit) {
    struct Row {
        int w, h, factor;
    };
    const Row rows[] = {
        {4000, 3000, 8},  // 500 x 375 >= 256 x 192
        {2048, 1536, 8},  // exactly 256 x 192
        {2040, 1530, 4},  // 1/8 gives 255 < 256: just past the limit
        {2000, 1500, 4},  // 1/8 gives 250 < 256
        {600, 400, 2},   {510, 300, 1}, {100, 50, 1}, {1, 1, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(reduction_factor(r.w, r.h, 256), r.factor) << r.w << "x" << r.h;
}

TEST(ImageHashReduce, BoxReducerAveragesWholeBlocksAndThePartsAtTheEdges) {
    // 5 x 3, factor 2: blocks of 2 x 2, the right column and bottom row partial.
    const GreyImage src = grey(5, 3, [](int x, int y) { return static_cast<float>(x + 10 * y); });
    BoxReducer reducer(5, 3, 2);
    for (int y = 0; y < 3; ++y)
        reducer.add_row(
            std::span<const float>(src.pixels).subspan(static_cast<std::size_t>(y * 5), 5));
    const GreyImage out = reducer.take();
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 2);
    EXPECT_FLOAT_EQ(out.at(0, 0), 5.5f);   // (0 + 1 + 10 + 11) / 4
    EXPECT_FLOAT_EQ(out.at(2, 0), 9.0f);   // (4 + 14) / 2
    EXPECT_FLOAT_EQ(out.at(1, 1), 22.5f);  // (22 + 23) / 2
    EXPECT_FLOAT_EQ(out.at(2, 1), 24.0f);  // the lone corner pixel
}

TEST(ImageHashReduce, ResizeAreaAveragesCoveredAreaBothWays) {
    const GreyImage row = grey(4, 1, [](int x, int) { return static_cast<float>(x * 10); });
    const GreyImage halved = resize_area(row, 2, 1);
    EXPECT_FLOAT_EQ(halved.at(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(halved.at(1, 0), 25.0f);
    const GreyImage third = resize_area(row, 3, 1);  // each target covers 4/3 pixels
    EXPECT_NEAR(third.at(0, 0), (0 * 1 + 10 * (1.0 / 3)) / (4.0 / 3), 1e-4);
    const GreyImage one = grey(1, 1, [](int, int) { return 77.0f; });
    const GreyImage grown = resize_area(one, 3, 2);
    for (float v : grown.pixels) EXPECT_FLOAT_EQ(v, 77.0f);
}

TEST(ImageHashBits, BitOrderRowsFromTheTopMostSignificantFirst) {
    // A flat picture: only the DC coefficient lies above the median (zero).
    const GreyImage flat = grey(40, 30, [](int, int) { return 128.0f; });
    EXPECT_EQ(phash(flat), 0x8000000000000000ULL);
    EXPECT_EQ(dhash(flat), 0u);
    // Brighter to the right: every right neighbour is brighter.
    const GreyImage ramp = grey(90, 80, [](int x, int) { return static_cast<float>(x); });
    EXPECT_EQ(dhash(ramp), ~0ULL);
    // Only the top row of the 9 x 8 grid rises to the right: the top byte.
    const GreyImage top = grey(90, 80, [](int x, int y) { return y < 10 ? float(x) : 0.0f; });
    EXPECT_EQ(dhash(top), 0xff00000000000000ULL);
}

TEST(ImageHashBits, SamePictureResampledStaysCloseDifferentPicturesFarApart) {
    const QImage a = test::photo_like_picture(512, 384, 1);
    const QImage b = test::photo_like_picture(512, 384, 2);
    const GreyImage ga = resize_area(grey_of_qimage(a), 256, 192);
    const GreyImage ga_small = resize_area(grey_of_qimage(a.scaled(300, 225)), 256, 192);
    const GreyImage gb = resize_area(grey_of_qimage(b), 256, 192);
    EXPECT_LE(hash_distance(phash(ga), phash(ga_small)), 2);
    EXPECT_LE(hash_distance(dhash(ga), dhash(ga_small)), 4);
    EXPECT_GT(hash_distance(phash(ga), phash(gb)), 10);
    EXPECT_GT(hash_distance(dhash(ga), dhash(gb)), 10);
    // Deterministic: the same input gives the same bits.
    EXPECT_EQ(phash(ga), phash(resize_area(grey_of_qimage(a), 256, 192)));
}

}  // namespace
}  // namespace sorvane::imaging
