#pragma once

// The picture files kept in the repository, which every build reads alike:
// the pictures under tests/data/pictures/ (intact and damaged, of every
// format; tools/make_test_data.cpp wrote them once, on Linux, where libheif
// can write HEIC) and the inputs the picture fuzz targets once caught
// (tests/fuzz_inputs/picture_*). What each gives is kept beside them, in
// tests/data/expected_fingerprints.tsv: read, with its pixel count, reduced
// size and hashes, or refused, with its reason.

#include "picture_checks.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace sorvane::test {

// The tests' folder (tests/), which the table's file names start from.
QString tests_folder();

// The bytes of the kept picture `name` under tests/data/pictures/ (e.g.
// "heic/photo_640x480_21.heic"). The test fails when it is missing, and gets
// no bytes.
QByteArray kept_picture(const QString& name);

// A kept file as the table names it: its path from tests/, and the extension
// it is read under (its own, or for a fuzz input its target's format).
struct KeptFile {
    QString name;
    QString extension;
};

// Every kept picture file: those under data/pictures/, then the picture fuzz
// targets' inputs, each group sorted by name.
std::vector<KeptFile> kept_picture_files();

// Reads `file` as a scan does (fuzz::read_picture), a fuzz input as a copy
// under the name input.<extension> in a folder of its own.
fuzz::PictureReading read_kept(const KeptFile& file);

// One row of the table: what reading the file gave, and whether the reason
// of a refusal is the engine's own (compared word for word) or a library's
// (whose words may change with its revision: only the refusal counts).
struct ExpectedReading {
    QString name;
    fuzz::PictureReading reading;
    bool our_reason = false;
};

// A refusal's reason on one line of the table (tabs and line breaks as
// blanks), as it is written and compared.
std::string one_line(const std::string& reason);

// The table as written: a heading of comments, then one tab-separated line a
// file.
QByteArray table_text(const std::vector<ExpectedReading>& rows);

// The rows of `text`; nothing when a line cannot be read, and `error` says
// which.
std::optional<std::vector<ExpectedReading>> parse_table(const QByteArray& text, std::string* error);

}  // namespace sorvane::test
