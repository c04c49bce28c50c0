/*
 * Checks the steps that turn image bytes into a thumbnail: reading the size and orientation,
 * decoding within a memory budget, reducing, turning upright and encoding. Small grey pictures
 * with known pixel values make the geometry checkable by hand, while real encoders supply the JPEG
 * and PNG fixtures. The hostile cases claim huge sizes in few bytes and must end in an empty
 * result, not in an exception or a large allocation.
 */
#include "media/picture.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "allocation_cap.hpp"
#include "fixtures.hpp"

namespace quarlo::thumbs {
namespace {

using testing::fixture;

Picture labelled_3x2() {
    // a b c / d e f as grey values 1..6
    return {3, 2, 1, {1, 2, 3, 4, 5, 6}};
}

TEST(Picture, fit_keeps_small_pictures_and_bounds_the_longer_side) {
    // The longer side becomes 448 and the other follows in proportion, but neither drops below 1:
    // for 1 x 10000 the width would be 0.04. Pictures that already fit are not enlarged.
    struct Case {
        std::uint32_t w, h;
        Size want;
    } cases[] = {
        {4000, 3000, {448, 336}}, {3000, 4000, {336, 448}}, {300, 200, {300, 200}},
        {448, 448, {448, 448}},   {449, 1, {448, 1}},       {1, 10000, {1, 448}},
        {6000, 4000, {448, 299}},  // 298.67 rounds up
        {896, 447, {448, 224}},    // 223.5 rounds half away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Picture, orientation_turns_every_exif_value_upright) {
    // The sides are those after turning, so values 5 to 8 swap 3 x 2 into 2 x 3. For value 6 the
    // left column read upwards, 4 then 1, becomes the first row. Value 9 does not exist in Exif
    // and leaves the picture as it is.
    struct Case {
        std::uint32_t o, w, h;
        std::vector<std::uint8_t> want;
    } cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {9, 3, 2, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        Picture p = orient(labelled_3x2(), c.o);
        EXPECT_EQ(p.width, c.w) << c.o;
        EXPECT_EQ(p.height, c.h) << c.o;
        EXPECT_EQ(p.pixels, c.want) << c.o;
    }
}

TEST(Picture, reduction_averages_each_block_into_one_pixel) {
    Picture src{4, 2, 1, {0, 10, 100, 200, 20, 30, 50, 51}};
    Picture out = reduce(src, {2, 1});
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{15, 100}));  // (0+10+20+30)/4, 401/4 rounded
    // A reduction by a non-integer factor still uses every source pixel exactly once.
    Picture wide{5, 1, 1, {10, 20, 30, 40, 50}};
    // Five pixels into two split as three and two: (10 + 20 + 30) / 3 = 20 and (40 + 50) / 2 = 45.
    EXPECT_EQ(reduce(wide, {2, 1}).pixels, (std::vector<std::uint8_t>{20, 45}));
}

TEST(Picture, tiff_orientation_reads_both_byte_orders_and_rejects_junk) {
    // After the "Exif" prefix and the TIFF header comes a directory with one entry: tag 0x0112,
    // type 3 (a 16-bit number), count 1, value 6. The little-endian sample below has no prefix, so
    // both forms must be accepted.
    std::vector<std::uint8_t> mm = {'E', 'x', 'i',  'f',  0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                    0,   1,   0x01, 0x12, 0, 3, 0,   0,   0, 1,  0, 6, 0, 0};
    EXPECT_EQ(tiff_orientation(mm), 6u);
    std::vector<std::uint8_t> ii = {'I',  'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12,
                                    0x01, 3,   0,  1, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(tiff_orientation(ii), 8u);
    auto bad = ii;
    // Byte 18 is the low byte of the entry's value.
    bad[18] = 9;  // out of range
    EXPECT_EQ(tiff_orientation(bad), std::nullopt);
    bad = ii;
    // Byte 4 is the low byte of the directory offset, which now points to 200 in a buffer of 22
    // bytes.
    bad[4] = 200;  // IFD past the end
    EXPECT_EQ(tiff_orientation(bad), std::nullopt);
    EXPECT_EQ(tiff_orientation({}), std::nullopt);
}

// A PNG that ends after its IHDR chunk. The checksum is correct, so a refusal cannot be put down
// to a damaged header.
std::vector<std::uint8_t> png_header_only(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    std::vector<std::uint8_t> chunk = {'I', 'H', 'D', 'R'};
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<std::uint8_t>(w >> s));
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(static_cast<std::uint8_t>(h >> s));
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    // A PNG checksum covers the chunk's type and data but not its length field.
    uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(crc >> s));
    return b;
}

// A lossless WebP header declaring w x h pixels, followed by a little junk.
std::vector<std::uint8_t> webp_header(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 30,  0,  0, 0, 'W', 'E', 'B',
                                   'P', 'V', 'P', '8', 'L', 18, 0, 0, 0,   0x2F};
    // Lossless WebP stores width and height minus one in 14 bits each, lowest bits first. 16384 is
    // therefore the largest side that fits, and a larger width would run into the height.
    std::uint32_t bits = (w - 1) | ((h - 1) << 14);
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<std::uint8_t>(bits >> s));
    // The 13 zeros complete the declared chunk length: 1 signature byte + 4 size bytes + 13 = 18.
    // The RIFF length of 30 is 4 for "WEBP", 8 for the chunk header and these 18.
    b.insert(b.end(), 13, 0);
    return b;
}

// Headers that claim more than a thumbnail may cost: each is refused (or fails) without any
// allocation above what one decode may hold, which the cap turns into an exception.
TEST(Picture, hostile_headers_never_allocate_beyond_the_decode_budget) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"png of 268435456 x 1", testing::tiny_png(268'435'456, 1, false)},
        {"png of 1 x 268435456", testing::tiny_png(1, 268'435'456, false)},
        {"png wider than any side", testing::tiny_png(70'000, 2, false)},
        {"interlaced png of 8192 x 8192", testing::tiny_png(8192, 8192, true)},
        {"webp of 8000 x 8000", webp_header(8000, 8000)},
        {"webp of 16384 x 16384", webp_header(16384, 16384)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With so little input, a large allocation can only come from the size the header claims.
        EXPECT_LE(c.bytes.size(), 100u);
        testing::AllocationCap cap(kMaxDecodeMemory);
        std::optional<Picture> p;
        EXPECT_NO_THROW(p = decode_fitted(c.bytes, true));
        EXPECT_FALSE(p);
        // Needed besides the checks above: if the decoder caught the bad_alloc itself and returned
        // nothing, only this flag would tell.
        EXPECT_FALSE(cap.refused());
    }
    // A normal picture decodes as before.
    auto png = testing::slurp(
        fixture("alpha.png", "convert -size 300x200 xc:'rgba(255,0,0,0.5)' PNG32:$OUT"));
    auto p = decode_fitted(png, true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 300u);
}

// A progressive JPEG is held as all of its coefficients until the last scan: the decoder's own
// memory is capped as well. A 24-megapixel photo fits; 64 megapixels at full colour resolution
// (384 MB of coefficients) do not.
TEST(Picture, progressive_jpegs_decode_only_within_the_decode_budget) {
    // A coefficient takes two bytes. At 4:2:0 there are 1.5 per pixel, so 6000 x 4000 needs 72 MB;
    // at 4:4:4 there are 3 per pixel, which gives the 384 MB for 8000 x 8000.
    auto fits = fixture("progressive-24mp.jpg",
                        "convert -size 6000x4000 gradient:red-blue -sampling-factor 4:2:0 "
                        "-interlace JPEG -quality 50 $OUT");
    auto too_big = fixture("progressive-64mp-444.jpg",
                           "convert -size 8000x8000 gradient:red-blue -sampling-factor 4:4:4 "
                           "-interlace JPEG -quality 50 $OUT");
    auto p = decode_fitted(testing::slurp(fits), true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 448u);
    EXPECT_EQ(p->height, 299u);
    EXPECT_FALSE(decode_fitted(testing::slurp(too_big), true));
}

TEST(Picture, huge_declared_dimensions_are_refused_before_decoding) {
    EXPECT_EQ(decode_fitted(png_header_only(60000, 60000), true), std::nullopt);

    // A real JPEG whose frame header claims 65000 x 65000.
    auto jpeg = testing::slurp(fixture("small.jpg", "convert -size 64x48 xc:green $OUT"));
    // Looks for the baseline (C0) or progressive (C2) frame header, starting after the two-byte
    // start marker. Behind the marker come two length bytes and one precision byte, so height is
    // at i + 5 and width at i + 7; 0xFDE8 is 65000. The loop bound keeps these writes inside the
    // buffer.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = 0xFD, jpeg[i + 6] = 0xE8, jpeg[i + 7] = 0xFD, jpeg[i + 8] = 0xE8;
            break;
        }
    }
    EXPECT_EQ(decode_fitted(jpeg, true), std::nullopt);
}

TEST(Picture, truncated_or_foreign_bytes_do_not_decode) {
    auto png = testing::slurp(
        fixture("alpha.png", "convert -size 300x200 xc:'rgba(255,0,0,0.5)' PNG32:$OUT"));
    // Half a file must give no picture at all, not one that is filled in only part of the way.
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    EXPECT_EQ(decode_fitted(cut, true), std::nullopt);
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    EXPECT_EQ(decode_fitted(gif, true), std::nullopt);
    EXPECT_EQ(scale_bytes({}), std::nullopt);
}

TEST(Picture, encode_writes_png_for_alpha_and_rgb_jpeg_otherwise) {
    // Grey comes back with three channels because the JPEG is written as RGB. Its pixels are not
    // compared, since JPEG is lossy.
    Picture grey{2, 2, 1, {0, 85, 170, 255}};
    auto jpeg = encode(grey);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(exif_core::strip::detect(*jpeg), Format::Jpeg);
    auto back = decode_fitted(*jpeg, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 3u);

    Picture rgba{2, 1, 4, {255, 0, 0, 128, 0, 255, 0, 255}};
    auto png = encode(rgba);
    ASSERT_TRUE(png);
    EXPECT_EQ(exif_core::strip::detect(*png), Format::Png);
    auto again = decode_fitted(*png, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels, rgba.pixels);  // lossless round trip

    // 2 x 2 pixels with 3 channels need 12 bytes and only 3 are there, so encoding is refused
    // instead of reading past the end.
    EXPECT_EQ(encode(Picture{2, 2, 3, {1, 2, 3}}), std::nullopt);
}

}  // namespace
}  // namespace quarlo::thumbs
