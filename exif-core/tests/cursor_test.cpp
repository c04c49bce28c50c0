/*
 * Checks that the cursor reads in either byte order, refuses reads outside its bytes, and guards
 * size arithmetic against wrapping.
 */
#include "exif_core/cursor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace exif_core;

TEST(ByteCursor, reads_in_both_byte_orders) {
    const std::array<std::uint8_t, 6> b{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
    ByteCursor c(b);
    EXPECT_EQ(c.u16(), 0x1234);
    c.set_endian(Endian::Little);
    // The first read took two bytes, so this one covers 56 78 9a bc, lowest byte first.
    EXPECT_EQ(c.u32(), 0xbc9a7856u);
    EXPECT_TRUE(c.at_end());
}

TEST(ByteCursor, reads_past_the_end_throw_instead_of_reading_outside) {
    const std::array<std::uint8_t, 3> b{1, 2, 3};
    ByteCursor c(b);
    EXPECT_THROW(c.u32(), ParseError);
    EXPECT_EQ(c.pos(), 0u);  // a failed read does not move the cursor
    EXPECT_THROW(c.seek(4), ParseError);
    EXPECT_THROW(c.sub(2, 2), ParseError);
    // SIZE_MAX + 2 wraps to 1, which a plain sum check would accept.
    EXPECT_THROW(c.bytes_at(SIZE_MAX, 2), ParseError);
    EXPECT_FALSE(c.take("\x01\x02\x03\x04"));
    EXPECT_TRUE(c.take("\x01\x02"));
    EXPECT_EQ(c.u8(), 3);
}

TEST(ByteCursor, checked_arithmetic_refuses_overflow) {
    EXPECT_EQ(checked_add<std::uint32_t>(1, 2), 3u);
    EXPECT_THROW(checked_add<std::uint32_t>(0xffffffffu, 1), ParseError);
    EXPECT_THROW(checked_mul<std::size_t>(SIZE_MAX / 2, 3), ParseError);
}
