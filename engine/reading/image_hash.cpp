/*
 * Turns a grey picture into two 64-bit hashes, and holds the size arithmetic and averaging that
 * shrink it beforehand. A picture may first be cut down by a whole factor, its rows fed to
 * BoxReducer from top to bottom, and then brought to an exact size by resize_area. Both hashes
 * call resize_area again for their own small grids, which ignore the picture's proportions, and
 * set their bits through the same bit order.
 */
#include "reading/image_hash.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>

namespace sorvane::imaging {

namespace {

constexpr int kDctSize = 32;
constexpr int kHashSide = 8;

std::size_t index_of(int x, int y, int width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

// For each target position along one axis, the source pixels it covers and
// the share of each (the shares of one target add up to 1).
struct Tap {
    int source;
    double weight;
};
// Both lengths must be positive. Taking 3 pixels to 2 gives a scale of 1.5: target 0 covers source
// 0 whole and half of source 1, so its shares are 2/3 and 1/3.
std::vector<std::vector<Tap>> area_taps(int source_len, int target_len) {
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(target_len));
    const double scale = static_cast<double>(source_len) / target_len;
    for (int t = 0; t < target_len; ++t) {
        const double begin = t * scale;
        const double end = std::min<double>((t + 1) * scale, source_len);
        auto& list = taps[static_cast<std::size_t>(t)];
        for (int s = static_cast<int>(std::floor(begin)); s < source_len && s < end; ++s) {
            const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            if (overlap > 0) list.push_back({s, overlap});
        }
        double total = 0;
        for (const Tap& tap : list) total += tap.weight;
        // Divided by the overlap actually gathered, not by scale, so that rounding at the borders
        // cannot brighten or darken a target pixel.
        for (Tap& tap : list) tap.weight /= total;
    }
    return taps;
}

// cos((2x + 1) u pi / 64) for the 8 lowest frequencies u of a 32-point DCT-II.
const std::array<std::array<double, kDctSize>, kHashSide>& dct_basis() {
    // Built on the first call; threads that arrive meanwhile wait until the table is complete.
    static const auto basis = [] {
        std::array<std::array<double, kDctSize>, kHashSide> b{};
        for (int u = 0; u < kHashSide; ++u)
            for (int x = 0; x < kDctSize; ++x)
                b[static_cast<std::size_t>(u)][static_cast<std::size_t>(x)] =
                    std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kDctSize));
        return b;
    }();
    return basis;
}

// Bit (row, column) of a hash; row 0, column 0 is the most significant bit.
constexpr std::uint64_t bit_at(int row, int column) {
    return std::uint64_t{1} << (63 - (row * kHashSide + column));
}

}  // namespace

// The longer side becomes box and the other keeps the proportion, but never falls below 1: for a
// box of 256, 4000x3000 gives 256x192 and 10000x10 gives 256x1. Smaller pictures are not enlarged.
Size fit_within(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    if (width >= height) {
        const auto h = std::lround(static_cast<double>(height) * box / width);
        return {box, std::max(1, static_cast<int>(h))};
    }
    const auto w = std::lround(static_cast<double>(width) * box / height);
    return {std::max(1, static_cast<int>(w)), box};
}

// Rounds up, so that a partial last block still gets a pixel: 10 by a factor of 4 gives 3.
int reduced_side(int side, int factor) { return (side + factor - 1) / factor; }

// The largest factor that leaves both sides no smaller than the final fit, so that the later
// resize never has to enlarge. For 1000x800 and a box of 256 the fit is 256x205: 8 and 4 leave
// widths of 125 and 250, too few, so 2 is chosen.
int reduction_factor(int width, int height, int box) {
    if (width <= box && height <= box) return 1;  // fits already: never reduced
    const Size fit = fit_within(width, height, box);
    for (int factor : {8, 4, 2}) {
        if (reduced_side(width, factor) >= fit.width && reduced_side(height, factor) >= fit.height)
            return factor;
    }
    return 1;
}

BoxReducer::BoxReducer(int width, int height, int factor)
    : width_(width), height_(height), factor_(factor) {
    out_.width = reduced_side(width, factor);
    out_.height = reduced_side(height, factor);
    out_.pixels.assign(index_of(0, out_.height, out_.width), 0.0f);
    sums_.assign(static_cast<std::size_t>(out_.width), 0.0);
}

void BoxReducer::add_row(std::span<const float> row) {
    assert(static_cast<int>(row.size()) == width_ && next_row_ < height_);
    // Block by block, without a division per pixel: the sums are added in
    // the same order either way.
    const float* in = row.data();
    for (int c = 0, x = 0; x < width_; ++c) {
        const int end = std::min(x + factor_, width_);
        double& sum = sums_[static_cast<std::size_t>(c)];
        for (; x < end; ++x) sum += in[x];
    }
    ++rows_in_block_;
    ++next_row_;
    // The picture's last row closes its block even when fewer than factor_ rows have gathered.
    if (rows_in_block_ == factor_ || next_row_ == height_) flush_row();
}

void BoxReducer::flush_row() {
    // next_row_ is already past the block, hence the 1 taken off: with height 10 and factor 4,
    // flushes come at 4, 8 and 10 and fill rows 0, 1 and 2.
    const int out_y = (next_row_ - 1) / factor_;
    for (int c = 0; c < out_.width; ++c) {
        // Blocks at the right and bottom edges are divided by the pixels they really hold;
        // dividing by the full block would darken them.
        const int columns = std::min(factor_, width_ - c * factor_);
        auto& sum = sums_[static_cast<std::size_t>(c)];
        out_.pixels[index_of(c, out_y, out_.width)] =
            static_cast<float>(sum / (columns * rows_in_block_));
        sum = 0;
    }
    rows_in_block_ = 0;
}

// Moves the pixels out, so it is for one call, after the last row.
GreyImage BoxReducer::take() {
    assert(next_row_ == height_);
    return std::move(out_);
}

GreyImage resize_area(const GreyImage& src, int width, int height) {
    assert(src.width > 0 && src.height > 0 && width > 0 && height > 0);
    const auto across = area_taps(src.width, width);
    const auto down = area_taps(src.height, height);

    // The horizontal pass runs first and its results stay in double, so that values are rounded to
    // float only once, at the end.
    std::vector<double> rows(index_of(0, src.height, width));  // width x src.height
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (const Tap& t : across[static_cast<std::size_t>(x)])
                v += t.weight * src.at(t.source, y);
            rows[index_of(x, y, width)] = v;
        }
    }
    GreyImage out{width, height, std::vector<float>(index_of(0, height, width))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double v = 0;
            for (const Tap& t : down[static_cast<std::size_t>(y)])
                v += t.weight * rows[index_of(x, t.source, width)];
            out.pixels[index_of(x, y, width)] = static_cast<float>(v);
        }
    }
    return out;
}

std::uint64_t phash(const GreyImage& src) {
    const GreyImage g = resize_area(src, kDctSize, kDctSize);
    const auto& basis = dct_basis();

    // Separable DCT-II, only the 8 lowest frequencies of each axis.
    std::array<std::array<double, kHashSide>, kDctSize> along_rows{};  // [y][v]
    for (int y = 0; y < kDctSize; ++y)
        for (int v = 0; v < kHashSide; ++v) {
            double sum = 0;
            for (int x = 0; x < kDctSize; ++x)
                sum += g.at(x, y) * basis[static_cast<std::size_t>(v)][static_cast<std::size_t>(x)];
            along_rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(v)] = sum;
        }
    std::array<double, kHashSide * kHashSide> coeffs{};  // [u * 8 + v]
    for (int u = 0; u < kHashSide; ++u)
        for (int v = 0; v < kHashSide; ++v) {
            double sum = 0;
            for (int y = 0; y < kDctSize; ++y)
                sum += basis[static_cast<std::size_t>(u)][static_cast<std::size_t>(y)] *
                       along_rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(v)];
            // Snapped to 1/1024 so that rounding noise (a flat picture's
            // zero coefficients) cannot decide a bit.
            coeffs[static_cast<std::size_t>(u * kHashSide + v)] = std::round(sum * 1024) / 1024;
        }

    // A sorted copy, since the bits below need the coefficients in their places.
    auto sorted = coeffs;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[31] + sorted[32]) / 2;

    // Strictly greater, so coefficients equal to the median give 0. A flat grey picture above
    // black has only its first coefficient non-zero and a median of 0, which sets the top bit
    // alone.
    std::uint64_t bits = 0;
    for (int u = 0; u < kHashSide; ++u)
        for (int v = 0; v < kHashSide; ++v)
            if (coeffs[static_cast<std::size_t>(u * kHashSide + v)] > median) bits |= bit_at(u, v);
    return bits;
}

std::uint64_t dhash(const GreyImage& src) {
    // Nine columns give eight neighbouring pairs in each of the 8 rows, one bit a pair. A bit is
    // set where the grey rises to the right; equal neighbours give 0, so a row rising throughout
    // yields a byte of ff.
    const GreyImage g = resize_area(src, kHashSide + 1, kHashSide);
    std::uint64_t bits = 0;
    for (int row = 0; row < kHashSide; ++row)
        for (int column = 0; column < kHashSide; ++column)
            if (g.at(column + 1, row) > g.at(column, row)) bits |= bit_at(row, column);
    return bits;
}

}  // namespace sorvane::imaging
