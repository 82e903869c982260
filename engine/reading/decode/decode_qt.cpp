// BMP, and everything else that QImageReader knows (gif, ico, tga ...). A
// picture with alpha is laid over the reading stage's background.
#include "reading/decode/decode_internal.h"

#include <QImage>
#include <QImageReader>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

void set_qt_allocation_limit() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(MAX_DECODE_MEMORY_MB); });
}

// The alpha byte of a QRgb as it lies in memory.
const std::size_t ALPHA_BYTE = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;

// How the colour of a 32-bit picture stands to its alpha.
AlphaKind alpha_of(QImage::Format format) {
    switch (format) {
        case QImage::Format_ARGB32:
            return AlphaKind::Straight;
        case QImage::Format_ARGB32_Premultiplied:
            return AlphaKind::Premultiplied;
        default:
            return AlphaKind::None;
    }
}

// The greys of a row of 32-bit pixels, over the background where they have
// alpha.
void grey_row_32bit(const QRgb* px, int width, AlphaKind alpha, float* out) {
    for (int x = 0; x < width; ++x) out[x] = grey_of(qRed(px[x]), qGreen(px[x]), qBlue(px[x]));
    compose_over_background({out, static_cast<std::size_t>(width)},
                            reinterpret_cast<const unsigned char*>(px) + ALPHA_BYTE, sizeof *px,
                            alpha);
}

// The grey of each of the 256 indices of a palette picture, as converting
// the picture to 32-bit colour would give it (the same conversion, on a
// ramp of every index), over the background where an entry is transparent:
// the picture itself needs no 32-bit copy.
std::array<float, 256> palette_greys(const QImage& image) {
    QImage ramp(256, 1, QImage::Format_Indexed8);
    ramp.setColorTable(image.colorTable());
    for (int i = 0; i < 256; ++i) ramp.scanLine(0)[i] = static_cast<uchar>(i);
    const QImage colours = ramp.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                        : QImage::Format_RGB32);
    if (colours.isNull()) throw DecodeError(std::string("out of memory converting picture"));
    std::array<float, 256> greys{};
    grey_row_32bit(reinterpret_cast<const QRgb*>(colours.constScanLine(0)), 256,
                   alpha_of(colours.format()), greys.data());
    return greys;
}

GreyImage box_reduce_qimage(const QImage& source, int factor) {
    if (source.format() == QImage::Format_Indexed8) {
        const std::array<float, 256> greys = palette_greys(source);
        const int width = source.width();
        BoxReducer reducer(width, source.height(), factor);
        std::vector<float> row(static_cast<std::size_t>(width));
        for (int y = 0; y < source.height(); ++y) {
            const uchar* line = source.constScanLine(y);
            for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = greys[line[x]];
            reducer.add_row(row);
        }
        return reducer.take();
    }
    QImage image = source;
    switch (image.format()) {
        case QImage::Format_Grayscale8:
        case QImage::Format_RGB888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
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
            grey_row_32bit(reinterpret_cast<const QRgb*>(line), width, alpha_of(image.format()),
                           row.data());
        }
        reducer.add_row(row);
    }
    return reducer.take();
}

std::uint32_t le16(const QByteArray& b, int at) {
    return static_cast<std::uint8_t>(b[at]) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}
std::uint32_t le32(const QByteArray& b, int at) { return le16(b, at) | le16(b, at + 2) << 16; }

// Qt's BMP reader hands back a partly filled picture when the file ends
// early: the header says how many bytes of pixels must follow, so a file
// shorter than that is refused before Qt reads it.
void check_bmp_is_complete(QFile& file) {
    const QByteArray head = file.peek(54);
    if (head.size() < 26) throw DecodeError(std::string("file ends early"));
    const std::int64_t offset = le32(head, 10);
    const std::uint32_t info_size = le32(head, 14);
    std::int64_t width = 0, height = 0, bits = 0, compression = 0, image_size = 0;
    if (info_size == 12) {  // the old OS/2 header: 16-bit sizes
        width = le16(head, 18);
        height = le16(head, 20);
        bits = le16(head, 24);
    } else if (info_size >= 40 && head.size() >= 38) {
        width = static_cast<std::int32_t>(le32(head, 18));
        height = static_cast<std::int32_t>(le32(head, 22));
        bits = le16(head, 28);
        compression = le32(head, 30);
        image_size = le32(head, 34);
    } else {
        throw DecodeError(std::string("damaged BMP header"));
    }
    if (height < 0) height = -height;  // stored top row first
    check_size(width, height);
    std::int64_t pixel_bytes = 0;
    switch (compression) {
        case 0:  // plain rows, each padded to 4 bytes
        case 3:  // bit fields
        case 6:  // bit fields with alpha
            pixel_bytes = (width * bits + 31) / 32 * 4 * height;
            break;
        case 1:  // run-length coded: the header must record the coded size
        case 2:
            if (image_size == 0)
                throw DecodeError(std::string("run-length coded BMP without its data size"));
            pixel_bytes = image_size;
            break;
        default:
            break;  // Qt refuses these itself
    }
    if (offset + pixel_bytes > file.size())
        throw DecodeError(QStringLiteral("file ends early: its pixels need %1 bytes, it has %2")
                              .arg(offset + pixel_bytes)
                              .arg(file.size()));
}

// A reader of `file` from its start; `format` empty: told by content.
void set_up_reader(QImageReader& reader, QFile& file, const QByteArray& format) {
    set_qt_allocation_limit();
    reader.setDevice(&file);
    reader.setFormat(format);
    reader.setDecideFormatFromContent(format.isEmpty());
    reader.setAutoTransform(false);  // stored orientation, whatever the tags say
}

}  // namespace

// Reads the first frame through QImageReader into a picture allocated and
// cleared here, so that what the reader leaves alone is zero, never old
// memory, and an allocation failure is named as one.
ReducedPicture decode_with_qt(QFile& file, const QByteArray& format) {
    std::optional<QImageReader> reader(std::in_place);
    set_up_reader(*reader, file, format);
    if (!reader->canRead()) throw DecodeError(reader->errorString());
    QSize header_size = reader->size();
    QImage::Format read_format = QImage::Format_Invalid;
    if (!header_size.isValid()) {
        // A plugin that tells the size only once it has read, into a picture
        // of its own whose pixels it may leave unset (a run-length BMP that
        // skips some): read once for the size, then again into a picture
        // cleared here.
        const QImage sized = reader->read();
        if (sized.isNull()) throw DecodeError(reader->errorString());
        check_size(sized.width(), sized.height());
        header_size = sized.size();
        read_format = sized.format();
        if (!file.seek(0)) throw DecodeError(file.errorString());
        reader.emplace();
        set_up_reader(*reader, file, format);
        if (!reader->canRead()) throw DecodeError(reader->errorString());
    }
    check_size(header_size.width(), header_size.height());
    const std::int64_t pixels = std::int64_t{header_size.width()} * header_size.height();
    // The picture as the reader makes it (up to 8 bytes a pixel) and a
    // 32-bit copy for the reduction.
    const MemoryGrant grant = reserve_decode_memory(pixels * (8 + 4));

    QImage image;
    QImage::Format stored = reader->imageFormat();
    if (stored == QImage::Format_Invalid) stored = read_format;
    if (stored != QImage::Format_Invalid) {
        image = QImage(header_size, stored);
        if (image.isNull())
            throw DecodeError(QStringLiteral("out of memory for a %1x%2 picture")
                                  .arg(header_size.width())
                                  .arg(header_size.height()));
        std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
    }
    if (!reader->read(&image) || image.isNull()) throw DecodeError(reader->errorString());
    if (image.size() != header_size)
        throw DecodeError(QStringLiteral("picture is %1x%2, its header says %3x%4")
                              .arg(image.width())
                              .arg(image.height())
                              .arg(header_size.width())
                              .arg(header_size.height()));
    const Size full{header_size.width(), header_size.height()};
    return finish(full,
                  box_reduce_qimage(image, reduction_factor(full.width, full.height, HASH_BOX)));
}

namespace {

bool is_bmp(const QByteArray& head) { return starts_with(head, "BM", 2); }

bool recognise_bmp(PictureFile& file) { return is_bmp(file.head()); }

QString refuse_bmp(PictureFile&) { return QStringLiteral("not a BMP file"); }

ReducedPicture decode_bmp(PictureFile& file) {
    check_bmp_is_complete(file.from_start());
    return decode_with_qt(file.from_start(), "bmp");
}

// Anything else: the file is Qt's when one of its image readers reads it,
// and that reader is one that every system's Qt has: its own (BMP, PNG, the
// portable maps, XBM, XPM) and its GIF, ICO and JPEG plug-ins. Which other
// plug-ins Qt has depends on the system (TGA, WBMP, ICNS, MNG, WebP and TIFF
// plug-ins on Linux, none of them on Windows), and a picture that one
// system reads and another refuses would make their scans find otherwise.
bool is_anything(const QByteArray&) { return true; }

bool read_on_every_system(const QByteArray& format) {
    static constexpr const char* EVERYWHERE[] = {"bmp", "cur", "gif", "ico", "jpeg", "jpg",
                                                 "pbm", "pgm", "png", "ppm", "xbm",  "xpm"};
    return std::any_of(std::begin(EVERYWHERE), std::end(EVERYWHERE),
                       [&](const char* name) { return format == name; });
}

bool recognise_any(PictureFile& file) {
    QImageReader reader;
    set_up_reader(reader, file.from_start(), {});
    return reader.canRead() && read_on_every_system(reader.format());
}

QString refuse_any(PictureFile& file) {
    QImageReader reader;
    set_up_reader(reader, file.from_start(), {});
    // A format that only some systems read is refused in the words of a Qt
    // that has no reader for it, so that the refusal reads alike everywhere.
    if (reader.canRead()) return QImageReader::tr("Unsupported image format");
    return reader.errorString();
}

ReducedPicture decode_any(PictureFile& file) { return decode_with_qt(file.from_start(), {}); }

}  // namespace

const PictureFormat BMP_FORMAT{is_bmp, recognise_bmp, decode_bmp, refuse_bmp};
const PictureFormat QT_FORMAT{is_anything, recognise_any, decode_any, refuse_any};

}  // namespace sorvane::imaging::detail
