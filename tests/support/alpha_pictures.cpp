/*
 * Builds ARGB32 pictures in which alpha carries a shape while transparent pixels keep colours of
 * their own, and writes such a picture as BMP bytes. One routine paints the shapes: shape_in_alpha
 * uses it over a uniform hidden colour, and sticker uses it for the hard-edged circle that masks a
 * photo. Pixels stay unpremultiplied, since premultiplying would lose the colour wherever alpha is
 * 0. bmp_with_alpha takes any image and stores alpha beside the colour.
 */
#include "alpha_pictures.h"

#include "picture_support.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <cstdint>

namespace sorvane::test {

const char* name_of(Shape shape) {
    switch (shape) {
        case Shape::Circle:
            return "circle";
        case Shape::Square:
            return "square";
        case Shape::Stripes:
            return "stripes";
        case Shape::Ring:
            return "ring";
    }
    return "";
}

// Source mode makes the brush replace pixels, alpha included, instead of blending with what is
// there. Sizes mostly follow the height, so circles stay round in a wide picture, but a narrow one
// can clip them.
void draw(QImage& image, Shape shape, const QBrush& brush, bool smooth) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    const double w = image.width();
    const double h = image.height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    switch (shape) {
        case Shape::Circle:
            painter.drawEllipse(QPointF(w * 0.5, h * 0.5), h * 0.35, h * 0.35);
            break;
        case Shape::Square:
            painter.drawRect(QRectF(w * 0.15, h * 0.1, h * 0.45, h * 0.45));
            break;
        case Shape::Stripes:  // lines of text, of uneven lengths
            // Widths repeat every three lines: 0.8, 0.67, 0.54, 0.8 and 0.67 of the picture's
            // width.
            for (int line = 0; line < 5; ++line)
                painter.drawRect(QRectF(w * 0.1, h * (0.12 + 0.16 * line),
                                        w * (0.8 - 0.13 * (line % 3)), h * 0.07));
            break;
        case Shape::Ring: {
            // A path fills by the odd-even rule by default, so the inner ellipse is a hole whose
            // pixels keep their earlier value.
            QPainterPath ring;
            ring.addEllipse(QPointF(w * 0.62, h * 0.6), h * 0.32, h * 0.32);
            ring.addEllipse(QPointF(w * 0.62, h * 0.6), h * 0.18, h * 0.18);
            painter.drawPath(ring);
            break;
        }
    }
}

QImage shape_in_alpha(Shape shape, int width, int height, QRgb colour, QRgb hidden) {
    QImage image(width, height, QImage::Format_ARGB32);
    // Clears only the alpha byte: 0xff102030 becomes 0x00102030, invisible but still stored.
    image.fill(hidden & 0x00ffffffu);
    draw(image, shape, QColor::fromRgb(colour), false);
    return image;
}

QImage sticker(int width, int height, bool soft, bool grey) {
    QImage photo = photo_like_picture(width, height, 6);
    if (grey) photo = photo.convertToFormat(QImage::Format_Grayscale8);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // n stays within 0 to 250, so 255 - n cannot go negative. At x = 1, y = 0, n is 138
            // and the hidden colour is (138, 117, 69).
            const int n = (x * 7919 + y * 104729) % 251;
            image.setPixel(x, y, grey ? qRgba(n, n, n, 0) : qRgba(n, 255 - n, n / 2, 0));
        }
    // Soft: the shape's edge fades over a tenth of the picture's height.
    QImage shape(width, height, QImage::Format_ARGB32);
    shape.fill(0);
    if (soft) {
        // Opaque out to 0.75 * 0.45 = 0.3375 of the height, then fading to nothing at 0.45. Beyond
        // that the gradient repeats its last, transparent stop, so the corners stay clear.
        QRadialGradient fade(QPointF(width * 0.5, height * 0.5), height * 0.45);
        fade.setColorAt(0.0, Qt::black);
        fade.setColorAt(0.75, Qt::black);
        fade.setColorAt(1.0, Qt::transparent);
        QPainter painter(&shape);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(shape.rect(), fade);
    } else {
        draw(shape, Shape::Circle, Qt::black, false);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int alpha = qAlpha(shape.pixel(x, y));
            // Skipping these pixels keeps the noise under the transparent part.
            if (alpha == 0) continue;
            const QRgb c = photo.pixel(x, y);
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), alpha));
        }
    return image;
}

QByteArray bmp_with_alpha(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const auto le32 = [](std::uint32_t v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](std::uint16_t v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto pixel_bytes = static_cast<std::uint32_t>(image.width() * image.height() * 4);
    // The fields add up to the 108 declared first: 40 bytes here, 16 of masks, 4 of colour space
    // and 48 of zeros. The positive height means rows run bottom up.
    QByteArray info = le32(108) + le32(static_cast<std::uint32_t>(image.width())) +
                      le32(static_cast<std::uint32_t>(image.height())) + le16(1) + le16(32) +
                      le32(3) + le32(pixel_bytes) + le32(2835) + le32(2835) + le32(0) + le32(0);
    info += le32(0x00ff0000) + le32(0x0000ff00) + le32(0x000000ff) + le32(0xff000000);
    info += le32(0x73524742);      // 'sRGB'
    info += QByteArray(48, '\0');  // end points and gamma, unused for sRGB
    QByteArray bytes = "BM" + le32(14 + 108 + pixel_bytes) + le32(0) + le32(14 + 108) + info;
    // Little-endian ARGB gives the bytes blue, green, red, alpha, matching the masks. Four-byte
    // pixels need no row padding.
    for (int y = image.height() - 1; y >= 0; --y)  // bottom row first
        for (int x = 0; x < image.width(); ++x) bytes += le32(image.pixel(x, y));
    return bytes;
}

}  // namespace sorvane::test
