/*
 * Finds the picture files kept under the tests' folder, reads them through fuzz::read_picture, and
 * turns such readings into a tab-separated table and back. kept_picture_files gives names relative
 * to the tests' folder, and read_kept resolves them from there, telling fuzz inputs by their
 * prefix. table_text and parse_table share one layout of eight fields a row, so a change to either
 * must be made in both, and in the table already kept.
 */
#include "kept_pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace sorvane::test {

namespace {

// Each line starts with '#', which makes parse_table skip it; the last names the columns in the
// order table_text fills them.
constexpr const char* HEADING =
    "# What every build reads from the kept picture files: written by tools/make_test_data.cpp\n"
    "# (run by hand on Linux) and checked by engine_tests (KeptPictures) on every build.\n"
    "# file\tverdict\tpixels\treduced\tpHash\tdHash\treason's owner\treason\n";

QString data_folder() { return tests_folder() + QStringLiteral("/data"); }

// The picture fuzz targets' folders and the extension each gives its inputs.
QString extension_of_target(const QString& target) {
    // Cuts the prefix off the folder's name: "picture_png" gives "png", and "picture_jpeg" gives
    // "jpeg", then "jpg".
    QString extension = target.mid(QStringLiteral("picture_").size());
    if (extension == QLatin1String("jpeg")) extension = QStringLiteral("jpg");
    return extension;
}

// Pads to 16 digits, the full width of 64 bits: 255 becomes "00000000000000ff". parse_table reads
// it back in base 16.
QString hex64(std::uint64_t v) { return QStringLiteral("%1").arg(v, 16, 16, QLatin1Char('0')); }

}  // namespace

QString tests_folder() { return QStringLiteral(SORVANE_TESTS_FOLDER); }

QByteArray kept_picture(const QString& name) {
    QFile file(data_folder() + QStringLiteral("/pictures/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no kept picture " << file.fileName().toStdString()
                      << " (tools/make_test_data.cpp writes them)";
        return {};
    }
    return file.readAll();
}

std::vector<KeptFile> kept_picture_files() {
    std::vector<KeptFile> pictures;
    const QDir tests(tests_folder());
    QDirIterator it(data_folder() + QStringLiteral("/pictures"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        pictures.push_back({tests.relativeFilePath(info.filePath()), info.suffix()});
    }
    std::vector<KeptFile> inputs;
    const QDir fuzz_inputs(tests.filePath(QStringLiteral("fuzz_inputs")));
    for (const QString& target :
         fuzz_inputs.entryList({QStringLiteral("picture_*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& input : QDir(fuzz_inputs.filePath(target)).entryInfoList(QDir::Files))
            inputs.push_back(
                {tests.relativeFilePath(input.filePath()), extension_of_target(target)});
    // Folder listings come in no order to rely on. QString's < compares character codes, not by
    // locale, so the order is the same on every system.
    const auto by_name = [](const KeptFile& a, const KeptFile& b) { return a.name < b.name; };
    std::sort(pictures.begin(), pictures.end(), by_name);
    std::sort(inputs.begin(), inputs.end(), by_name);
    pictures.insert(pictures.end(), inputs.begin(), inputs.end());
    return pictures;
}

fuzz::PictureReading read_kept(const KeptFile& file) {
    const QString path = QDir(tests_folder()).filePath(file.name);
    if (!file.name.startsWith(QLatin1String("fuzz_inputs/"))) return fuzz::read_picture(path);
    // The folder goes, with the copy in it, when this function returns, which is after the reading
    // is complete.
    const QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("input.") + file.extension);
    // A copy that fails, also for want of a temporary folder, is reported as a reading with an
    // error, so it looks like a refusal to the caller.
    if (!QFile::copy(path, copy)) {
        fuzz::PictureReading failed;
        failed.error = "(the input could not be copied to " + copy.toStdString() + ")";
        return failed;
    }
    return fuzz::read_picture(copy);
}

std::string one_line(const std::string& reason) {
    // A tab left in the reason would add a ninth field, and a line break would start a new row.
    // Each such character becomes one blank, so "\r\n" leaves two.
    std::string out = reason;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

QByteArray table_text(const std::vector<ExpectedReading>& rows) {
    QByteArray out = HEADING;
    for (const ExpectedReading& row : rows) {
        const fuzz::PictureReading& r = row.reading;
        QStringList fields{row.name};
        // An empty error is what marks a picture as read; there is no separate flag.
        if (r.error.empty()) {
            fields << QStringLiteral("read") << QString::number(r.pixels)
                   << QStringLiteral("%1x%2").arg(r.width).arg(r.height) << hex64(r.phash)
                   << hex64(r.dhash) << QStringLiteral("-") << QStringLiteral("-");
        } else {
            // The dashes stand in for the numbers a refusal lacks, so that both kinds of row have
            // eight fields and the owner and reason stay in the last two.
            fields << QStringLiteral("refused") << QStringLiteral("-") << QStringLiteral("-")
                   << QStringLiteral("-") << QStringLiteral("-")
                   << QString::fromLatin1(row.our_reason ? "ours" : "library")
                   << QString::fromStdString(one_line(r.error));
        }
        out += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    return out;
}

std::optional<std::vector<ExpectedReading>> parse_table(const QByteArray& text,
                                                        std::string* error) {
    std::vector<ExpectedReading> rows;
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        // Comments and blank lines count too, so the number in an error is the line's place in the
        // text, starting at 1.
        ++number;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> f = line.split('\t');
        // Returns nullopt, so that a caller can record the reason and give up in one statement;
        // `error` may be null.
        const auto fail = [&](const char* why) {
            if (error) *error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (f.size() != 8) return fail("not eight fields");
        ExpectedReading row;
        row.name = QString::fromUtf8(f[0]);
        if (f[1] == "read") {
            // One flag for each number in the row (pixels, width, height, two hashes), tested
            // together once all are converted.
            bool ok[5] = {};
            row.reading.pixels = f[2].toLongLong(&ok[0]);
            const QList<QByteArray> size = f[3].split('x');
            // "640x480" splits into two parts; "640" or "640x480x3" does not and is turned down.
            if (size.size() != 2) return fail("the reduced size is not WxH");
            row.reading.width = size[0].toInt(&ok[1]);
            row.reading.height = size[1].toInt(&ok[2]);
            row.reading.phash = f[4].toULongLong(&ok[3], 16);
            row.reading.dhash = f[5].toULongLong(&ok[4], 16);
            if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
                return fail("a number does not read");
        } else if (f[1] == "refused") {
            if (f[6] != "ours" && f[6] != "library") return fail("the reason's owner is unknown");
            row.our_reason = f[6] == "ours";
            row.reading.error = f[7].toStdString();
            // An empty error would make this row pass for a picture that was read.
            if (row.reading.error.empty()) return fail("a refusal without its reason");
        } else {
            return fail("the verdict is neither read nor refused");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace sorvane::test
