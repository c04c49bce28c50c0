/*
 * Checks format detection, the big-endian TIFF directory writer and the orientation lookup against
 * bytes spelled out by hand. Containers are assembled in memory from small byte helpers and the
 * shared PNG and JPEG builders, so these tests start no external tool. Blocks from Tiff::to_bytes
 * are compared at fixed offsets, then wrapped in a container and read back through orientation or
 * read_exif. That ties the offsets the writer stores to the ones a reader follows.
 */
#include "exif_core/format.hpp"

#include <gtest/gtest.h>

#include "exif_core/tiff.hpp"
#include "image_fixtures.hpp"

using namespace exif_core::strip;
using fixtures::Bytes;

namespace {

// A view made from a plain literal ends at its first NUL, so text with an embedded zero needs a
// view of explicit length. In the RIFF cases the escape \x04 stops where it does only because W is
// not a hex digit.
Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Appends the most significant byte first: 0x01020304 becomes 01 02 03 04. RIFF lengths are
// little-endian, so a nonzero one cannot be written with this.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

using fixtures::png_chunk;

TEST(FormatDetect, ByLeadingBytesOnly) {
    struct Case {
        Bytes bytes;
        std::optional<Format> want;
    };
    // The near misses fix how much is needed: two JPEG bytes or seven PNG bytes give no format.
    // For WebP the four length bytes after RIFF may hold anything, but the full WEBP at offset 8
    // must be there.
    std::vector<Case> cases = {
        {{0xFF, 0xD8, 0xFF}, Format::Jpeg},
        {{0xFF, 0xD8}, std::nullopt},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, Format::Png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, std::nullopt},
        {bytes_of("RIFF\x01\x02\x03\x04WEBP"), Format::Webp},
        {bytes_of("RIFF\x01\x02\x03\x04WAVE"), std::nullopt},
        {bytes_of("RIFF\x01\x02\x03\x04WEB"), std::nullopt},
        {bytes_of("GIF89a"), std::nullopt},
        {bytes_of("II*\0\x08\0\0\0"), std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(detect(cases[i].bytes), cases[i].want) << i;
}

// The 26 bytes are an 8-byte header, a 2-byte entry count, one 12-byte entry and a 4-byte link to
// the next directory. 0x1234 shows the byte order of the value, which 6 and 1 cannot, as their
// high byte is zero.
TEST(TiffWriter, OrientationBlockIsExactly26Bytes) {
    for (std::uint16_t v : {6, 1, 0x1234}) {
        Bytes want = {0x4D,
                      0x4D,
                      0x00,
                      0x2A,
                      0x00,
                      0x00,
                      0x00,
                      0x08,
                      0x00,
                      0x01,
                      0x01,
                      0x12,
                      0x00,
                      0x03,
                      0x00,
                      0x00,
                      0x00,
                      0x01,
                      static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v),
                      0x00,
                      0x00,
                      0x00,
                      0x00,
                      0x00,
                      0x00};
        EXPECT_EQ(Tiff::orientation_only(v).to_bytes(), want) << v;
    }
}

TEST(TiffWriter, SortsStablyAndPlacesLongValuesInAnEvenDataArea) {
    Bytes out = {0xAA, 0xBB};  // the directory may start anywhere in the buffer
    // The tags are given out of order, and 274 appears twice with different values, so a sort that
    // swaps equal tags would change the bytes.
    auto pos = write_ifd(out, {{305, Ascii{"abcdef"}},
                               {274, std::vector<std::uint16_t>{3}},
                               {271, Ascii{"abc"}},
                               {274, std::vector<std::uint16_t>{4}}});
    ASSERT_EQ(pos.size(), 4u);
    EXPECT_EQ(pos[0], (std::pair<std::uint16_t, std::size_t>{271, 2 + 2 + 8}));
    EXPECT_EQ(pos[1].first, 274);
    EXPECT_EQ(pos[2].first, 274);
    // The position is that of the value field even when the text lies elsewhere: start 2, count 2,
    // three entries of 12 and 8 bytes into the fourth give 48, while the text itself begins at 56.
    EXPECT_EQ(pos[3], (std::pair<std::uint16_t, std::size_t>{305, 2 + 2 + 36 + 8}));
    Bytes want = {0xAA, 0xBB, 0x00, 0x04,
                  // 271 ASCII count 4, inside the value field
                  0x01, 0x0F, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 'a', 'b', 'c', 0x00,
                  // the two 274 entries keep their order
                  0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x01,
                  0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00,
                  // 305 ASCII count 7 at data-area offset 2 + 2 + 48 + 4 = 56
                  0x01, 0x31, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 56,
                  // next directory
                  0x00, 0x00, 0x00, 0x00,
                  // data: the text, its NUL and one pad byte
                  'a', 'b', 'c', 'd', 'e', 'f', 0x00, 0x00};
    EXPECT_EQ(out, want);
}

TEST(TiffWriter, SubDirectoriesArePointedAtFromThePrimary) {
    Tiff t;
    t.ifd0 = {{274, std::vector<std::uint16_t>{1}}};
    // Tag 2 is listed before tag 0 to show that sub-directories are sorted too. The four bytes of
    // tag 0 fit its value field, so only the rationals, three of 8 bytes, need the data area.
    t.gps = {{2, std::vector<Rational>{{48, 1}, {30, 1}, {0, 1}}}, {0, Bytes{2, 3, 0, 0}}};
    Bytes b = t.to_bytes();
    // Primary: 2 entries (274, then the GPS pointer 34853), no Exif pointer.
    ASSERT_GE(b.size(), 8u + 2 + 24 + 4);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 2);
    EXPECT_EQ(b[10 + 12], 0x88);
    EXPECT_EQ(b[11 + 12], 0x25);
    // The primary starts at 8 and its entries at 10, so the second entry covers 22 to 33 and its
    // value field is the last four bytes, 30 to 33.
    std::uint32_t gps = (b[30] << 24) | (b[31] << 16) | (b[32] << 8) | b[33];
    EXPECT_EQ(gps, 8u + 2 + 24 + 4);  // right after the primary, which has no data area
    // The GPS directory sorts tag 0 first and puts the 24 rational bytes into its data area.
    EXPECT_EQ(b[gps + 1], 2);
    EXPECT_EQ(b[gps + 2], 0);
    EXPECT_EQ(b[gps + 3], 0);
    EXPECT_EQ(b.size(), gps + 2 + 24 + 4 + 24);

    // The reader reads what the writer wrote.
    t.exif = {{0x9003, Ascii{"2023:07:14 18:02:11"}}};
    // The Exif directory is added only after the offset checks, since its pointer would be a third
    // primary entry and move the GPS directory.
    auto jpeg = fixtures::jpeg_with_exif(t.to_bytes());
    exif_core::tiff::MemorySource src(jpeg);
    auto block = exif_core::tiff::read_exif(src);
    ASSERT_TRUE(block);
    auto r = block->rationals(*block->find(exif_core::tiff::Dir::Gps, 2), 3);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], (Rational{30, 1}));
    EXPECT_EQ(block->ascii_bytes(*block->find(exif_core::tiff::Dir::Exif, 0x9003)),
              "2023:07:14 18:02:11");
}

TEST(FormatOrientation, FromEachContainerAndNoneWithoutIt) {
    auto block = Tiff::orientation_only(8).to_bytes();
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto ihdr = png_chunk("IHDR", Bytes(13, 0));
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    auto exif = png_chunk("eXIf", block);
    png.insert(png.end(), exif.begin(), exif.end());
    auto iend = png_chunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    EXPECT_EQ(orientation(png), 8u);

    Bytes webp = bytes_of("RIFF");
    put32(webp, 0);
    // The chunk length 26 is little-endian and matches the orientation block. It is even, so no
    // RIFF pad byte follows.
    webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'E', 'X', 'I', 'F', 26, 0, 0, 0});
    webp.insert(webp.end(), block.begin(), block.end());
    // The RIFF length leaves out its own 8-byte header and is known only once all chunks are in.
    // Here 46 bytes in total give 38, which replaces the zero placeholder.
    std::uint32_t riff = static_cast<std::uint32_t>(webp.size() - 8);
    for (int i = 0; i < 4; ++i)
        webp[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    EXPECT_EQ(orientation(webp), 8u);

    // 70 is outside the EXIF range of 1 to 8 but comes back unchanged, so callers must check the
    // range themselves.
    EXPECT_EQ(orientation(fixtures::jpeg_with_exif(Tiff::orientation_only(70).to_bytes())), 70u);
    EXPECT_EQ(orientation(Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}), std::nullopt);
    Tiff text;
    // An orientation stored as text counts as absent; the "6" is not converted to a number.
    text.ifd0 = {{274, Ascii{"6"}}};
    EXPECT_EQ(orientation(fixtures::jpeg_with_exif(text.to_bytes())), std::nullopt);
    EXPECT_EQ(orientation(Bytes{}), std::nullopt);
}

TEST(FormatBad, IsInvalidDataWithTheExactText) {
    auto e = bad("broken JPEG");
    EXPECT_EQ(e.message, "broken JPEG");
    EXPECT_EQ(e.code, std::errc::invalid_argument);
}
