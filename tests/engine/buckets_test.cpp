/*
 * Checks the two steps that sort files into named buckets. The first goes by pixel count, or by
 * byte size for files without pixels; the second divides a bucket of more than 800 files, unless
 * another limit is given, into bands of 100 KiB by file size. Both look up each path in a stats
 * table that the tests fill beforehand, and both keep files and buckets in order of first
 * appearance. The last test feeds the first step's result into the second and checks that no path
 * is lost or doubled.
 */
#include "qt_printers.h"
#include "stages.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace sorvane {
namespace {

FileStats picture(std::int64_t pixels, std::int64_t size = 1000) { return {pixels, size, 0}; }
// Zero pixels is what sends a file to the media buckets, even when its size is zero as well.
FileStats media(std::int64_t size) { return {0, size, 0}; }

QStringList names_of(const BucketTable& table) {
    QStringList names;
    for (const Bucket& b : table) names.append(b.name);
    return names;
}

TEST(GroupFilesByResolution, NamesAtEveryBoundary) {
    const struct {
        FileStats stats;
        const char* bucket;
    } rows[] = {
        {picture(1), "img_0"},         {picture(499999), "img_0"},    {picture(500000), "img_1"},
        {picture(980000), "img_1"},    {picture(999999), "img_1"},    {picture(1000000), "img_2"},
        {picture(3050000), "img_6"},   {picture(12000000), "img_24"}, {picture(12190000), "img_24"},
        {media(0), "media_0"},  // an empty audio file
        {media(511999), "media_0"},    {media(512000), "media_1"},    {media(1023999), "media_1"},
        {media(20000000), "media_39"}, {media(30000000), "media_58"},
    };
    for (const auto& row : rows) {
        const BucketTable table = group_files_by_resolution({"f"}, {{"f", row.stats}});
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].name, QString::fromLatin1(row.bucket))
            << row.stats.pixels << " pixels, " << row.stats.size << " bytes";
    }
}

TEST(GroupFilesByResolution, BucketsInOrderOfTheirFirstFile) {
    const StatsTable stats = {{"P1", picture(12190000)},
                              {"V1", media(30000000)},
                              {"P2", picture(3050000)},
                              {"P3", picture(12000000)}};
    // P3 comes last but joins P1 in img_24, which keeps the first place that P1 gave it.
    const BucketTable expected = {
        {"img_24", {"P1", "P3"}}, {"media_58", {"V1"}}, {"img_6", {"P2"}}};
    EXPECT_EQ(group_files_by_resolution({"P1", "V1", "P2", "P3"}, stats), expected);
    EXPECT_TRUE(group_files_by_resolution({}, {}).empty());
    EXPECT_TRUE(split_large_groups({}, {}).empty());
}

// A bucket of `n` pictures of 12 million pixels named "{prefix}{i}", with
// sizes given by `size_of(i)`.
QStringList fill(StatsTable& stats, const QString& prefix, int n,
                 const std::function<std::int64_t(int)>& size_of) {
    QStringList files;
    for (int i = 0; i < n; ++i) {
        const QString path = prefix + QString::number(i);
        stats.insert(path, picture(12000000, size_of(i)));
        files.append(path);
    }
    return files;
}

TEST(SplitLargeGroups, EightHundredStaysWholeAndLargerIsDividedOnce) {
    StatsTable stats;
    // 801 files all in the band from 300 KiB to one byte less than 400 KiB.
    const QStringList one_band =
        fill(stats, "a", 801, [](int i) { return 300 * 1024 + (i % 2 == 0 ? 0 : 102399); });
    // The sizes run from 1,000 to 3,996,000 bytes, bands 0 to 39, so dividing this bucket at
    // exactly 800 files would show at once.
    const QStringList exactly_800 = fill(stats, "b", 800, [](int i) { return 1000 + i * 5000; });

    const BucketTable whole = {{"img_24", exactly_800}, {"media_0", {"m"}}};
    EXPECT_EQ(split_large_groups(whole, stats), whole);

    // The bucket's name is taken as given and not worked out again: these pictures have 12 million
    // pixels, yet the result is img_4 with the band added.
    const BucketTable divided = split_large_groups({{"img_4", one_band}}, stats);
    ASSERT_EQ(divided.size(), 1u);
    EXPECT_EQ(divided[0], (Bucket{"img_4_3", one_band}));  // 801 files, not divided again

    // The limit can be lowered: 801 files over two bands.
    const BucketTable small = split_large_groups({{"img_4", one_band}}, stats, 900);
    // With a limit of 900, the 801 files do not exceed it, so the bucket comes back under its own
    // name.
    EXPECT_EQ(names_of(small), QStringList{"img_4"});
}

TEST(SplitLargeGroups, DividedBucketIsReplacedInPlaceBySizeBands) {
    StatsTable stats;
    // 1000 files: sizes cycle through four bands, the first file in band 34.
    const std::int64_t band = 100 * 1024;
    // 3,500,000 / 102,400 is 34.2, so the first two sizes share band 34, which gets 500 of the
    // 1000 files. One byte below 34 * band already falls into band 33.
    const std::int64_t sizes[] = {3500000, 34 * band, 34 * band - 1, 20 * band};
    QStringList big = fill(stats, "p", 1000, [&](int i) { return sizes[i % 4]; });
    stats.insert("v", media(20000000));
    stats.insert("q", picture(3050000));

    const BucketTable result =
        split_large_groups({{"img_24", big}, {"media_39", {"v"}}, {"img_6", {"q"}}}, stats);
    // The bands stand where img_24 stood, ahead of media_39, in the order of their first files p0,
    // p2 and p3.
    EXPECT_EQ(names_of(result),
              (QStringList{"img_24_34", "img_24_33", "img_24_20", "media_39", "img_6"}));
    ASSERT_EQ(result[0].files.size(), 500);
    EXPECT_EQ(result[0].files.mid(0, 3), (QStringList{"p0", "p1", "p4"}));  // list order kept
    EXPECT_EQ(result[1].files.size(), 250);
    EXPECT_EQ(result[1].files.first(), "p2");

    // A divided media bucket: 20 million bytes fall into band 195.
    QStringList videos;
    for (int i = 0; i < 801; ++i) {
        videos.append("v" + QString::number(i));
        stats.insert(videos.last(), media(20000000));
    }
    EXPECT_EQ(names_of(split_large_groups({{"media_39", videos}}, stats)),
              QStringList{"media_39_195"});
}

TEST(Buckets, EveryPathInExactlyOneBucket) {
    StatsTable stats;
    QStringList files;
    // A fixed seed gives the same files on every run; the unsigned product below wraps around by
    // definition.
    std::uint64_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const QString path = "f" + QString::number(i);
        // The top four bits are below 3 for about 3 files in 16. The other 4,000 or so are
        // pictures spread over img_24, img_25 and img_26, well over 800 in each.
        const bool is_media = (x >> 60) < 3;
        // Few picture buckets, so that some hold more than 800 files.
        stats.insert(
            path, is_media ? media(static_cast<std::int64_t>(x >> 44))
                           : picture(12000000 + static_cast<std::int64_t>((x >> 40) % 3) * 500000,
                                     static_cast<std::int64_t>((x >> 20) % 5000000)));
        files.append(path);
    }
    const BucketTable first = group_files_by_resolution(files, stats);
    const BucketTable second = split_large_groups(first, stats);
    // Makes sure that some bucket really was divided; otherwise the loop would check the same
    // table twice.
    EXPECT_GT(second.size(), first.size());
    for (const BucketTable* table : {&first, &second}) {
        QSet<QString> seen;
        QSet<QString> names;
        qsizetype total = 0;
        for (const Bucket& bucket : *table) {
            EXPECT_FALSE(bucket.files.isEmpty());
            EXPECT_FALSE(names.contains(bucket.name)) << bucket.name.toStdString();
            names.insert(bucket.name);
            total += bucket.files.size();
            for (const QString& path : bucket.files) seen.insert(path);
        }
        // The total alone would miss one path lost and another listed twice; the count of distinct
        // paths below catches that.
        EXPECT_EQ(total, files.size());
        EXPECT_EQ(seen.size(), files.size());
    }
}

}  // namespace
}  // namespace sorvane
