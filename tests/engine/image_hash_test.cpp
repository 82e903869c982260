/*
 * Checks the hashing stage from sizes to bits on small inputs whose results can be worked out by
 * hand. The tests follow the order in which a picture is handled: the fitted size and reduction
 * factor, the averaging of pixel blocks, the area resize, and last the two 64-bit hashes. Pictures
 * come from a formula through one helper or from a QImage through the other, and both end as a
 * GreyImage. The exact reducer has no figures of its own here: it is held to BoxReducer, which is
 * fed the same rows.
 */
#include "reading/image_hash.h"
#include "picture_support.h"
#include "reading/decode/decode_internal.h"
#include "stages.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

namespace sorvane::imaging {
namespace {

// Pixels are pushed row by row from the top, the order in which the tests slice rows back out. The
// value parameter is a plain function pointer, so only lambdas without captures can be passed.
GreyImage grey(int width, int height, float (*value)(int x, int y)) {
    GreyImage g{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) g.pixels.push_back(value(x, y));
    return g;
}

// With factor 1 each pixel is a block of its own, so the reducer only gathers the rows and
// averages nothing. One row buffer serves all rows, so add_row has to be done with it before it
// returns.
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
    // The longer side becomes 256 and the other is rounded: 3000 x 2000 gives 170.67, hence 171,
    // and 257 x 256 gives 255.004, hence 255. For 10000 x 1 the short side would round to 0 and is
    // held at 1.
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
    // Both sides have to stay at or above the fit: 600 / 2 = 300 passes but 600 / 4 = 150 does
    // not, and 510 / 2 = 255 misses 256 by one, which leaves factor 1.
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
    // Partial blocks count as blocks, so sizes round up: 5 / 2 gives 3 and 3 / 2 gives 2.
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 2);
    EXPECT_FLOAT_EQ(out.at(0, 0), 5.5f);   // (0 + 1 + 10 + 11) / 4
    // The divisor is the number of pixels really in the block; dividing by a full block's 4 would
    // give 4.5 here.
    EXPECT_FLOAT_EQ(out.at(2, 0), 9.0f);   // (4 + 14) / 2
    EXPECT_FLOAT_EQ(out.at(1, 1), 22.5f);  // (22 + 23) / 2
    EXPECT_FLOAT_EQ(out.at(2, 1), 24.0f);  // the lone corner pixel
}

// The decoders' exact reduction sums in another order than BoxReducer: for
// every kind of grey it takes, at every factor and with partial blocks at
// both edges, its means are BoxReducer's to the bit, on samples that take
// every value and on their extremes.
TEST(ImageHashReduce, ExactBoxReducerGivesBoxReducersMeansToTheBit) {
    using detail::ExactBoxReducer;
    const detail::Rgb8Greys rgb8;
    struct Kind {
        const char* name;
        int channels;
        std::uint32_t top;  // the largest sample
        // Turns the samples of one pixel, which lie side by side, into the grey value BoxReducer
        // is given.
        std::function<float(const std::uint32_t*)> grey;
    };
    // 65535 = 255 * 257, so this factor brings 16-bit samples to the range 0 to 255, as the next
    // does for a top of 1023. The lambdas below hold both by reference, so they must outlive the
    // table.
    const float by_257 = 1.0f / 257.0f;
    const float by_1023 = 255.0f / 1023.0f;
    const Kind kinds[] = {
        {"grey 8", 1, 255, [](const std::uint32_t* s) { return static_cast<float>(s[0]); }},
        {"rgb 8", 3, 255,
         [](const std::uint32_t* s) {
             return grey_of(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]));
         }},
        {"grey 16", 1, 65535,
         [&](const std::uint32_t* s) { return static_cast<float>(s[0]) * by_257; }},
        {"rgb 16", 3, 65535,
         [&](const std::uint32_t* s) {
             return 0.299f * (static_cast<float>(s[0]) * by_257) +
                    0.587f * (static_cast<float>(s[1]) * by_257) +
                    0.114f * (static_cast<float>(s[2]) * by_257);
         }},
        {"grey 10", 1, 1023,
         [&](const std::uint32_t* s) { return static_cast<float>(s[0]) * by_1023; }},
    };
    struct Shape {
        int width, height, factor;
    };
    // 61 x 37 by 8 leaves 5 over on both sides, 64 x 24 divides evenly, and factor 1 makes every
    // pixel its own block.
    const Shape shapes[] = {{61, 37, 8}, {64, 24, 8}, {37, 19, 4}, {15, 9, 2}, {7, 5, 1}};
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Kind& kind : kinds)
        for (const Shape& shape : shapes)
            for (const bool extremes : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << kind.name << " " << shape.width << "x" << shape.height << "/"
                             << shape.factor << (extremes ? " extremes" : ""));
                std::vector<std::uint32_t> samples(static_cast<std::size_t>(shape.width) *
                                                   shape.height * kind.channels);
                for (std::uint32_t& s : samples) {
                    const std::uint32_t v = random() % (kind.top + 1);
                    // The remainder by 3 picks 0, 1 or the largest sample: 6 becomes 0, 7 becomes
                    // 1 and 8 becomes the top.
                    s = extremes ? (v % 3 == 0 ? 0 : v % 3 == 1 ? 1 : kind.top) : v;
                }
                const auto at = [&](int x, int y) {
                    return samples.data() +
                           (static_cast<std::size_t>(y) * shape.width + x) * kind.channels;
                };
                BoxReducer boxes(shape.width, shape.height, shape.factor);
                ExactBoxReducer exact(shape.width, shape.height, shape.factor);
                std::vector<float> row(static_cast<std::size_t>(shape.width));
                for (int y = 0; y < shape.height; ++y) {
                    for (int x = 0; x < shape.width; ++x)
                        row[static_cast<std::size_t>(x)] = kind.grey(at(x, y));
                    boxes.add_row(row);
                    // BoxReducer takes a finished row of floats, the exact reducer a callable
                    // asked for the grey at column x. The 10 and 16-bit kinds pass the very floats
                    // BoxReducer got; the 8-bit ones take routes of their own and must still
                    // agree.
                    if (kind.channels == 3 && kind.top == 255)  // through the tables
                        exact.add_row([&](int x) {
                            const std::uint32_t* s = at(x, y);
                            return rgb8(s[0], s[1], s[2]);
                        });
                    else if (kind.top == 255)  // as whole numbers
                        exact.add_row([&](int x) { return static_cast<int>(at(x, y)[0]); });
                    else
                        exact.add_row([&](int x) { return kind.grey(at(x, y)); });
                }
                const GreyImage a = boxes.take();
                const GreyImage b = exact.take();
                ASSERT_EQ(a.width, b.width);
                ASSERT_EQ(a.height, b.height);
                // Comparing bit patterns leaves no tolerance: even a difference in the last bit of
                // a mean, or in the sign of a zero, fails.
                for (std::size_t i = 0; i < a.pixels.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a.pixels[i]),
                              std::bit_cast<std::uint32_t>(b.pixels[i]))
                        << "block " << i << ": " << a.pixels[i] << " against " << b.pixels[i];
            }
}

TEST(ImageHashReduce, ResizeAreaAveragesCoveredAreaBothWays) {
    const GreyImage row = grey(4, 1, [](int x, int) { return static_cast<float>(x * 10); });
    const GreyImage halved = resize_area(row, 2, 1);
    EXPECT_FLOAT_EQ(halved.at(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(halved.at(1, 0), 25.0f);
    const GreyImage third = resize_area(row, 3, 1);  // each target covers 4/3 pixels
    // The first target takes all of pixel 0 and a third of pixel 1: (10 / 3) / (4 / 3) = 2.5.
    EXPECT_NEAR(third.at(0, 0), (0 * 1 + 10 * (1.0 / 3)) / (4.0 / 3), 1e-4);
    const GreyImage one = grey(1, 1, [](int, int) { return 77.0f; });
    // When enlarging, each target lies inside the single source pixel and so must keep its value.
    const GreyImage grown = resize_area(one, 3, 2);
    for (float v : grown.pixels) EXPECT_FLOAT_EQ(v, 77.0f);
}

TEST(ImageHashBits, BitOrderRowsFromTheTopMostSignificantFirst) {
    // A flat picture: only the DC coefficient lies above the median (zero).
    const GreyImage flat = grey(40, 30, [](int, int) { return 128.0f; });
    // The DC coefficient is the first one, so it sets the top bit. Equal neighbours set no dHash
    // bit, which leaves that hash at 0.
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
    // 300 x 225 keeps the 4:3 shape. QImage's default scaling picks pixels without smoothing, so
    // this copy differs from the direct reduction in more than rounding.
    const GreyImage ga_small = resize_area(grey_of_qimage(a.scaled(300, 225)), 256, 192);
    const GreyImage gb = resize_area(grey_of_qimage(b), 256, 192);
    EXPECT_LE(hash_distance(phash(ga), phash(ga_small)), 2);
    EXPECT_LE(hash_distance(dhash(ga), dhash(ga_small)), 4);
    // Out of 64 bits, more than 10 must differ, well clear of the 2 and 4 allowed for the
    // resampled copy.
    EXPECT_GT(hash_distance(phash(ga), phash(gb)), 10);
    EXPECT_GT(hash_distance(dhash(ga), dhash(gb)), 10);
    // Deterministic: the same input gives the same bits.
    EXPECT_EQ(phash(ga), phash(resize_area(grey_of_qimage(a), 256, 192)));
}

}  // namespace
}  // namespace sorvane::imaging
