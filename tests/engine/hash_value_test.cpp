/*
 * Checks that hash values of different kinds differ even when their leading bits agree, and that
 * distance counts the bits in which two words differ.
 */
#include "stages.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

TEST(HashValue, KindsNeverEqualAndHexWidthFollowsKind) {
    const HashValue image = HashValue::image(0x0123456789abcdefULL);
    const HashValue digest =
        HashValue::digest(QByteArray::fromHex("0123456789abcdef0000000000000000"));
    EXPECT_NE(image, digest);  // same leading bits, different kinds
    EXPECT_EQ(image.to_hex(), "0123456789abcdef");
    EXPECT_EQ(digest.to_hex(), "0123456789abcdef0000000000000000");
    EXPECT_EQ(hash_distance(0, ~0ULL), 64);
    // 1011 and 0001 differ in 1010, two bits.
    EXPECT_EQ(hash_distance(0b1011, 0b0001), 2);
}

}  // namespace
}  // namespace sorvane
