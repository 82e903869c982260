#pragma once

// Pictures for tests: a photo-like picture, the same picture saved in every
// format the engine reads, and files that only pretend to be pictures.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>

namespace sorvane::test {

// A deterministic photo-like picture: a sky with a sun, hills with soft
// shading, a few rounded objects, and fine grain like a camera sensor's.
// Different seeds give different scenes.
QImage photo_like_picture(int width, int height, int seed = 1);

// Saves `image` through Qt's writers ("png", "bmp", "tiff", "jpg", "webp"), or
// through libwebp and libtiff as Qt's plug-ins would where Qt has no WebP or
// TIFF writer; `quality` -1 leaves the writer's default (100 makes WebP
// lossless). Returns false when the writer fails.
bool save_picture(const QImage& image, const QString& path, const char* format, int quality = -1);

// Saves `image` as HEIC through libheif. Returns false when libheif has no
// HEVC encoder or the encoding fails.
bool save_heic(const QImage& image, const QString& path);
// The Windows build's libheif decodes only: no HEIC picture can be written
// there, so what needs one is left out, for this reason. Elsewhere the HEVC
// encoder is a build dependency, and a test without it fails.
constexpr bool hevc_encoder_may_be_missing() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}
inline constexpr const char* NO_HEVC_ENCODER =
    "libheif here has no HEVC encoder (the Windows build decodes only): no HEIC can be written";

// A HEIC file of `primary` written through libheif's HEVC encoder at
// `quality` (0 to 100), with a thumbnail made by libheif from `thumbnail` to
// fit `thumbnail_box` when that is not null (as phone cameras and heif-enc
// make them), and an alpha plane when `primary` has an alpha channel. Empty
// when there is no HEVC encoder.
QByteArray heic_of(const QImage& primary, const QImage& thumbnail = {}, int thumbnail_box = 0,
                   int quality = 90);

// A HEIC grid of rows x columns copies of `tile_heic`'s picture (a file of
// one image, as heic_of writes it) that states out_w x out_h pixels, as phone
// cameras write their pictures (libheif writes no grids).
QByteArray heic_grid(const QByteArray& tile_heic, int tile_w, int tile_h, int rows, int columns,
                     int out_w, int out_h);

// A minimal uncompressed DNG camera raw of `image` (a 12-bit RGGB mosaic),
// as a camera raw decoder reads it.
QByteArray dng_of(const QImage& image);

// A small PNG whose header claims width x height pixels; its pixel data is a
// few bytes (a decompression bomb's header).
QByteArray png_claiming(int width, int height);

// A small valid JPEG whose frame header is rewritten to claim width x height.
QByteArray jpeg_claiming(int width, int height);

// `jpeg` with an EXIF segment whose orientation tag is `orientation` (1 to 8)
// inserted after the start-of-image marker.
QByteArray with_exif_orientation(const QByteArray& jpeg, int orientation);

// The bytes of `image` encoded in `format` (as save_picture would write them).
QByteArray encode_picture(const QImage& image, const char* format, int quality = -1);

// A lossless animated WebP of two frames on a canvas of `canvas`: `first`
// at `offset` (even coordinates), not blended, then `second` over the whole
// canvas.
QByteArray animated_webp(QSize canvas, const QImage& first, QPoint offset, const QImage& second);

// `image` as a TIFF whose orientation tag is `orientation` (1 to 8); the
// pixels are stored as they are, not turned.
QByteArray tiff_with_orientation(const QImage& image, int orientation);

// How png_of lays a picture out.
struct PngLayout {
    enum class Colour { Grey, GreyAlpha, Rgb, Rgba, Palette };
    Colour colour = Colour::Rgba;
    int bits = 8;  // 8 or 16 a sample; a palette's indices are 8
    bool interlaced = false;
    // Grey and RGB: the pixels whose alpha is 0 are written in the colour of
    // the first of them, which a tRNS chunk names transparent (every other
    // pixel is written opaque). A palette: a tRNS chunk gives the alpha of
    // each entry.
    bool transparent_colour = false;
};

// `image` written through libpng in `layout`: grey samples are the red
// channel of `image` (a grey picture), a palette picture's indices and
// colours those of an Indexed8 `image`; 16-bit samples come from the
// picture's 16-bit form. Empty when libpng fails.
QByteArray png_of(const QImage& image, const PngLayout& layout);

// How tiff_of_layout lays a picture out: grey (the red channel) or RGB in
// 8 or 16 bits a sample, then, unless `alpha` is None, one extra sample of
// the picture's alpha that the ExtraSamples tag names `alpha`.
struct TiffLayout {
    enum class Alpha { None, Unspecified, Associated, Unassociated };
    bool grey = false;
    int bits = 8;
    Alpha alpha = Alpha::Unassociated;
    int tile = 0;  // the side of square tiles (a multiple of 16), or 0 for strips
};

// An uncompressed TIFF of `image` in `layout`, written through libtiff; the
// colour premultiplied by the alpha when the alpha is associated.
QByteArray tiff_of_layout(const QImage& image, const TiffLayout& layout);

// What reading `path` as a picture says to an unprivileged user (root reads
// anything, so a child process gives up root first): the decoder's error
// text, or "(read)" when the picture was read; nothing when the child could
// not drop its privileges or failed.
std::optional<std::string> picture_error_as_unprivileged_user(const QString& path);

}  // namespace sorvane::test
