// The JPEG, HEIC and camera raw decoders on damaged files, false headers,
// thumbnails and unreadable files.
#include "file_helpers.h"
#include "kept_pictures.h"
#include "picture_support.h"
#include "reading/decode/image_decode.h"
#include "stages.h"
#include "test_support.h"

#include <libheif/heif.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sorvane::imaging {
namespace {

using test::heic_grid;

std::uint64_t phash_of(const QString& path) { return phash(read_reduced_picture(path).fitted); }

// The message of the DecodeError that reading `path` gives; fails the test
// when the file is read.
std::string error_of(const QString& path) {
    try {
        read_reduced_picture(path);
    } catch (const DecodeError& e) {
        return e.what();
    }
    ADD_FAILURE() << path.toStdString() << " was read";
    return {};
}

// `heic` with every image size box (ispe) that states from_w x from_h
// rewritten to state to_w x to_h.
QByteArray with_ispe(QByteArray heic, int from_w, int from_h, int to_w, int to_h) {
    auto be32 = [](int v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    const QByteArray from = QByteArray("ispe") + QByteArray(4, '\0') + be32(from_w) + be32(from_h);
    const QByteArray to = QByteArray("ispe") + QByteArray(4, '\0') + be32(to_w) + be32(to_h);
    EXPECT_TRUE(heic.contains(from));
    return heic.replace(from, to);
}

// `bytes` with 16 bytes from `at` inverted.
QByteArray flipped(QByteArray bytes, qsizetype at) {
    for (qsizetype i = at; i < at + 16 && i < bytes.size(); ++i) bytes[i] = char(~bytes[i]);
    return bytes;
}

// The HEIC pictures are kept files (tests/data/pictures/heic/), written once
// by libheif's HEVC encoder from photo_like_picture's scene of the size and
// seed in their names: not every build can write HEIC (the Windows build's
// libheif decodes only), and every build reads the same bytes.
QByteArray kept_heic(const char* name) {
    return test::kept_picture(QStringLiteral("heic/") + QLatin1String(name));
}

// How many thumbnails libheif finds for the primary image of `heic`.
int thumbnails_in(const QByteArray& heic) {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    int count = -1;
    if (heif_context_read_from_memory_without_copy(ctx, heic.constData(),
                                                   static_cast<std::size_t>(heic.size()), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        count = heif_image_handle_get_number_of_thumbnails(handle);
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return count;
}

// A HEIC picture is read from its primary image, never from its thumbnail
// (an encoder's thumbnail is too coarse a sample for the hashes). To tell
// which was read, the thumbnail here shows another scene.
TEST(HeicThumbnails, ThePrimaryImageIsReadNotItsThumbnail) {
    test::Sandbox box;
    // Scene 21, and the same with a thumbnail of scene 22 that libheif shrank
    // to 320 x 240.
    const QByteArray plain = kept_heic("photo_640x480_21.heic");
    const QByteArray thumbed = kept_heic("photo_640x480_21_thumbnail_of_22.heic");
    ASSERT_EQ(thumbnails_in(plain), 0);
    ASSERT_EQ(thumbnails_in(thumbed), 1);
    const ReducedPicture a = read_reduced_picture(box.write_file("plain.heic", plain));
    const ReducedPicture b = read_reduced_picture(box.write_file("thumbed.heic", thumbed));
    EXPECT_EQ(b.pixels, 640 * 480);
    EXPECT_EQ((Size{b.fitted.width, b.fitted.height}), (Size{256, 192}));
    EXPECT_EQ(phash(b.fitted), phash(a.fitted));
    EXPECT_EQ(dhash(b.fitted), dhash(a.fitted));
}

// A photograph saved as HEIC, with and without a thumbnail, hashes like the
// same picture saved as PNG.
TEST(HeicThumbnails, HeicHashesLikePng) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(800, 600, 23);
    const QString png = box.path("photo.png");
    ASSERT_TRUE(test::save_picture(photo, png, "png"));
    const QByteArray with_thumbnail = kept_heic("photo_800x600_23_thumbnail.heic");
    ASSERT_EQ(thumbnails_in(with_thumbnail), 1);
    const QString plain = box.write_file("full.heic", kept_heic("photo_800x600_23.heic"));
    const QString thumbed = box.write_file("thumbed.heic", with_thumbnail);
    const ReducedPicture reference = read_reduced_picture(png);
    for (const QString& path : {plain, thumbed}) {
        const ReducedPicture p = read_reduced_picture(path);
        EXPECT_EQ(p.pixels, reference.pixels) << path.toStdString();
        EXPECT_LE(hash_distance(phash(p.fitted), phash(reference.fitted)), 2) << path.toStdString();
        EXPECT_LE(hash_distance(dhash(p.fitted), dhash(reference.fitted)), 6) << path.toStdString();
    }
}

// A header (ispe) that claims more pixels than the coded picture has is
// refused, with or without a thumbnail that would spare the decode.
TEST(HeicHeaders, ClaimedSizeMustBeTheCodedSize) {
    test::Sandbox box;
    const QByteArray small = kept_heic("photo_96x64_24.heic");
    const QByteArray thumbed = kept_heic("photo_640x480_25_thumbnail.heic");
    ASSERT_EQ(thumbnails_in(thumbed), 1);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"bomb.heic", with_ispe(small, 96, 64, 16384, 16384)},
        {"bomb_thumbed.heic", with_ispe(thumbed, 640, 480, 6400, 4800)},
        {"shrunk_thumbed.heic", with_ispe(thumbed, 640, 480, 320, 240)},
    };
    for (const Case& c : cases) {
        const std::string message = error_of(box.write_file(QString::fromLatin1(c.name), c.bytes));
        EXPECT_NE(message.find("header claims"), std::string::npos) << c.name << ": " << message;
    }
}

// Phone cameras store a picture as a grid of tiles. A grid is read when its
// tiles cover the size it states, and refused when they do not (the rest of
// the picture would be memory that no decoder wrote) or when it states more.
TEST(HeicHeaders, GridMustBeCoveredByItsTiles) {
    test::Sandbox box;
    const QByteArray tile = kept_heic("photo_256x256_29.heic");
    ASSERT_FALSE(tile.isEmpty());
    const ReducedPicture p = read_reduced_picture(
        box.write_file("grid.heic", heic_grid(tile, 256, 256, 2, 2, 500, 500)));
    EXPECT_EQ(p.pixels, 500 * 500);
    EXPECT_EQ((Size{p.fitted.width, p.fitted.height}), (Size{256, 256}));
    for (const auto& [name, w, h] :
         {std::tuple{"uncovered.heic", 600, 500}, std::tuple{"grid_bomb.heic", 16384, 16384}}) {
        const std::string message = error_of(
            box.write_file(QString::fromLatin1(name), heic_grid(tile, 256, 256, 2, 2, w, h)));
        EXPECT_NE(message.find("header claims"), std::string::npos) << name << ": " << message;
    }
}

// libheif allocates what the coded data say, whatever the image size box
// claims: a grid record that states more than its tiles cover, a parameter
// set in a tile's data that states another size than its configuration, or a
// tile derived from other images, is refused before anything is decoded. A property list whose
// entry count runs past its box, which libheif reads up to the box's end, is read alike here.
TEST(HeicHeaders, CodedSizesAreCheckedBeforeDecoding) {
    test::Sandbox box;
    const QByteArray tile = kept_heic("photo_256x256_30.heic");
    const QByteArray other = kept_heic("photo_640x480_31.heic");
    ASSERT_FALSE(tile.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    auto be32 = [](std::uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto replaced = [](QByteArray bytes, const QByteArray& from, const QByteArray& to) {
        EXPECT_EQ(bytes.count(from), 1);
        return bytes.replace(from, to);
    };

    // The image size box says 512 x 512, which four tiles cover; the grid
    // record says 30720 x 25600; the property list claims 9733 entries.
    const QByteArray grid = heic_grid(tile, 256, 256, 2, 2, 512, 512);
    const QByteArray record = QByteArray("\0\0\x01\x01\x02\0\x02\0", 8);
    const QByteArray bomb = replaced(
        replaced(grid, record, QByteArray("\0\0\x01\x01\x78\0\x64\0", 8)),
        QByteArray("ipma") + be32(0) + be32(5), QByteArray("ipma") + be32(0) + be32(0x2605));

    // The tiles' data start with the 640 x 480 picture's sequence parameter
    // set (hvcC: 22 bytes, the array count, then arrays of type, count and
    // length-prefixed units; the set is the second array's).
    const qsizetype hvcc = other.indexOf("hvcC") + 4;
    qsizetype at = hvcc + 23;
    QByteArray sps;
    for (int array = 0; array < 3 && sps.isEmpty(); ++array) {
        const int type = other[at] & 0x3F;
        at += 3;  // type, count (one unit each)
        const int length = (std::uint8_t(other[at]) << 8) | std::uint8_t(other[at + 1]);
        if (type == 33) sps = other.mid(at + 2, length);
        at += 2 + length;
    }
    ASSERT_FALSE(sps.isEmpty());
    const qsizetype mdat = tile.lastIndexOf("mdat") - 4;
    const QByteArray data = tile.mid(mdat + 8);
    const QByteArray prefixed_data = be32(std::uint32_t(sps.size())) + sps + data;
    const QByteArray prefixed_tile =
        tile.left(mdat) + be32(std::uint32_t(8 + prefixed_data.size())) + "mdat" + prefixed_data;
    const QByteArray in_band = heic_grid(prefixed_tile, 256, 256, 1, 1, 256, 256);

    // A tile that calls itself an overlay, whose record libheif would read
    // from the tile's coded data.
    const QByteArray overlay_tile =
        replaced(heic_grid(tile, 256, 256, 1, 1, 256, 256), "hvc1", "iovl");

    for (const auto& [name, bytes, expected] :
         {std::tuple{"grid_record_bomb.heic", bomb,
                     "header claims 30720x25600 pixels, the tiles "
                     "cover 512x512"},
          std::tuple{"in_band_parameter_set.heic", in_band,
                     "the parameter sets give the sizes 256x256 and 640x480"},
          std::tuple{"overlay_tile.heic", overlay_tile,
                     "HEIF images derived as 'iovl' are not read"}}) {
        EXPECT_EQ(error_of(box.write_file(QString::fromLatin1(name), bytes)), expected) << name;
    }
    // The same grid with an honest record is read.
    EXPECT_EQ(read_reduced_picture(box.write_file("grid.heic", grid)).pixels, 512 * 512);
}

// The pixel-count limit is the only size limit: a panorama wider than 16384
// pixels is read like any other picture.
TEST(HeicHeaders, WidePanoramaIsRead) {
    test::Sandbox box;
    const QByteArray pano = kept_heic("photo_17000x128_26.heic");
    const ReducedPicture p = read_reduced_picture(box.write_file("pano.heic", pano));
    EXPECT_EQ(p.pixels, 17000 * 128);
    EXPECT_EQ((Size{p.fitted.width, p.fitted.height}), (Size{256, 2}));
}

// Damaged files are error lines, never fingerprints; harmless oddities leave
// the picture as it is.
TEST(DamagedPictures, AreRefusedWhateverTheFormat) {
    test::Sandbox box;
    const QImage photo = test::photo_like_picture(800, 600, 27);
    const QByteArray jpeg = test::encode_picture(photo, "jpg", 90);
    QByteArray progressive;
    {
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(photo));
    }
    // Stray bytes between two header segments: a warning that harms nothing,
    // which once sent the whole file to a reader that accepts truncation.
    const qsizetype dqt = jpeg.indexOf("\xFF\xDB");
    const QByteArray stray = jpeg.left(dqt) + QByteArray("\x00\x01\x02", 3) + jpeg.mid(dqt);
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    QByteArray marker_in_scan = jpeg;
    marker_in_scan.replace(scan + (jpeg.size() - scan) / 2, 2, "\xFF\xD3");
    const QByteArray heic = kept_heic("photo_800x600_27.heic");
    ASSERT_FALSE(heic.isEmpty());
    const QByteArray raw = test::dng_of(photo);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated.jpg", jpeg.left(jpeg.size() * 2 / 3)},
        {"truncated_progressive.jpg", progressive.left(progressive.size() * 2 / 3)},
        {"marker_in_scan.jpg", marker_in_scan},
        {"stray_and_truncated.jpg", stray.left(stray.size() * 2 / 3)},
        {"header_only.jpg", jpeg.left(scan + 2)},
        {"truncated.raw", raw.left(raw.size() * 2 / 3)},
        {"header_only.raw", raw.left(1024)},
        {"truncated.heic", heic.left(heic.size() * 2 / 3)},
        {"flipped_parameters.heic", flipped(heic, heic.indexOf("hvcC") + 30)},
    };
    for (const Case& c : cases) {
        const std::string message = error_of(box.write_file(QString::fromLatin1(c.name), c.bytes));
        EXPECT_NE(message, "") << c.name;
    }

    const QString whole = box.write_file("whole.jpg", jpeg);
    const QString odd = box.write_file("stray.jpg", stray);
    EXPECT_EQ(phash_of(odd), phash_of(whole));
}

// A raw's colour filter pattern may name only the colours the sensor has:
// LibRaw reads any other through table entries it never set, so the picture
// would change from one read to the next. Such a file is refused; an honest
// pattern is read.
TEST(DamagedPictures, ColourFilterPatternNamesOnlyTheSensorsColours) {
    test::Sandbox box;
    const QByteArray raw = test::dng_of(test::photo_like_picture(64, 48, 32));
    // CFAPattern: tag 33422, BYTE, four values inline (little-endian TIFF).
    const QByteArray entry = QByteArray::fromHex("8e82010004000000");
    ASSERT_EQ(raw.count(entry + QByteArray::fromHex("00010102")), 1);
    for (const auto& [name, values, colour] : {std::tuple{"out_of_range.raw", "474f4f02", 71},
                                               std::tuple{"past_the_colours.raw", "00010103", 3}}) {
        QByteArray bytes = raw;
        bytes.replace(entry + QByteArray::fromHex("00010102"), entry + QByteArray::fromHex(values));
        EXPECT_EQ(error_of(box.write_file(QString::fromLatin1(name), bytes)),
                  "damaged raw header: its colour filter pattern names colour " +
                      std::to_string(colour) + ", which the sensor does not have")
            << name;
    }
    EXPECT_EQ(read_reduced_picture(box.write_file("honest.raw", raw)).pixels, 64 * 48);
}

// The error line gives the cause as the system or the decoder tells it.
TEST(DamagedPictures, ErrorsTellTheRealCause) {
    test::Sandbox box;
    const QByteArray raw = test::dng_of(test::photo_like_picture(200, 100, 28));
    for (const char* name : {"empty.raw", "empty.jpg", "empty.heic"})
        EXPECT_EQ(error_of(box.write_file(QString::fromLatin1(name), {})), "empty file") << name;

    const QString locked = box.write_file("locked.raw", raw);
#ifdef Q_OS_WIN
    // Unreadable: held by another program that shares it with no one.
    const test::HeldWithoutSharing held(locked);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(error_of(locked), qt_error_string(ERROR_SHARING_VIOLATION).toStdString());
#else
    // Unreadable: tried as an unprivileged user, since root reads anything.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(
        box.root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther));
    const std::optional<std::string> message = test::picture_error_as_unprivileged_user(locked);
    if (!message) GTEST_SKIP() << "cannot drop privileges here (root without setuid)";
    EXPECT_EQ(*message, "Permission denied");
#endif
}

}  // namespace
}  // namespace sorvane::imaging
