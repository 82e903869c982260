#include "image_decode.h"

#include "native_path.h"
#include "photo_tool_v16.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <turbojpeg.h>

#include <memory>
#include <mutex>
#include <vector>

namespace sorvane::imaging {

namespace {

// The file's bytes, or DecodeError with the file system's description.
QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw DecodeError(file.errorString());
    if (file.size() > MAX_PICTURE_FILE_BYTES)
        throw DecodeError(
            QStringLiteral("file too large to be a picture (%1 bytes)").arg(file.size()));
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) throw DecodeError(file.errorString());
    if (data.isEmpty()) throw DecodeError(std::string("empty file"));
    return data;
}

void check_size(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        throw DecodeError(QStringLiteral("invalid picture size %1x%2").arg(width).arg(height));
    if (width * height > MAX_PICTURE_PIXELS)
        throw DecodeError(QStringLiteral("picture too large: %1x%2 pixels (limit %3)")
                              .arg(width)
                              .arg(height)
                              .arg(MAX_PICTURE_PIXELS));
}

// The reduced copy taken to the box fit of the full size: the one resize that
// every format shares.
ReducedPicture finish(Size full, GreyImage reduced) {
    ReducedPicture out;
    out.full = full;
    out.pixels = std::int64_t{full.width} * full.height;
    const Size fit = fit_within(full.width, full.height, HASH_BOX);
    out.fitted = resize_area(reduced, fit.width, fit.height);
    return out;
}

// An interleaved 8-bit picture (grey, RGB or RGBA-like), reduced by `factor`.
GreyImage box_reduce_8bit(const unsigned char* data, int width, int height, std::size_t stride,
                          int channels, int factor) {
    BoxReducer reducer(width, height, factor);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const unsigned char* p = data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += channels)
            row[static_cast<std::size_t>(x)] =
                channels < 3 ? static_cast<float>(p[0]) : grey_of(p[0], p[1], p[2]);
        reducer.add_row(row);
    }
    return reducer.take();
}

// --- JPEG: libjpeg-turbo, scaled in the DCT domain -------------------------

struct TjCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Thrown when the bytes are not a JPEG at all, so another decoder may try.
struct NotThisFormat {
    std::string message;
};

ReducedPicture read_jpeg(const QByteArray& data) {
    const std::unique_ptr<void, TjCloser> tj(tjInitDecompress());
    if (!tj) throw DecodeError(std::string(tjGetErrorStr2(nullptr)));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const auto length = static_cast<unsigned long>(data.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes, length, &width, &height, &subsampling, &colorspace) !=
        0)
        throw NotThisFormat{tjGetErrorStr2(tj.get())};
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    const tjscalingfactor scale{1, factor};
    const int out_w = TJSCALED(width, scale);
    const int out_h = TJSCALED(height, scale);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int channels = cmyk ? 4 : 1;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(out_w) *
                                      static_cast<std::size_t>(out_h) *
                                      static_cast<std::size_t>(channels));
    // LIMITSCANS refuses progressive files with absurd numbers of scans.
    if (tjDecompress2(tj.get(), bytes, length, pixels.data(), out_w, 0, out_h,
                      cmyk ? TJPF_CMYK : TJPF_GRAY, TJFLAG_LIMITSCANS) != 0) {
        const std::string message = tjGetErrorStr2(tj.get());
        // Warnings such as extraneous bytes leave a whole picture; a file that
        // ends early leaves a partly grey one, which is damage.
        const bool truncated = QString::fromStdString(message).contains(
            QLatin1String("premature end"), Qt::CaseInsensitive);
        if (tjGetErrorCode(tj.get()) != TJERR_WARNING || truncated) throw DecodeError(message);
    }

    GreyImage reduced{out_w, out_h, {}};
    reduced.pixels.resize(static_cast<std::size_t>(out_w) * static_cast<std::size_t>(out_h));
    for (std::size_t i = 0; i < reduced.pixels.size(); ++i) {
        if (!cmyk) {
            reduced.pixels[i] = pixels[i];
            continue;
        }
        // Adobe CMYK JPEGs store inverted inks: 255 is no ink.
        const unsigned char* p = &pixels[i * 4];
        const int k = p[3];
        reduced.pixels[i] = grey_of(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
    }
    return finish({width, height}, std::move(reduced));
}

// --- Everything QImageReader knows: png, bmp, webp, tiff ... ---------------

void set_qt_allocation_limit() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(MAX_DECODE_MEMORY_MB); });
}

GreyImage box_reduce_qimage(const QImage& source, int factor) {
    QImage image = source;
    switch (image.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
            break;
        default:
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                  : QImage::Format_RGB32);
            if (image.isNull()) throw DecodeError(std::string("out of memory converting picture"));
    }
    const int width = image.width();
    const int height = image.height();
    BoxReducer reducer(width, height, factor);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        if (image.format() == QImage::Format_Grayscale8) {
            for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = line[x];
        } else if (image.format() == QImage::Format_RGB888) {
            for (int x = 0; x < width; ++x)
                row[static_cast<std::size_t>(x)] =
                    grey_of(line[3 * x], line[3 * x + 1], line[3 * x + 2]);
        } else {
            const auto* px = reinterpret_cast<const QRgb*>(line);
            // The colour of transparent pixels is taken as stored.
            for (int x = 0; x < width; ++x)
                row[static_cast<std::size_t>(x)] =
                    grey_of(qRed(px[x]), qGreen(px[x]), qBlue(px[x]));
        }
        reducer.add_row(row);
    }
    return reducer.take();
}

// Reads through QImageReader, which picks the format from the content.
// Throws NotThisFormat when no Qt image plugin recognises it.
ReducedPicture read_with_qt(const QString& path) {
    set_qt_allocation_limit();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);  // stored orientation, whatever the tags say
    if (!reader.canRead()) throw NotThisFormat{reader.errorString().toStdString()};
    QSize header_size = reader.size();
    if (header_size.isValid()) check_size(header_size.width(), header_size.height());

    const QImage image = reader.read();  // the first frame or page
    if (image.isNull()) throw DecodeError(reader.errorString());
    if (!header_size.isValid()) {
        header_size = image.size();
        check_size(header_size.width(), header_size.height());
    }
    const Size full{header_size.width(), header_size.height()};
    return finish(full,
                  box_reduce_qimage(image, reduction_factor(full.width, full.height, HASH_BOX)));
}

// --- HEIC / HEIF: libheif ---------------------------------------------------

void init_libheif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void check_heif(const heif_error& error) {
    if (error.code != heif_error_Ok) throw DecodeError(std::string(error.message));
}

ReducedPicture read_heif(const QByteArray& data) {
    init_libheif();
    const std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx) throw DecodeError(std::string("out of memory"));
    heif_context_set_maximum_image_size_limit(ctx.get(), 16384);
    const heif_error read = heif_context_read_from_memory_without_copy(
        ctx.get(), data.constData(), static_cast<std::size_t>(data.size()), nullptr);
    if (read.code != heif_error_Ok) throw NotThisFormat{read.message};

    heif_image_handle* raw_handle = nullptr;
    check_heif(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(raw_handle);
    // The stored size, before any rotation or crop that the file asks for.
    int width = heif_image_handle_get_ispe_width(handle.get());
    int height = heif_image_handle_get_ispe_height(handle.get());
    if (width <= 0 || height <= 0) {
        width = heif_image_handle_get_width(handle.get());
        height = heif_image_handle_get_height(handle.get());
    }
    check_size(width, height);

    const std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(
        heif_decoding_options_alloc());
    options->ignore_transformations = 1;
    heif_image* raw_image = nullptr;
    check_heif(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 heif_chroma_interleaved_RGB, options.get()));
    const std::unique_ptr<heif_image, HeifImageRelease> image(raw_image);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0) throw DecodeError(std::string("no picture data"));
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw DecodeError(std::string("unsupported bit depth"));
    const int factor = reduction_factor(width, height, HASH_BOX);
    return finish({width, height},
                  box_reduce_8bit(plane, w, h, static_cast<std::size_t>(stride), 3, factor));
}

// --- Camera raw: LibRaw (the thread-safe libraw_r) -------------------------

struct RawImageFree {
    void operator()(libraw_processed_image_t* i) const { LibRaw::dcraw_clear_mem(i); }
};

void check_raw(int rc) {
    if (rc != LIBRAW_SUCCESS) throw DecodeError(std::string(libraw_strerror(rc)));
}

ReducedPicture read_raw(const QString& path) {
    const auto raw = std::make_unique<LibRaw>();  // large: kept off the pool thread's stack
    raw->imgdata.params.max_raw_memory_mb = MAX_DECODE_MEMORY_MB;
#ifdef Q_OS_WIN
    const int opened = raw->open_file(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    const int opened = raw->open_file(QFile::encodeName(path).constData());
#endif
    if (opened == LIBRAW_FILE_UNSUPPORTED) throw NotThisFormat{libraw_strerror(opened)};
    check_raw(opened);
    const int width = raw->imgdata.sizes.width;
    const int height = raw->imgdata.sizes.height;
    check_size(width, height);

    const int factor = reduction_factor(width, height, HASH_BOX);
    raw->imgdata.params.user_flip = 0;  // stored orientation
    raw->imgdata.params.half_size = factor >= 2 ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    check_raw(raw->unpack());
    check_raw(raw->dcraw_process());
    int rc = LIBRAW_SUCCESS;
    const std::unique_ptr<libraw_processed_image_t, RawImageFree> image(
        raw->dcraw_make_mem_image(&rc));
    check_raw(rc);
    if (!image || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || image->width == 0 ||
        image->height == 0)
        throw DecodeError(std::string("no picture data"));
    const int w = image->width;
    const int h = image->height;
    const int channels = image->colors;
    return finish({width, height},
                  box_reduce_8bit(image->data, w, h,
                                  static_cast<std::size_t>(w) * static_cast<std::size_t>(channels),
                                  channels, factor >= 2 ? factor / 2 : 1));
}

}  // namespace

ReducedPicture read_reduced_picture(const QString& path) {
    if (is_special_file(path)) throw DecodeError(std::string("not a regular file"));
    const QString ext = extension_of(QFileInfo(path).fileName());
    // A file whose own decoder does not recognise it may still be another
    // kind of picture under a wrong name; QImageReader tries by content, and
    // when it knows the file neither, the first decoder's reason is given.
    try {
        if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
            return read_jpeg(read_whole_file(path));
        if (ext == QLatin1String("heic") || ext == QLatin1String("heif"))
            return read_heif(read_whole_file(path));
        if (ext == QLatin1String("raw")) return read_raw(path);
    } catch (const NotThisFormat& first) {
        try {
            return read_with_qt(path);
        } catch (const NotThisFormat&) {
            throw DecodeError(first.message);
        }
    }
    try {
        return read_with_qt(path);
    } catch (const NotThisFormat& unknown) {
        throw DecodeError(unknown.message);
    }
}

}  // namespace sorvane::imaging
