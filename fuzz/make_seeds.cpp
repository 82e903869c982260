// make_fuzz_seeds OUTPUT: writes the fuzz targets' first corpora under
// OUTPUT/<target>/, small files made by the tests' own fixture writers (every
// format and its variants: progressive, 16-bit, palette, tiled, grid HEIC,
// thumbnails, false headers), the variants that only ImageMagick writes
// through its converter, and typical command lines and names.
#include "picture_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using namespace sorvane;

// Small, so that libFuzzer's mutations reach every part of a file quickly.
constexpr int WIDTH = 48;
constexpr int HEIGHT = 32;

// Counts the files that reached the disk, so a seed left out adds nothing and one stored under two
// targets adds two.
int written = 0;

// Empty `bytes` is how the makers below say that this machine lacks an encoder or the converter.
// Such a seed is named on stderr and skipped, while a file that cannot be written ends the whole
// run with exit code 1.
void write_seed(const QString& folder, const QString& name, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        std::fprintf(stderr, "make_fuzz_seeds: %s/%s could not be made here, left out\n",
                     qPrintable(folder), qPrintable(name));
        return;
    }
    // mkpath also makes missing parents and accepts a folder that is already there. Should it
    // fail, the open below fails too and reports the path.
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    // Truncate lets a repeated run replace an older, longer seed without leaving its tail behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    ++written;
}

// Goes through QImageWriter directly because the progressive switch is set on the writer. A failed
// write gives an empty array, which write_seed leaves out.
QByteArray progressive_jpeg(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    return writer.write(image) ? bytes : QByteArray();
}

// `reference` (a PNG file) through ImageMagick's converter with `options`,
// into the format that `name`'s extension gives, or its "FORMAT:" prefix;
// empty without the converter.
QByteArray converted(const QString& reference, const QStringList& options, const QString& name) {
    QString program = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (program.isEmpty()) return {};
    // Everything before the last colon is the format, the rest the file name: "bmp3:plain.bmp"
    // gives "bmp3" and "plain.bmp", while "lzw.tiff" gives an empty format and the extension
    // decides.
    const QString format = name.section(QLatin1Char(':'), 0, -2);
    // The output lies beside the reference, so it goes when the scratch folder does. `name` must
    // not be the reference's own file name, or the conversion would overwrite the input of the
    // later ones.
    const QString output = QFileInfo(reference).dir().filePath(name.section(QLatin1Char(':'), -1));
    QProcess process;
    // The order matters to ImageMagick: the input is read first, the options then act on it, and
    // the output comes last. The arguments go as a list without a shell, so spaces in a path need
    // no quoting.
    process.start(program, QStringList{reference} + options +
                               QStringList{format.isEmpty() ? output : format + ':' + output});
    // Waits at most 60 seconds. A program that does not start also ends here, with the same empty
    // result as a failed conversion.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    QFile file(output);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage translucent(const QImage& photo) {
    QImage out = photo.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Keeps the three colour bytes and sets alpha to 0x80, about half: 0xff336699 becomes
        // 0x80336699. ARGB32 is not premultiplied, so the colours need no scaling to match.
        for (int x = 0; x < out.width(); ++x) line[x] = (line[x] & 0xffffff) | 0x80000000;
    }
    return out;
}

// The reverse of the split in check_command_line: "a" and "b" become three bytes, with a NUL in
// the middle. The first argument must not be empty, since a separator is added only once `out`
// holds something.
QByteArray joined(const QStringList& arguments) {
    QByteArray out;
    for (const QString& argument : arguments) {
        if (!out.isEmpty()) out += '\0';
        out += argument.toUtf8();
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUTPUT\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QImage photo = test::photo_like_picture(WIDTH, HEIGHT, 7);
    const QImage grey = photo.convertToFormat(QImage::Format_Grayscale8);
    const QImage palette = photo.convertToFormat(QImage::Format_Indexed8);
    const QImage deep = photo.convertToFormat(QImage::Format_RGBA64);
    // Holds the reference and all converter output, and is deleted with its contents when main
    // returns.
    QTemporaryDir scratch;
    const QString reference = scratch.filePath(QStringLiteral("reference.png"));
    // Must come before the seed table, whose convert calls read this file while the table is being
    // built.
    if (!test::save_picture(photo, reference, "png")) return 1;

    struct Seed {
        const char* target;
        const char* name;
        QByteArray bytes;
    };
    // The same 64 by 64 is passed to heic_grid below, so the sizes have to change together.
    const QByteArray tile_heic = test::heic_of(test::photo_like_picture(64, 64, 3));
    // `name` here is only the scratch file and its format, not the seed's name: the seed
    // arithmetic.jpg is made as ar.jpg. Each call needs a scratch name of its own.
    auto convert = [&](QStringList options, const char* name) {
        return converted(reference, options, QString::fromLatin1(name));
    };
    // Every encoder and converter runs while this table is filled, before the first seed is
    // written. One that fails leaves an entry with empty bytes and does not stop the others.
    const std::vector<Seed> seeds = {
        {"jpeg", "baseline.jpg", test::encode_picture(photo, "jpeg", 75)},
        {"jpeg", "progressive.jpg", progressive_jpeg(photo)},
        {"jpeg", "grey.jpg", test::encode_picture(grey, "jpeg", 90)},
        {"jpeg", "exif_orientation.jpg",
         test::with_exif_orientation(test::encode_picture(photo, "jpeg", 60), 6)},
        {"jpeg", "claims_too_much.jpg", test::jpeg_claiming(30000, 30000)},
        {"jpeg", "cmyk.jpg", convert({"-colorspace", "CMYK", "-quality", "70"}, "cmyk.jpg")},
        {"jpeg", "arithmetic.jpg", convert({"-define", "jpeg:arithmetic-coding=true"}, "ar.jpg")},
        {"png", "rgb.png", test::encode_picture(photo, "png")},
        {"png", "grey.png", test::encode_picture(grey, "png")},
        {"png", "palette.png", test::encode_picture(palette, "png")},
        {"png", "16bit.png", test::encode_picture(deep, "png")},
        {"png", "alpha.png", test::encode_picture(translucent(photo), "png")},
        {"png", "interlaced.png", convert({"-interlace", "PNG"}, "interlaced.png")},
        {"png", "grey_alpha.png", convert({"-colorspace", "Gray", "-alpha", "set"}, "ga.png")},
        {"png", "claims_too_much.png", test::png_claiming(30000, 30000)},
        {"bmp", "24bit.bmp", test::encode_picture(photo, "bmp")},
        {"bmp", "palette.bmp", test::encode_picture(palette, "bmp")},
        {"bmp", "bmp3.bmp", convert({"-compress", "None"}, "bmp3:plain.bmp")},
        {"bmp", "rle8.bmp",
         convert({"-colors", "16", "-type", "Palette", "-compress", "RLE"}, "bmp3:rle.bmp")},
        {"webp", "lossy.webp", test::encode_picture(photo, "webp", 70)},
        {"webp", "lossless.webp", test::encode_picture(photo, "webp", 100)},
        {"webp", "alpha.webp", test::encode_picture(translucent(photo), "webp", 70)},
        {"tiff", "plain.tiff", test::encode_picture(photo, "tiff")},
        {"tiff", "16bit.tiff", test::encode_picture(deep, "tiff")},
        {"tiff", "palette.tiff", test::encode_picture(palette, "tiff")},
        {"tiff", "alpha.tiff", test::encode_picture(translucent(photo), "tiff")},
        {"tiff", "orientation.tiff", test::tiff_with_orientation(photo, 8)},
        {"tiff", "tiled.tiff", convert({"-define", "tiff:tile-geometry=16x16"}, "tiled.tiff")},
        {"tiff", "lzw.tiff", convert({"-compress", "LZW"}, "lzw.tiff")},
        {"tiff", "planes.tiff", convert({"-interlace", "Plane"}, "planes.tiff")},
        {"tiff", "cmyk16.tiff", convert({"-colorspace", "CMYK", "-depth", "16"}, "cmyk.tiff")},
        {"tiff", "jpeg.tiff", convert({"-compress", "JPEG", "-quality", "60"}, "jpeg.tiff")},
        {"heic", "plain.heic", test::heic_of(photo)},
        {"heic", "thumbnail.heic", test::heic_of(photo, grey, 16)},
        {"heic", "grid.heic", test::heic_grid(tile_heic, 64, 64, 2, 2, 120, 100)},
        {"raw", "mosaic.dng", test::dng_of(photo)},
    };
    for (const Seed& seed : seeds) {
        const QString target = QString::fromLatin1(seed.target);
        // The target becomes part of the folder name: "jpeg" and "baseline.jpg" end up as
        // picture_jpeg/baseline.jpg under OUTPUT.
        write_seed(out + QStringLiteral("/picture_") + target, QString::fromLatin1(seed.name),
                   seed.bytes);
        // The coded-size reader starts from the HEIC files too.
        if (target == QLatin1String("heic"))
            write_seed(out + QStringLiteral("/heif_coded_size"), QString::fromLatin1(seed.name),
                       seed.bytes);
    }

    // The program's name is left out because check_command_line puts it in front itself.
    const std::vector<std::pair<const char*, QStringList>> command_lines = {
        {"plain", {"Photos"}},
        {"level_json", {"--level", "strict", "--json", "/tmp"}},
        {"level_number", {"--level=5", "."}},
        {"move", {"--move", "duplicates", "--log-dir", "/tmp", "/tmp"}},
        {"recycle", {"--recycle", "--fingerprints", "/"}},
        {"help", {"-h"}},
        {"version", {"--version"}},
        {"two_folders", {"a", "b"}},
        {"unknown", {"--frobnicate", "x"}},
    };
    for (const auto& [name, arguments] : command_lines)
        write_seed(out + QStringLiteral("/command_line"), QString::fromLatin1(name),
                   joined(arguments));

    // Written as raw bytes, since not_utf8 could not survive a trip through QString. Each literal
    // ends at its first NUL, so a name holding one would need an explicit length.
    const std::vector<std::pair<const char*, QByteArray>> names = {
        {"plain", "Photos/Trip/IMG_0001.JPG"},
        {"accents", "Caf\xc3\xa9/\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe.jpg"},
        {"controls", "a\x1b[31mred\x07\tb\nc\x7f\xc2\x9b"},
        {"direction", "photo\xe2\x80\xaegpj.exe\xe2\x81\xa6x\xe2\x80\xa8y"},
        {"not_utf8", "IMG_\xe9\xff\xfe.jpg"},
    };
    for (const auto& [name, bytes] : names)
        write_seed(out + QStringLiteral("/visible_text"), QString::fromLatin1(name), bytes);

    // Seeds left out do not change the exit code, so a machine without the converter still gets a
    // usable, smaller corpus.
    std::printf("make_fuzz_seeds: %d seeds under %s\n", written, qPrintable(out));
    return 0;
}
