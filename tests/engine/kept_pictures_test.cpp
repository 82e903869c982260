// Every build reads the picture files kept in the repository as the table
// beside them says (tests/data/expected_fingerprints.tsv, written on Linux by
// tools/make_test_data.cpp): each one read or refused alike, a read one with
// the same pixel count, reduced size and hashes, a refused one for the same
// reason where the reason is the engine's own. The builds link different
// revisions of some libraries (the Windows build's libtiff, libde265 and zlib
// are newer) and different Qt image plug-ins, none of which may change what a
// scan finds.
#include "kept_pictures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>

namespace sorvane::test {
namespace {

std::vector<ExpectedReading> table() {
    QFile file(tests_folder() + QStringLiteral("/data/expected_fingerprints.tsv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    std::string error;
    const auto rows = parse_table(file.readAll(), &error);
    EXPECT_TRUE(rows.has_value()) << file.fileName().toStdString() << ", " << error;
    return rows.value_or(std::vector<ExpectedReading>{});
}

TEST(KeptPictures, EveryBuildReadsEachAsTheTableSays) {
    std::map<QString, ExpectedReading> expected;
    for (ExpectedReading& row : table()) expected.emplace(row.name, std::move(row));
    ASSERT_FALSE(expected.empty());
    const std::vector<KeptFile> files = kept_picture_files();
    ASSERT_FALSE(files.empty());
    for (const KeptFile& file : files) {
        const std::string name = file.name.toStdString();
        const auto row = expected.find(file.name);
        if (row == expected.end()) {
            // A fuzz input kept since the table was written is checked from
            // the next time it is (its own test reads it meanwhile); a kept
            // picture is written with the table, and always has its row.
            if (file.name.startsWith(QLatin1String("fuzz_inputs/")))
                std::cout << "note: " << name << " has no row in the table yet"
                          << " (make_test_data --table-only writes it)\n";
            else
                ADD_FAILURE() << name << " has no row in the table (make_test_data writes it)";
            continue;
        }
        const ExpectedReading kept = std::move(row->second);
        expected.erase(row);
        const fuzz::PictureReading& want = kept.reading;
        const fuzz::PictureReading got = read_kept(file);
        if (want.error.empty() || got.error.empty()) {
            EXPECT_EQ(fuzz::describe(got), fuzz::describe(want)) << name;
            continue;
        }
        // Refused, as it should be: for the same reason, where it is ours.
        if (kept.our_reason) {
            EXPECT_EQ(one_line(got.error), want.error) << name;
        }
    }
    for (const auto& [name, row] : expected)
        ADD_FAILURE() << name.toStdString() << " is in the table, but no such file is kept";
}

}  // namespace
}  // namespace sorvane::test
