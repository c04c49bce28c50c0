#include "exif_core/tiff.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "exif_core/quick.hpp"
#include "image_fixtures.hpp"

using namespace exif_core;
using fixtures::Bytes;
using strip::Ascii;

namespace {

// Little-endian TIFF block written by hand, for structures our writer never makes.
struct Le {
    Bytes b;
    void u16(std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
};

std::optional<tiff::Block> parse(const Bytes& tiff_bytes, tiff::MemorySource& src, Bytes& storage) {
    storage = fixtures::jpeg_with_exif(tiff_bytes);
    src = tiff::MemorySource(storage);
    return tiff::read_exif(src);
}

}  // namespace

TEST(TiffReader, MalformedDirectoriesGiveNoBlockOrNoField) {
    // Header, IFD0 at 8 with one Make entry whose text lies at 26.
    auto base = [] {
        Le t;
        t.b = {'I', 'I', 42, 0};
        t.u32(8);
        t.u16(1);
        t.entry(0x010F, 2, 6, 26);
        t.u32(0);
        for (char c : std::string("Canon\0", 6))
            t.b.push_back(static_cast<std::uint8_t>(c));
        return t;
    };
    Bytes storage;
    tiff::MemorySource src(storage);
    {
        auto block = parse(base().b, src, storage);
        ASSERT_TRUE(block);
        EXPECT_EQ(quick::ascii(*block, *block->find(tiff::Dir::Primary, 0x010F)), "Canon");
    }
    struct Case {
        const char* what;
        Bytes bytes;
        bool block;
    };
    std::vector<Case> cases;
    {
        Le t = base();
        t.b.resize(8 + 2 + 6);  // entry table cut short
        cases.push_back({"truncated IFD", t.b, false});
    }
    {
        Le t = base();
        t.b[4] = 0xF0;  // IFD0 offset past the end
        cases.push_back({"IFD0 past end", t.b, false});
    }
    {
        Le t;
        t.b = {'I', 'I', 42, 0};
        t.u32(8);
        t.u16(2);
        t.entry(0x010F, 2, 6, 0x7FFFFFF0);  // value past the end: only this field is lost
        t.entry(0x0112, 3, 1, 6);
        t.u32(0);
        auto block = parse(t.b, src, storage);
        ASSERT_TRUE(block);
        EXPECT_EQ(quick::ascii(*block, *block->find(tiff::Dir::Primary, 0x010F)), std::nullopt);
        EXPECT_EQ(block->uint(*block->find(tiff::Dir::Primary, 0x0112)), 6u);
    }
    {
        Le t;
        t.b = {'I', 'I', 42, 0};
        t.u32(8);
        t.u16(1);
        t.entry(0x8769, 4, 1, 8);  // the Exif pointer leads back to IFD0
        t.u32(0);
        cases.push_back({"Exif IFD loop", t.b, false});
    }
    {
        Le t;
        t.b = {'I', 'I', 42, 0};
        t.u32(8);
        t.u16(2);
        t.entry(0x8769, 4, 1, 38);
        t.entry(0x8825, 4, 1, 38);  // GPS and Exif share one directory
        t.u32(0);
        t.u16(0);
        t.u32(0);
        cases.push_back({"shared sub-directory", t.b, false});
    }
    {
        Le t;
        t.b = {'I', 'I', 42, 0};
        t.u32(8);
        t.u16(1);
        t.entry(0x8769, 4, 1, 0xFFFFFFFF);
        t.u32(0);
        cases.push_back({"Exif pointer past end", t.b, false});
    }
    {
        Le t;
        t.b = {'I', 'I', 43, 0};
        t.u32(8);
        cases.push_back({"bad magic", t.b, false});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.bytes, src, storage).has_value(), c.block) << c.what;
        // The same bytes as a TIFF file must not crash the quick reader either.
        QuickInfo q = [&] {
            fixtures::TempDir dir;
            fixtures::write_file(dir.path / "x.tif", c.bytes);
            return quick::read(dir.path / "x.tif");
        }();
        EXPECT_EQ(q.native, c.block) << c.what;
    }
}

TEST(TiffReader, ThumbnailDirectoryLoopOrDamageKeepsThePrimaryFields) {
    Le t;
    t.b = {'M', 'M', 0, 42, 0, 0, 0, 8};
    auto be16 = [&](std::uint16_t v) {
        t.b.push_back(static_cast<std::uint8_t>(v >> 8));
        t.b.push_back(static_cast<std::uint8_t>(v));
    };
    be16(1);
    be16(0x0112);
    be16(3);
    t.b.insert(t.b.end(), {0, 0, 0, 1, 0, 3, 0, 0});
    t.b.insert(t.b.end(), {0, 0, 0, 8});  // next directory: IFD0 again
    Bytes storage;
    tiff::MemorySource src(storage);
    auto block = parse(t.b, src, storage);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->uint(*block->find(tiff::Dir::Primary, 0x0112)), 3u);
    EXPECT_TRUE(block->ifd(tiff::Dir::Thumbnail).fields.empty());
    t.b[t.b.size() - 1] = 0xF0;  // next directory past the end
    block = parse(t.b, src, storage);
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->ifd(tiff::Dir::Thumbnail).fields.empty());
}

// A raw file is read by a few positioned reads, not whole.
TEST(TiffReader, LargeTiffFileCostsAFewReads) {
    fixtures::TempDir dir;
    strip::Tiff t;
    t.ifd0 = {{0x010F, Ascii{"BigCam"}}, {0x0112, std::vector<std::uint16_t>{5}}};
    t.exif = {{0x9003, Ascii{"2022:01:02 03:04:05"}}};
    Bytes b = t.to_bytes();
    auto p = dir.path / "big.dng";
    fixtures::write_file(p, b);
    ASSERT_EQ(::truncate(p.c_str(), 64 << 20), 0);  // sparse: 64 MiB of image data
    int fd = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    tiff::FileSource src(fd, 64u << 20);
    auto block = tiff::read_exif(src);
    ASSERT_TRUE(block);
    EXPECT_LE(src.reads(), 2u);
    ::close(fd);
    QuickInfo q = quick::read(p);
    EXPECT_EQ(q.make, "BigCam");
    EXPECT_EQ(q.orientation, 5);
    EXPECT_EQ(q.dateTaken, "2022:01:02 03:04:05");
    EXPECT_EQ(q.size, 64u << 20);
}

// The file reader refills its buffer across segment and value boundaries and must see exactly
// what the memory reader sees.
TEST(TiffReader, FileAndMemoryReadTheSameFarApartPieces) {
    Le t;
    t.b = {'I', 'I', 42, 0};
    t.u32(8);
    t.u16(3);
    t.entry(0x010F, 2, 8, 40000);      // Make, far behind the directory
    t.entry(0x0110, 2, 20000, 12000);  // Model, longer than the read buffer
    t.entry(0x8825, 4, 1, 35000);      // GPS directory in between
    t.u32(0);
    t.b.resize(60000, ' ');
    auto put = [&](std::size_t at, std::string_view s) {
        std::copy(s.begin(), s.end(), t.b.begin() + at);
    };
    put(40000, std::string_view("FarCam\0\0", 8));
    put(12000, std::string_view("Long model\0", 11));
    Le gps;
    gps.u16(2);
    gps.entry(2, 5, 1, 35000 + 2 + 24 + 4);
    gps.entry(4, 5, 1, 35000 + 2 + 24 + 4 + 8);
    gps.u32(0);
    gps.u32(45), gps.u32(1), gps.u32(7), gps.u32(2);
    std::copy(gps.b.begin(), gps.b.end(), t.b.begin() + 35000);
    // A large comment before the EXIF segment pushes it past the first buffer.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0xFF, 0xFF};
    jpeg.resize(jpeg.size() + 0xFFFF - 2, 'c');
    auto exif = fixtures::jpeg_with_exif(t.b);
    jpeg.insert(jpeg.end(), exif.begin() + 2, exif.end());

    fixtures::TempDir dir;
    fixtures::write_file(dir.path / "far.jpg", jpeg);
    QuickInfo q = quick::read(dir.path / "far.jpg");
    EXPECT_TRUE(q.native);
    EXPECT_EQ(q.make, "FarCam");
    EXPECT_EQ(q.model, "Long model");
    EXPECT_EQ(q.lat, 45.0);
    EXPECT_EQ(q.lon, 3.5);

    tiff::MemorySource mem(jpeg);
    auto block = tiff::read_exif(mem);
    ASSERT_TRUE(block);
    EXPECT_EQ(quick::ascii(*block, *block->find(tiff::Dir::Primary, 0x010F)), q.make);
    EXPECT_EQ(quick::ascii(*block, *block->find(tiff::Dir::Primary, 0x0110)), q.model);
}
