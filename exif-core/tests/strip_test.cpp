/*
 * Checks that clean() removes metadata from JPEG, PNG and WebP data while keeping the image, its
 * colour information and, where the container allows, a non-default orientation. The format tests
 * build small inputs byte by byte with the helpers here and compare the whole output or the error
 * text, so the order of segments and chunks matters as well as their presence. Those inputs need
 * only a valid container structure, not decodable image data. The final test takes encoded images
 * instead, decodes them before and after cleaning with the image libraries, and has ExifTool list
 * what remains.
 */
#include "exif_core/strip.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>

#include "image_fixtures.hpp"

using namespace exif_core::strip;
using fixtures::Bytes;

using fixtures::png_chunk;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Literals with embedded zero bytes need a string_view with an explicit length, as in the
// "Exif\0\0" call with 6; a plain literal would end at its first zero.
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The big-endian length counts its own two bytes but not the marker, so a 65-byte payload is
// stored as 67, or 00 43. The payload may hold at most 65533 bytes before the field overflows.
Bytes seg(std::uint8_t marker, const Bytes& payload) {
    Bytes b = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>(payload.size() + 2)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes exif_payload(std::uint16_t orientation) {
    return cat(
        {text(std::string_view("Exif\0\0", 6)), Tiff::orientation_only(orientation).to_bytes()});
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
const Bytes kApp0 =
    seg(0xE0, cat({text(std::string_view("JFIF\0", 5)), Bytes{1, 2, 0, 0, 1, 0, 1, 0, 0}}));
const Bytes kDqt = seg(0xDB, Bytes(65, 1));
const Bytes kSof = seg(0xC0, Bytes{8, 0, 16, 0, 16, 1, 1, 0x11, 0});
const Bytes kDht = seg(0xC4, Bytes(20, 2));
const Bytes kSos = seg(0xDA, Bytes{1, 1, 0, 0, 63, 0});
// FF 00 is a stuffed data byte and FF D0 a restart marker. Neither ends the scan, so a copy that
// stopped at the first FF would cut the image short.
const Bytes kData = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
// The length is written out by hand rather than through seg(), which pins the size of the rebuilt
// block: 34 is 2 length bytes, 6 for the Exif identifier and 26 for the TIFF data.
const Bytes kNewApp1 = cat({Bytes{0xFF, 0xE1, 0x00, 34}, exif_payload(6)});

// Success yields "ok", so comparing this with an expected error text also fails when clean()
// unexpectedly succeeds.
std::string message(const exif_core::Result<Bytes, IoError>& r) {
    return r.ok() ? "ok" : r.error().message;
}

}  // namespace

TEST(CleanJpeg, DropsMetadataSegmentsAndPutsOrientationBack) {
    // The ICC and MPF segments share marker E2 but only the first is kept, so the choice has to
    // look at the identifier in the payload and not just at the marker.
    const Bytes icc =
        seg(0xE2, cat({text(std::string_view("ICC_PROFILE\0", 12)), Bytes{1, 1, 9, 9}}));
    // This segment tells decoders which colour transform was used; dropping it could change the
    // decoded colours.
    const Bytes adobe = seg(0xEE, cat({text("Adobe"), Bytes{0, 100, 0, 0, 0, 0, 1}}));
    const Bytes mpf = seg(0xE2, cat({text(std::string_view("MPF\0", 4)), Bytes(8, 0)}));
    const Bytes iptc = seg(0xED, text("Photoshop 3.0"));
    const Bytes com = seg(0xFE, text("hello"));
    const Bytes xmp = seg(0xE1, text("http://ns.adobe.com/xap/1.0/"));
    // The trailer contains an end marker of its own, so searching for the last one in the file
    // would wrongly keep these bytes.
    const Bytes tail = cat({text("trailer"), kSoi, kEoi});
    struct Case {
        const char* what;
        Bytes in, out;
    };
    // The rebuilt APP1 goes behind an APP0 that directly follows SOI, and otherwise straight after
    // SOI, even if the source EXIF came later. Orientation 1 is the default and gets no block at
    // all. Fill bytes before a marker disappear. From the first scan header on, everything up to
    // EOI is copied unchanged, including tables between progressive scans.
    std::vector<Case> cases = {
        {"orientation 6 after JFIF",
         cat({kSoi, kApp0, seg(0xE1, exif_payload(6)), kDqt, kSof, kDht, kSos, kData, kEoi}),
         cat({kSoi, kApp0, kNewApp1, kDqt, kSof, kDht, kSos, kData, kEoi})},
        {"orientation 1",
         cat({kSoi, kApp0, seg(0xE1, exif_payload(1)), kDqt, kSof, kDht, kSos, kData, kEoi}),
         cat({kSoi, kApp0, kDqt, kSof, kDht, kSos, kData, kEoi})},
        {"no EXIF", cat({kSoi, kApp0, kDqt, kSof, kDht, kSos, kData, kEoi}),
         cat({kSoi, kApp0, kDqt, kSof, kDht, kSos, kData, kEoi})},
        {"APP1 right after SOI",
         cat({kSoi, seg(0xE1, exif_payload(6)), kApp0, kDqt, kSof, kSos, kData, kEoi}),
         cat({kSoi, kNewApp1, kApp0, kDqt, kSof, kSos, kData, kEoi})},
        {"DQT first, EXIF later",
         cat({kSoi, kDqt, seg(0xE1, exif_payload(6)), kSof, kSos, kData, kEoi}),
         cat({kSoi, kNewApp1, kDqt, kSof, kSos, kData, kEoi})},
        {"colour kept, other metadata dropped",
         cat({kSoi, kApp0, icc, mpf, iptc, com, xmp, adobe, kDqt, kSof, kSos, kData, kEoi}),
         cat({kSoi, kApp0, icc, adobe, kDqt, kSof, kSos, kData, kEoi})},
        {"trailer after EOI", cat({kSoi, kDqt, kSof, kSos, kData, kEoi, tail}),
         cat({kSoi, kDqt, kSof, kSos, kData, kEoi})},
        {"fill bytes", cat({kSoi, Bytes{0xFF, 0xFF}, kDqt, Bytes{0xFF}, kSof, kSos, kData, kEoi}),
         cat({kSoi, kDqt, kSof, kSos, kData, kEoi})},
        {"progressive scans copied as one run",
         cat({kSoi, kDqt, kSof, kSos, kData, kDht, kSos, kData, kEoi}),
         cat({kSoi, kDqt, kSof, kSos, kData, kDht, kSos, kData, kEoi})},
    };
    for (const auto& c : cases) {
        auto r = clean(c.in);
        ASSERT_TRUE(r.ok()) << c.what << ": " << message(r);
        EXPECT_EQ(*r, c.out) << c.what;
    }
}

TEST(CleanJpeg, MalformedInputFailsWithItsText) {
    struct Case {
        const char* what;
        Bytes in;
        const char* error;
    };
    // The texts separate three kinds of failure: no proper marker where one is due, a segment
    // length that cannot be right, and a scan that never reaches EOI. A length of 1 is impossible
    // because the field counts itself, and 00 40 claims 64 bytes where four remain.
    std::vector<Case> cases = {
        {"zero byte between segments", cat({kSoi, kDqt, Bytes{0x00}, kSof, kSos, kData, kEoi}),
         "broken JPEG"},
        {"ends after SOI", cat({kSoi, Bytes{0xFF}}), "broken JPEG"},
        {"ends inside a marker", cat({kSoi, kDqt, Bytes{0xFF, 0xC0, 0x00}}), "broken JPEG"},
        {"only fill bytes", cat({kSoi, Bytes{0xFF, 0xFF, 0xFF}}), "broken JPEG"},
        {"length below 2", cat({kSoi, Bytes{0xFF, 0xDB, 0x00, 0x01, 0, 0}}), "broken JPEG segment"},
        {"segment past end", cat({kSoi, Bytes{0xFF, 0xDB, 0x00, 0x40, 0, 0}}),
         "broken JPEG segment"},
        {"no EOI after scan", cat({kSoi, kDqt, kSof, kSos, kData}), "JPEG without end marker"},
        {"nothing after scan header", cat({kSoi, kSos}), "JPEG without end marker"},
        {"GIF", text("GIF89a\x01\x00\x01\x00"), "unsupported format"},
        {"TIFF", text(std::string_view("II*\0\x08\0\0\0", 8)), "unsupported format"},
    };
    for (const auto& c : cases) {
        auto r = clean(c.in);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().message, c.error) << c.what;
        EXPECT_EQ(r.error().code, std::errc::invalid_argument);
    }
}

namespace {
const Bytes kSig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

TEST(CleanPng, KeepsListedChunksAndInsertsExifBeforeFirstIdat) {
    auto ihdr = png_chunk("IHDR", Bytes(13, 1));
    auto iccp = png_chunk("iCCP", text("icc"));
    auto idat = png_chunk("IDAT", Bytes{1, 2, 3});
    auto iend = png_chunk("IEND", {});
    // These chunks must all go. The eXIf chunk is no exception: its orientation is read and
    // written back in a new chunk at another place.
    auto meta = cat(
        {png_chunk("tEXt", text("Comment\0x")), png_chunk("iTXt", text("XML:com.adobe.xmp")),
         png_chunk("zTXt", text("a")), png_chunk("tIME", Bytes(7, 0)),
         png_chunk("eXIf", Tiff::orientation_only(3).to_bytes()), png_chunk("prVt", text("p"))});
    // A text chunk between the two IDATs checks that filtering continues after image data has
    // begun, and the junk checks that copying stops at IEND.
    auto in = cat(
        {kSig, ihdr, meta, iccp, idat, png_chunk("tEXt", text("late")), idat, iend, text("junk")});
    auto r = clean(in);
    ASSERT_TRUE(r.ok()) << message(r);
    EXPECT_EQ(*r, cat({kSig, ihdr, iccp, png_chunk("eXIf", Tiff::orientation_only(3).to_bytes()),
                       idat, idat, iend}));

    // Default orientation leaves no eXIf chunk behind.
    auto plain =
        cat({kSig, ihdr, png_chunk("eXIf", Tiff::orientation_only(1).to_bytes()), idat, iend});
    r = clean(plain);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, cat({kSig, ihdr, idat, iend}));

    EXPECT_EQ(message(clean(cat({kSig, ihdr, idat}))), "PNG without IEND");
    // One byte short means the last chunk's checksum is incomplete, which is a different error
    // from a file that ends neatly between chunks.
    EXPECT_EQ(message(clean(cat({kSig, ihdr, Bytes(idat.begin(), idat.end() - 1)}))),
              "broken PNG chunk");
    // The largest possible length guards the bounds check against wrapping: in 32 bits, FFFFFFFF
    // plus the 12 bytes around the data would come out as 11 and seem to fit.
    EXPECT_EQ(message(clean(cat(
                  {kSig, ihdr, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0, 0, 0}}))),
              "broken PNG chunk");
}

namespace {

// The size is little-endian and leaves out the padding byte that follows an odd payload. Five
// bytes are stored as size 5 but take 14 bytes with the header and padding.
Bytes riff_chunk(std::string_view id, const Bytes& payload) {
    Bytes b(id.begin(), id.end());
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    if (payload.size() & 1) b.push_back(0);
    return b;
}

// The RIFF size covers the WEBP tag and the chunks, hence the extra 4. Passing a size writes a
// false value, for inputs whose header disagrees with their length.
Bytes webp(const Bytes& chunks, std::optional<std::uint32_t> size = std::nullopt) {
    std::uint32_t s = size.value_or(static_cast<std::uint32_t>(chunks.size() + 4));
    Bytes b = text("RIFF");
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
    auto w = text("WEBP");
    b.insert(b.end(), w.begin(), w.end());
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

}  // namespace

TEST(CleanWebp, DropsMetadataChunksFixesFlagsAndSize) {
    auto vp8x = [](std::uint8_t flags) {
        return riff_chunk("VP8X", Bytes{flags, 0, 0, 0, 9, 0, 0, 9, 0, 0});
    };
    auto iccp = riff_chunk("ICCP", text("icc"));
    auto vp8 = riff_chunk("VP8 ", Bytes{1, 2, 3, 4, 5});
    auto block = Tiff::orientation_only(8).to_bytes();
    auto xmp = riff_chunk("XMP ", text("<x/>"));
    // The header flags must match the chunks that remain. Dropping XMP clears 0x04, and 0x08 stays
    // only if an EXIF chunk is written back, so 0x3C becomes 0x38 with an orientation and 0x30
    // without.
    const std::uint8_t all = 0x20 | 0x10 | 0x08 | 0x04;
    struct Case {
        const char* what;
        Bytes in, out;
    };
    // A file without a VP8X header loses its EXIF entirely, orientation included. A declared size
    // of 5000 is limited to the bytes present, and the output carries the true size. Leftovers
    // shorter than an 8-byte chunk header, such as "abc", are dropped without an error.
    std::vector<Case> cases = {
        {"extended with orientation 8",
         webp(cat({vp8x(all), iccp, vp8, riff_chunk("EXIF", block), xmp})),
         webp(cat({vp8x(0x20 | 0x10 | 0x08), iccp, vp8, riff_chunk("EXIF", block)}))},
        {"extended without orientation",
         webp(cat({vp8x(all), iccp, vp8, riff_chunk("EXIF", Tiff::orientation_only(1).to_bytes()),
                   xmp})),
         webp(cat({vp8x(0x20 | 0x10), iccp, vp8}))},
        {"simple with EXIF", webp(cat({vp8, riff_chunk("EXIF", block)})), webp(vp8)},
        {"RIFF size beyond the file", webp(cat({vp8, xmp}), 5000), webp(vp8)},
        {"bytes after the RIFF data", cat({webp(vp8), text("trailing")}), webp(vp8)},
        {"short final piece", cat({webp(cat({vp8, text("abc")}))}), webp(vp8)},
        {"too short for a chunk", webp(text("abcdef")), webp({})},
    };
    for (const auto& c : cases) {
        auto r = clean(c.in);
        ASSERT_TRUE(r.ok()) << c.what << ": " << message(r);
        EXPECT_EQ(*r, c.out) << c.what;
    }
    // The chunk ends in one payload byte and one padding byte. Cutting two bytes therefore damages
    // the payload itself and not just the padding.
    auto cut = webp(vp8);
    cut.resize(cut.size() - 2);
    EXPECT_EQ(message(clean(cut)), "broken WebP chunk");
}

namespace {

// A default value, zero by zero, stands for a failed decode. Two failures compare equal, so
// callers must check the width before trusting a match.
struct Pixels {
    int width = 0, height = 0;
    Bytes rgb;
    bool operator==(const Pixels&) const = default;
};

// The manager has to be the first member, because the error callback receives a pointer to it and
// casts that back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Pixels decode_jpeg(const Bytes& b) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // The library's default handler ends the process, and a replacement must not return to its
    // caller. Jumping out turns a bad image into an empty result.
    err.mgr.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
    };
    Pixels p;
    // The jump target has to be set before the first library call that can fail.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header fills in default output settings, so the colour space must be set after
    // it and before decompression starts.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are stored without gaps, three bytes per pixel; output_scanline advances with each
        // read and so selects the next row's offset.
        JSAMPROW row = p.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

Pixels decode_png(const Bytes& b) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return {};
    // The format must be chosen before the buffer is made, since PNG_IMAGE_SIZE depends on it.
    // Here, as in the WebP decoder, rgb holds four bytes per pixel, so lost transparency would
    // show up too.
    img.format = PNG_FORMAT_RGBA;
    Pixels p{static_cast<int>(img.width), static_cast<int>(img.height), Bytes(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) return {};
    return p;
}

Pixels decode_webp(const Bytes& b) {
    Pixels p;
    // The library allocates this buffer, so it is copied and then released with WebPFree.
    std::uint8_t* out = WebPDecodeRGBA(b.data(), b.size(), &p.width, &p.height);
    if (!out) return {};
    p.rgb.assign(out, out + static_cast<std::size_t>(p.width) * p.height * 4);
    WebPFree(out);
    return p;
}

}  // namespace

// Real files from the encoders, tagged by ExifTool: the clean copy decodes to the same pixels and
// ExifTool finds nothing in it but the orientation.
TEST(CleanRealFiles, SamePixelsAndOnlyTheOrientationLeft) {
    const auto& t = fixtures::tagged();
    fixtures::TempDir out_dir;
    for (std::string ext : {"jpg", "png", "webp"}) {
        SCOPED_TRACE(ext);
        Bytes in = fixtures::read_file(t.files.at(ext));
        auto r = clean(in);
        ASSERT_TRUE(r.ok()) << message(r);
        auto decode = ext == "jpg" ? decode_jpeg : ext == "png" ? decode_png : decode_webp;
        Pixels before = decode(in), after = decode(*r);
        // Without this check, two failed decodes would pass the comparison below.
        ASSERT_GT(before.width, 0);
        EXPECT_EQ(before, after);
        auto p = out_dir.path / ("clean." + ext);
        fixtures::write_file(p, *r);
        // The -a and -u options also list duplicate and unknown tags, which could otherwise remain
        // unnoticed.
        auto j = fixtures::exiftool_json(p, "-a -u -e");
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j.value("IFD0:Orientation", 0), 6) << j.dump();
        // Whatever group is not listed here counts as leftover metadata. IFD0 is deliberately
        // absent from the list, so the orientation is skipped first and any other IFD0 tag fails.
        for (const auto& [key, value] : j.items()) {
            auto group = key.substr(0, key.find(':'));
            if (key == "IFD0:Orientation") continue;
            EXPECT_TRUE(group == "SourceFile" || group == "ExifTool" || group == "System" ||
                        group == "File" || group == "JFIF" || group == "PNG" || group == "RIFF" ||
                        group == "Composite")
                << key;
            // The PNG group is allowed as a whole because it also holds basic image facts, so
            // camera tags stored as PNG text need their own checks.
            EXPECT_NE(key, "PNG:Make");
            EXPECT_NE(key, "PNG:Model");
        }
        EXPECT_FALSE(j.contains("ExifTool:Warning")) << j.dump();
    }
}
