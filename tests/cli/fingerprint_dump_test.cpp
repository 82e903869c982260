/*
 * Checks the fingerprint listing of a folder: one JSON line for each file that could be read, and
 * error lines kept apart from them. Most tests call the engine directly, write both outputs to
 * temporary streams and read them back through lines_of. One test starts the real scanner instead,
 * to see that its standard output carries only JSON. The folders mix readable pictures and media
 * with broken, unrelated or oddly named files, so that each kind ends up in the right output or in
 * neither.
 */
#include "fingerprint_dump.h"
#include "picture_support.h"
#include "scan_process.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace sorvane {
namespace {

// unique_ptr calls this only for a non-null stream. Closing a stream from tmpfile also deletes its
// file.
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TempStream = std::unique_ptr<std::FILE, FileClose>;

QStringList lines_of(std::FILE* stream) {
    // The writer leaves the position at the end. A stream open for both also needs repositioning
    // between writing and reading.
    std::rewind(stream);
    QByteArray all;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        all.append(buffer, static_cast<qsizetype>(n));
    // Decoded only once all bytes are together, as a UTF-8 character may lie across two 4096-byte
    // reads. The empty part after the last line end is dropped.
    return QString::fromUtf8(all).split('\n', Qt::SkipEmptyParts);
}

TEST(FingerprintDump, OneJsonLinePerFileThenTheErrors) {
    // A name that its JSON text must escape. Windows names hold no '"'; there
    // the '\\' between the folders is escaped all the same.
#ifdef Q_OS_WIN
    const QString jpg_name = QStringLiteral("photo 'one'.jpg");
#else
    const QString jpg_name = QStringLiteral("photo \"one\".jpg");
#endif
    test::Sandbox box;
    // 1600 x 1200 gives the 1920000 pixels expected below. The same picture is saved as JPEG and
    // PNG, to compare their hashes.
    const QImage photo = test::photo_like_picture(1600, 1200, 6);
    ASSERT_TRUE(test::save_picture(photo, box.path(jpg_name), "jpg", 90));
    box.make_dir("sub");
    ASSERT_TRUE(test::save_picture(photo, box.path("sub/photo.png"), "png"));
    box.write_file("clip.mp4", QByteArray(1000, 'v'));
    box.write_file("song.mp3");
    box.write_file("broken.jpg", "not a picture");
    box.write_file("notes.txt", "an other file: never read");

    const TempStream out(std::tmpfile());
    const TempStream err(std::tmpfile());
    // tmpfile returns null when it fails, so this has to stop the test before the streams are
    // used.
    ASSERT_TRUE(out && err);
    write_fingerprints(fingerprint_folder(box.root()), out.get(), err.get());

    const QStringList json = lines_of(out.get());
    // Two pictures and two media files. broken.jpg yields an error line instead, and notes.txt
    // yields neither.
    ASSERT_EQ(json.size(), 4);
    QHash<QString, QJsonObject> by_name;
    for (const QString& line : json) {
        // Checked on the raw text, because a parsed QJsonObject sorts its keys and no longer shows
        // which was written first.
        EXPECT_TRUE(line.startsWith("{\"path\":")) << line.toStdString();
        QJsonParseError parse;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &parse).object();
        ASSERT_EQ(parse.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(o.keys().size(), 7);
        // Keyed by the last part of the path. The separator is the platform's, as the paths are
        // written in native form.
        by_name.insert(o["path"].toString().section(QDir::separator(), -1), o);
    }
    const QJsonObject jpg = by_name.value(jpg_name);
    const QJsonObject png = by_name.value("photo.png");
    const QJsonObject mp4 = by_name.value("clip.mp4");
    const QJsonObject mp3 = by_name.value("song.mp3");
    EXPECT_EQ(jpg["kind"].toString(), "image");
    EXPECT_EQ(jpg["h1"].toString().size(), 16);
    EXPECT_EQ(jpg["h2"].toString().size(), 16);
    EXPECT_EQ(jpg["pixels"].toInteger(), 1920000);
    EXPECT_EQ(jpg["h1"].toString(), png["h1"].toString());  // one picture, one pHash
    EXPECT_EQ(png["path"].toString(), join_path(join_path(box.root(), "sub"), "photo.png"));
    EXPECT_EQ(mp4["kind"].toString(), "media");
    EXPECT_EQ(mp4["h1"].toString().size(), 32);
    // Media files carry one hash in both fields and have no pixel count; an image's hashes are
    // half as long.
    EXPECT_EQ(mp4["h1"], mp4["h2"]);
    EXPECT_EQ(mp4["pixels"].toInteger(), 0);
    EXPECT_EQ(mp4["size"].toInteger(), 1000);
    EXPECT_EQ(mp3["h1"].toString(), "d41d8cd98f00b204e9800998ecf8427e");
    // 1e9 seconds after 1970 fell in 2001, so a file written just now lies well above it, while a
    // zero date would fail.
    EXPECT_GT(mp3["mod_date"].toDouble(), 1e9);

    const QStringList errors = lines_of(err.get());
    // Just one error: a file of another type is passed over in silence.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("[ERROR] " + join_path(box.root(), "broken.jpg") + ": "))
        << errors[0].toStdString();
}

TEST(FingerprintDump, EmptyOrMissingFolderPrintsNothing) {
    test::Sandbox box;
    // A missing folder is treated like an empty one, without an error line.
    for (const QString& folder : {box.root(), box.path("does-not-exist")}) {
        const TempStream out(std::tmpfile());
        const TempStream err(std::tmpfile());
        write_fingerprints(fingerprint_folder(folder), out.get(), err.get());
        EXPECT_TRUE(lines_of(out.get()).isEmpty());
        EXPECT_TRUE(lines_of(err.get()).isEmpty());
    }
}

// The real scanner: standard output carries the JSON lines and nothing else;
// the engine's diagnostic lines and the error lines go to standard error.
TEST(FingerprintDump, ScannerOptionKeepsStandardOutputForTheJsonLines) {
    test::Sandbox box;
    ASSERT_TRUE(
        test::save_picture(test::photo_like_picture(320, 240, 2), box.path("a.png"), "png"));
    box.write_file("b.mp3", "song");
    box.write_file("c.jpg", "not a picture");

    const test::ScanRun run = test::run_scan({"--fingerprints", box.root()});
    ASSERT_TRUE(run.finished);
    // A file that cannot be read does not make the run fail; c.jpg only adds its error line.
    EXPECT_EQ(run.exit_code, 0);
    const QStringList out = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    // One line each for a.png and b.mp3.
    ASSERT_EQ(out.size(), 2) << run.out.toStdString();
    for (const QString& line : out)
        EXPECT_TRUE(QJsonDocument::fromJson(line.toUtf8()).isObject()) << line.toStdString();
    const QString err = QString::fromUtf8(run.err);
    // Standard error mixes diagnostics and errors, so the test looks for both texts rather than
    // comparing the whole output.
    EXPECT_TRUE(err.contains("Building cache")) << err.toStdString();
    EXPECT_TRUE(err.contains("[ERROR] " + join_path(box.root(), "c.jpg") + ": "))
        << err.toStdString();
}

TEST(FingerprintDump, ANameThatIsNotTextIsAnErrorLine) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows names are always text";
#else
    test::Sandbox box;
    box.write_file("song.mp3", "tune");
    // Built as bytes, since 0xff occurs nowhere in valid UTF-8 and a QString could not carry the
    // name unchanged. The escape ends at the dot, which is not a hex digit.
    const QByteArray raw = QFile::encodeName(box.root()) + "/bad\xff.mp3";
    {
        // The block ends the QFile before the scan, and AutoCloseHandle makes it close the handle
        // from fopen as well.
        QFile bad;
        ASSERT_TRUE(bad.open(std::fopen(raw.constData(), "w"), QIODevice::WriteOnly,
                             QFileDevice::AutoCloseHandle));
    }
    const TempStream out(std::tmpfile());
    const TempStream err(std::tmpfile());
    DiagnosticSink quiet;
    write_fingerprints(fingerprint_folder(box.root(), quiet), out.get(), err.get());
    EXPECT_EQ(lines_of(out.get()).size(), 1);
    // The bad byte is printed as the four characters \xff, so the error line itself remains valid
    // text.
    EXPECT_EQ(lines_of(err.get()), QStringList{"[ERROR] " + box.path("bad\\xff.mp3") +
                                               ": file name is not valid UTF-8; file left alone"});
#endif
}

}  // namespace
}  // namespace sorvane
