// alpha-bench: what laying pictures with alpha over the background costs the
// reading stage. Writes one photo-like picture as PNG, TIFF and WebP, each
// without alpha, with an alpha channel that is opaque everywhere and with a
// translucent one, and times read_reduced_picture on each in turn, round
// after round. Exits with 1 when an opaque picture with alpha does not hash
// as the same picture without. See bench/README.md.
#include "process_clock.h"
#include "reading/decode/image_decode.h"
#include "reading/image_hash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using sorvane::bench::cpu_seconds;

// A sky, a sun, a few shaded discs and per-pixel grain: enough detail that
// no stage can skip work on flat areas.
QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, height);
        sky.setColorAt(0, QColor(90, 150, 230));
        sky.setColorAt(1, QColor(230, 200, 150));
        p.fillRect(image.rect(), sky);
        for (int i = 0; i < 24; ++i) {
            const QPointF centre(width * ((i * 37) % 100) / 100.0,
                                 height * ((i * 61) % 100) / 100.0);
            const double r = height * (0.03 + 0.01 * (i % 7));
            QRadialGradient body(centre, r);
            body.setColorAt(0, QColor::fromHsv((i * 47) % 360, 120, 240));
            body.setColorAt(1, QColor::fromHsv((i * 83) % 360, 200, 60));
            p.setPen(Qt::NoPen);
            p.setBrush(body);
            p.drawEllipse(centre, r, r);
        }
    }
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = static_cast<int>((state >> 24) % 13) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255),
                           std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

// The same picture with an alpha channel: opaque everywhere, or fading out
// towards the edges.
QImage with_alpha(const QImage& image, bool translucent) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    if (!translucent) return out;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int edge = std::min({x, y, out.width() - 1 - x, out.height() - 1 - y});
            const int alpha = std::min(255, edge * 255 / std::max(1, out.height() / 4));
            line[x] = (line[x] & 0x00ffffffu) | static_cast<QRgb>(alpha) << 24;
        }
    }
    return out;
}

struct Variant {
    std::string name;
    QString path;
    std::vector<double> wall_ms;  // per decode
    std::vector<double> cpu_ms;
    std::uint64_t p = 0;
    std::uint64_t d = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int rounds = args.size() > 1 ? args[1].toInt() : 7;
    const int width = args.size() > 3 ? args[2].toInt() : 3000;
    const int height = args.size() > 3 ? args[3].toInt() : 2000;
    if (rounds < 1 || width < 1 || height < 1) {
        std::fprintf(stderr, "usage: alpha-bench [ROUNDS [WIDTH HEIGHT]]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QImage rgb = photo(width, height);
    const QImage opaque = with_alpha(rgb, false);
    const QImage translucent = with_alpha(rgb, true);
    struct Picture {
        const char* name;
        const QImage* image;
        const char* format;
        int quality;
    };
    const Picture pictures[] = {
        {"png, no alpha", &rgb, "png", -1},
        {"png, opaque alpha", &opaque, "png", -1},
        {"png, translucent", &translucent, "png", -1},
        {"tiff, no alpha", &rgb, "tiff", -1},
        {"tiff, opaque alpha", &opaque, "tiff", -1},
        {"tiff, translucent", &translucent, "tiff", -1},
        {"webp lossy, no alpha", &rgb, "webp", 85},
        {"webp lossy, translucent", &translucent, "webp", 85},
    };
    std::vector<Variant> variants;
    for (const Picture& picture : pictures) {
        if (!QImageWriter::supportedImageFormats().contains(picture.format)) {
            std::printf("%-26s left out: Qt here writes no %s\n", picture.name, picture.format);
            continue;
        }
        Variant v{picture.name,
                  dir.filePath(QString::number(variants.size()) + "." +
                               QString::fromLatin1(picture.format)),
                  {},
                  {}};
        QImageWriter writer(v.path, picture.format);
        if (picture.quality >= 0) writer.setQuality(picture.quality);
        if (!writer.write(*picture.image)) {
            std::fprintf(stderr, "cannot write %s: %s\n", picture.name,
                         writer.errorString().toUtf8().constData());
            return 2;
        }
        variants.push_back(std::move(v));
    }

    // Each file is decoded a few times in a row and the fastest counts for
    // the round, so that what one file leaves behind (a large allocation,
    // the cache) weighs on the next one's first decode only.
    constexpr int IN_A_ROW = 3;
    std::printf(
        "%d x %d pixels, %d rounds; in each, every file in turn, the fastest of %d "
        "decodes in a row\n",
        width, height, rounds, IN_A_ROW);
    for (int round = 0; round < rounds; ++round) {
        for (Variant& v : variants) {
            double wall = 0;
            double cpu = 0;
            for (int i = 0; i < IN_A_ROW; ++i) {
                QElapsedTimer timer;
                const double cpu_before = cpu_seconds();
                timer.start();
                const sorvane::imaging::ReducedPicture reduced =
                    sorvane::imaging::read_reduced_picture(v.path);
                const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
                if (i == 0 || ms < wall) {
                    wall = ms;
                    cpu = (cpu_seconds() - cpu_before) * 1e3;
                }
                v.p = sorvane::imaging::phash(reduced.fitted);
                v.d = sorvane::imaging::dhash(reduced.fitted);
            }
            v.wall_ms.push_back(wall);
            v.cpu_ms.push_back(cpu);
        }
    }

    std::printf("%-26s %12s %12s %12s  %-16s %-16s\n", "picture", "wall ms med", "wall ms min",
                "cpu ms med", "pHash", "dHash");
    for (const Variant& v : variants)
        std::printf("%-26s %12.1f %12.1f %12.1f  %016llx %016llx\n", v.name.c_str(),
                    median(v.wall_ms), *std::min_element(v.wall_ms.begin(), v.wall_ms.end()),
                    median(v.cpu_ms), static_cast<unsigned long long>(v.p),
                    static_cast<unsigned long long>(v.d));

    // An opaque alpha channel must change nothing.
    int faults = 0;
    for (const Variant& with : variants) {
        if (with.name.find("opaque alpha") == std::string::npos) continue;
        const std::string format = with.name.substr(0, with.name.find(','));
        for (const Variant& without : variants)
            if (without.name == format + ", no alpha" &&
                (with.p != without.p || with.d != without.d)) {
                std::printf("FAULT: %s does not hash as %s\n", with.name.c_str(),
                            without.name.c_str());
                ++faults;
            }
    }
    return faults == 0 ? 0 : 1;
}
