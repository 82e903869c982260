// Writes a small corpus of damaged pictures of every format the reading stage
// knows into the folder given as the only argument: for each format an
// intact file, copies cut short at a few points (named cut_*) and copies
// with single bytes changed (named flip_*). Prints nothing; exits 1 when a
// picture cannot be written. Where libheif cannot encode (the Windows build)
// the HEIC files are left out, and it says so.
#include "picture_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray heic_of(const QImage& image, const QString& scratch) {
    if (!sorvane::test::save_heic(image, scratch)) return {};
    QFile file(scratch);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(scratch);
    return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: damaged-corpus FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) return 1;
    using sorvane::test::encode_picture;
    // Large enough to be reduced (factor 2), small enough for memcheck.
    const QImage photo = sorvane::test::photo_like_picture(600, 450, 21);
    QImage translucent = photo.convertToFormat(QImage::Format_ARGB32);
    translucent.setPixel(10, 10, 0x20406080);
    struct Format {
        const char* name;
        QByteArray bytes;
    };
    const Format formats[] = {
        {"jpg", encode_picture(photo, "jpg", 90)},
        {"png", encode_picture(photo, "png")},
        {"alpha.png", encode_picture(translucent, "png")},
        {"bmp", encode_picture(photo, "bmp")},
        {"webp", encode_picture(photo, "webp", 80)},
        {"lossless.webp", encode_picture(photo, "webp", 100)},
        {"tiff", encode_picture(photo, "tiff")},
        {"heic", heic_of(photo, folder.filePath(QStringLiteral("scratch.heic")))},
        {"raw", sorvane::test::dng_of(photo)},
    };
    for (const Format& f : formats) {
        const qsizetype n = f.bytes.size();
        if (n == 0 && qstrcmp(f.name, "heic") == 0 &&
            sorvane::test::hevc_encoder_may_be_missing()) {
            std::fprintf(stderr, "no heic pictures: %s\n", sorvane::test::NO_HEVC_ENCODER);
            continue;
        }
        if (n < 1000) {
            std::fprintf(stderr, "cannot write a %s picture\n", f.name);
            return 1;
        }
        bool ok = write(folder.filePath(QStringLiteral("intact.%1").arg(f.name)), f.bytes);
        for (const qsizetype keep : {n / 5, n / 2, n * 4 / 5, n - 9}) {
            const QString name = QStringLiteral("cut_%1.%2").arg(keep).arg(f.name);
            ok = ok && write(folder.filePath(name), f.bytes.left(keep));
        }
        for (const qsizetype at : {n / 3, n * 2 / 3}) {
            QByteArray changed = f.bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x41);
            const QString name = QStringLiteral("flip_%1.%2").arg(at).arg(f.name);
            ok = ok && write(folder.filePath(name), changed);
        }
        if (!ok) return 1;
    }
    return 0;
}
