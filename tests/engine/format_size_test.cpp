#include "stages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sorvane {
namespace {

TEST(FormatSize, UnitsBoundariesAndHalvesToEven) {
    constexpr std::int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {KiB - 1, "1023 Bytes"},
        {KiB, "1.0 KB"},
        {KiB + 256, "1.2 KB"},  // 1.25: the half goes to the even digit
        {KiB + 257, "1.3 KB"},  // just above the half
        {KiB + 512, "1.5 KB"},
        {KiB + 768, "1.8 KB"},       // 1.75: up to the even digit
        {2 * KiB + 256, "2.2 KB"},   // 2.25
        {10 * KiB - 52, "9.9 KB"},   // 9.949...
        {10 * KiB - 51, "10.0 KB"},  // 9.950... rounds into the next whole
        {MiB - 1, "1024.0 KB"},
        {MiB, "1.0 MB"},
        {MiB + MiB / 4, "1.2 MB"},
        {MiB + 3 * MiB / 4, "1.8 MB"},
        {4000000, "3.8 MB"},  // 3 million bytes of duplicates and 1 million to review
        {GiB - 1, "1024.0 MB"},
        {GiB, "1.0 GB"},
        {GiB + GiB / 4, "1.2 GB"},
        {3 * GiB / 2, "1.5 GB"},
        {1024 * GiB, "1024.0 GB"},
        {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(format_size(row.bytes), QString::fromLatin1(row.text)) << row.bytes;
}

}  // namespace
}  // namespace sorvane
