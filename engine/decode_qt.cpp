// Everything QImageReader knows (png, bmp, webp, tiff ...), picked by content.
#include "decode_internal.h"

#include <QImage>
#include <QImageReader>

#include <mutex>
#include <vector>

namespace sorvane::imaging::detail {

namespace {

// Decodes a picture whole through Qt and hands it on as a reduced grey copy. read_with_qt applies
// Qt's process-wide allocation limit, has the size checked and decodes one image;
// box_reduce_qimage feeds it row by row, as grey values, to a BoxReducer, and finish receives the
// result with the full size. Content no plugin recognises leaves as NotThisFormat, a failed decode
// as DecodeError.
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
            // Other layouts, such as palette or 16-bit ones, become 32-bit pixels, so the row loop
            // needs only three cases.
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                  : QImage::Format_RGB32);
            // A conversion that cannot allocate its result returns a null image.
            if (image.isNull()) throw DecodeError(std::string("out of memory converting picture"));
    }
    const int width = image.width();
    const int height = image.height();
    BoxReducer reducer(width, height, factor);
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        // QImage pads rows to 4 bytes: 5 RGB888 pixels fill 15 bytes but take 16, so each row's
        // start is asked for.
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

}  // namespace

// Reads through QImageReader, which picks the format from the content.
// Throws NotThisFormat when no Qt image plugin recognises it.
ReducedPicture read_with_qt(const QString& path) {
    set_qt_allocation_limit();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);  // stored orientation, whatever the tags say
    if (!reader.canRead()) throw NotThisFormat{reader.errorString().toStdString()};
    QSize header_size = reader.size();
    // Checked before read() allocates the pixels; a format handler that cannot tell the size
    // beforehand gives an invalid one, and the check then waits for the decoded image.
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

}  // namespace sorvane::imaging::detail
