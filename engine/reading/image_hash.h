#pragma once

// The two 64-bit perceptual hashes of a picture and the reductions they are
// taken from. Pure functions on grey pictures held in memory: safe to use from
// several threads at once.
//
// How a picture becomes its hashes, whatever its file format:
//   1. the full stored size W x H gives the box fit `fit_within(W, H, 256)`
//      and the whole factor `reduction_factor(W, H, 256)` (1, 2, 4 or 8);
//   2. the decoder hands over a grey copy reduced by that factor, each pixel
//      the mean of a factor x factor block (a JPEG decoded at 1/factor scale
//      in the DCT domain is such a copy; other formats go through
//      `BoxReducer`), so that every format of one picture meets step 3 with
//      (nearly) the same pixels; a picture with alpha is laid over one mid
//      grey (128) first, in every format alike, and an opaque one reduces
//      exactly as it would without its alpha channel;
//   3. `resize_area` takes that copy to the box fit: the one final resize that
//      all formats share;
//   4. `phash` and `dhash` are taken from the fitted copy.
//
// Bit order of both hashes: bit 63 (the most significant) is cell (row 0,
// column 0), bit 62 is (row 0, column 1), ..., bit 0 is (row 7, column 7);
// written as 16 hex digits, the hash reads row by row, top to bottom.

#include <cstdint>
#include <span>
#include <vector>

namespace sorvane::imaging {

// A grey picture, row by row, values 0..255 (not rounded).
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // width * height values

    float at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size of a width x height picture reduced to fit within box x box: the
// aspect ratio kept, each side rounded to a whole number of at least 1, a
// picture that fits already unchanged (never enlarged). 4000 x 3000 -> 256 x
// 192. REQUIRES: width, height, box >= 1.
Size fit_within(int width, int height, int box);

// The largest of 1, 2, 4 and 8 by which a width x height picture may be
// reduced (each side to ceil(side / factor)) and still be at least its box
// fit on both sides, so that the final resize only ever shrinks.
int reduction_factor(int width, int height, int box);

// ceil(side / factor): the side of a copy reduced by `factor`, as a JPEG
// decoder scaling by 1/factor makes it.
int reduced_side(int side, int factor);

// Collects the rows of a width x height grey picture and averages each
// factor x factor block into one pixel (blocks at the right and bottom edges
// average only the pixels they have). Holds one reduced row of sums at a
// time besides the result, so the full-size picture never needs to exist in
// grey.
class BoxReducer {
public:
    BoxReducer(int width, int height, int factor);
    // Rows must come in order, 0 to height - 1, each `width` values.
    void add_row(std::span<const float> row);
    // REQUIRES: all rows added.
    GreyImage take();

private:
    void flush_row();

    int width_;
    int height_;
    int factor_;
    int rows_in_block_ = 0;
    int next_row_ = 0;
    GreyImage out_;
    std::vector<double> sums_;
};

// Grey value of an sRGB pixel (ITU-R BT.601 luma, as JPEG stores it).
inline float grey_of(int r, int g, int b) {
    return 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
           0.114f * static_cast<float>(b);
}

// Resamples `src` to width x height by area averaging: each target pixel is
// the mean of the source area it covers, source pixels weighted by their
// overlap. Works both ways (a target pixel smaller than a source pixel takes
// that pixel's value). REQUIRES: src not empty, width, height >= 1.
GreyImage resize_area(const GreyImage& src, int width, int height);

// The DCT hash: `src` resized to 32 x 32, a two-dimensional DCT-II, and of
// the 8 x 8 lowest frequencies (the DC term included) one bit each: set when
// the coefficient lies above the median of those 64.
std::uint64_t phash(const GreyImage& src);

// The difference hash: `src` resized to 9 x 8; bit (row, column) set when the
// pixel at (column + 1, row) is brighter than the one at (column, row).
std::uint64_t dhash(const GreyImage& src);

}  // namespace sorvane::imaging
