// Draws the program icon and writes it as a multi-size Windows icon, or as
// one PNG of the size given (for the freedesktop icon theme).
//
//   make_icon OUTPUT.ico
//   make_icon --png SIZE OUTPUT.png
//
// Each size is painted from the same vector drawing and encoded by Qt's own
// ico writer (one image per file); the single-image files are then joined
// into one icon directory so that the shell can pick the size it needs.

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};

const QColor kBackground(0x0D, 0x11, 0x17);
const QColor kPanel(0x21, 0x26, 0x2D);
const QColor kOutline(0x30, 0x36, 0x3D);
const QColor kGreen(0x26, 0xFF, 0xB1);

// Two overlapping picture frames (a copy behind the original) with a green
// tick on the front one, on a dark rounded tile. Drawn on a 256 x 256 canvas.
void paint_icon(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.fillPath(tile, kBackground);
    p.setPen(QPen(kOutline, 6));
    p.drawPath(tile);

    // The copy behind.
    p.setPen(QPen(kOutline, 10));
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(40, 40, 130, 130), 18, 18);

    // The original in front, with a hill and a sun.
    const QRectF front(86, 86, 130, 130);
    p.setPen(QPen(kGreen, 12));
    p.setBrush(kBackground);
    p.drawRoundedRect(front, 18, 18);

    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(180, 122), 14, 14);
    QPainterPath hill;
    hill.moveTo(100, 200);
    hill.lineTo(136, 148);
    hill.lineTo(160, 176);
    hill.lineTo(174, 162);
    hill.lineTo(202, 200);
    hill.closeSubpath();
    p.drawPath(hill);
}

QImage render(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 256.0, size / 256.0);
    paint_icon(p);
    return image;
}

// One image as a complete single-entry .ico file, encoded by Qt.
QByteArray encode_single(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot encode icon: %s\n", qPrintable(writer.errorString()));
        return {};
    }
    return bytes;
}

// ICONDIR is 6 bytes (reserved, type 1, count); each ICONDIRENTRY is 16 bytes
// and ends with the image's byte size and offset (two little-endian uint32).
constexpr int kDirSize = 6;
constexpr int kEntrySize = 16;

QByteArray join_icons(const std::vector<QByteArray>& singles) {
    QByteArray header(kDirSize, '\0');
    qToLittleEndian<quint16>(1, header.data() + 2);
    qToLittleEndian<quint16>(static_cast<quint16>(singles.size()), header.data() + 4);

    QByteArray entries;
    QByteArray images;
    quint32 offset = static_cast<quint32>(kDirSize + kEntrySize * singles.size());
    for (const QByteArray& single : singles) {
        QByteArray entry = single.mid(kDirSize, kEntrySize);
        const quint32 size = qFromLittleEndian<quint32>(entry.constData() + 8);
        const quint32 old_offset = qFromLittleEndian<quint32>(entry.constData() + 12);
        qToLittleEndian<quint32>(offset, entry.data() + 12);
        entries += entry;
        images += single.mid(old_offset, size);
        offset += size;
    }
    return header + entries + images;
}

int write_png(const char* size_text, const char* output) {
    bool ok = false;
    const int size = QString::fromLatin1(size_text).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
        std::fprintf(stderr, "make_icon: bad size '%s'\n", size_text);
        return 2;
    }
    QImageWriter writer(QString::fromLocal8Bit(output), "png");
    if (!writer.write(render(size))) {
        std::fprintf(stderr, "make_icon: cannot write %s: %s\n", output,
                     qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);  // for the image format plugins
    if (argc == 4 && qstrcmp(argv[1], "--png") == 0) return write_png(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico | make_icon --png SIZE OUTPUT.png\n");
        return 2;
    }
    std::vector<QByteArray> singles;
    for (int size : kSizes) {
        QByteArray single = encode_single(render(size));
        if (single.size() < kDirSize + kEntrySize) return 1;
        singles.push_back(std::move(single));
    }
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(join_icons(singles)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
