/*
 * Checks the quick reader, which picks common fields and the embedded thumbnail out of a file,
 * against ExifTool and against files built byte by byte. Several tests write a small TIFF or JPEG
 * into a temporary folder, call quick::read and compare the QuickInfo; where a thumbnail matters,
 * quick::thumbnail must agree with the hasThumb flag. Others cover the choice of kind by
 * extension, the folder walk with its order, loops and limit, and paths that can't pass through
 * text unchanged. The last one takes QuickInfo to JSON and back through the strict reader.
 */
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <optional>

#include "image_fixtures.hpp"

using namespace exif_core;
using fixtures::Bytes;
using strip::Ascii;
using strip::Entry;
using strip::Rational;
namespace fs = std::filesystem;

namespace {

// The folder is shared by the calls, so a second call with the same name uses the same path again;
// the first result is complete by then. The name matters, as the kind is taken from its extension.
QuickInfo read_bytes(const Bytes& b, const std::string& name = "x.jpg") {
    static fixtures::TempDir dir;
    auto p = dir.path / name;
    fixtures::write_file(p, b);
    return quick::read(p);
}

QuickInfo read_tiff(const strip::Tiff& t, std::vector<Entry> ifd1 = {}, const Bytes& tail = {}) {
    return read_bytes(fixtures::jpeg_with_exif(fixtures::tiff_block(t, std::move(ifd1), tail)));
}

}  // namespace

TEST(QuickKind, ByLowerCasedExtensionAfterLastDot) {
    struct Case {
        const char* path;
        Kind kind;
    };
    // Only what follows the last dot counts, so archive.tar.gz is judged by gz. A dot that begins
    // the name starts no extension, which leaves .hidden as Other while .hidden.png is an image,
    // and a trailing slash is ignored.
    for (auto [path, kind] : std::vector<Case>{{"photo.JPG", Kind::Image},
                                               {"/a/b/clip.M2TS", Kind::Video},
                                               {"notes", Kind::Other},
                                               {".hidden", Kind::Other},
                                               {".hidden.png", Kind::Image},
                                               {"archive.tar.gz", Kind::Other},
                                               {"shot.Cr3", Kind::Raw},
                                               {"song.flac", Kind::Audio},
                                               {"track.gpx", Kind::Document},
                                               {"dir.jpg/", Kind::Image},
                                               {"name.", Kind::Other}})
        EXPECT_EQ(quick::kind_of(path), kind) << path;
}

// Every field the quick reader returns must agree with ExifTool's reading of the same file.
TEST(QuickRead, AgreesWithExiftoolOnEveryFormat) {
    const auto& t = fixtures::tagged();
    for (const auto& [ext, path] : t.files) {
        SCOPED_TRACE(ext);
        QuickInfo q = quick::read(path);
        auto j = fixtures::exiftool_json(
            path,
            "-ExifIFD:DateTimeOriginal -ExifIFD:CreateDate -IFD0:ModifyDate "
            "-ExifIFD:OffsetTimeOriginal "
            "-ExifIFD:OffsetTime -Composite:GPSLatitude -Composite:GPSLongitude -IFD0:Orientation "
            "-ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight -IFD0:ImageWidth -IFD0:ImageHeight "
            "-IFD0:Make -IFD0:Model -IFD1:ThumbnailImage -System:FileSize");
        ASSERT_TRUE(j.contains("ExifIFD:DateTimeOriginal")) << j.dump();
        // ExifTool writes values that look like numbers without quotes, so a text tag can arrive
        // as a JSON number; dump turns it back into text.
        auto text = [&](const char* k) -> std::optional<std::string> {
            if (!j.contains(k)) return std::nullopt;
            return j[k].is_string() ? j[k].get<std::string>() : j[k].dump();
        };
        auto number = [&](const char* k) -> std::optional<std::uint32_t> {
            if (!j.contains(k)) return std::nullopt;
            return j[k].get<std::uint32_t>();
        };
        EXPECT_TRUE(q.native);
        EXPECT_EQ(q.kind, Kind::Image);
        EXPECT_EQ(q.size, fs::file_size(path));
        EXPECT_EQ(q.size, j["System:FileSize"].get<std::uint64_t>());
        EXPECT_EQ(q.name, "a." + ext);
        // The same order as the reader: original date, then creation, then modification. Keep both
        // in step, or a file lacking the first tag fails here.
        auto date = text("ExifIFD:DateTimeOriginal");
        if (!date) date = text("ExifIFD:CreateDate");
        if (!date) date = text("IFD0:ModifyDate");
        EXPECT_EQ(q.dateTaken, date);
        auto off = text("ExifIFD:OffsetTimeOriginal");
        if (!off) off = text("ExifIFD:OffsetTime");
        EXPECT_EQ(q.offset, off);
        ASSERT_TRUE(q.lat && q.lon);
        EXPECT_NEAR(*q.lat, j["Composite:GPSLatitude"].get<double>(), 1e-9);
        EXPECT_NEAR(*q.lon, j["Composite:GPSLongitude"].get<double>(), 1e-9);
        EXPECT_EQ(q.orientation, number("IFD0:Orientation"));
        // Each side falls back separately: a width from the Exif directory can go with a height
        // from IFD0.
        auto w = number("ExifIFD:ExifImageWidth");
        auto h = number("ExifIFD:ExifImageHeight");
        EXPECT_EQ(q.width, w ? w : number("IFD0:ImageWidth"));
        EXPECT_EQ(q.height, h ? h : number("IFD0:ImageHeight"));
        EXPECT_EQ(q.make, text("IFD0:Make"));
        EXPECT_EQ(q.model, text("IFD0:Model"));
        EXPECT_EQ(q.hasThumb, j.contains("IFD1:ThumbnailImage"));
        auto thumb = quick::thumbnail(path);
        // hasThumb is a promise about thumbnail(): both must say the same, or a caller would ask
        // for a picture that isn't there.
        ASSERT_EQ(thumb.has_value(), q.hasThumb);
        if (!thumb) continue;  // ExifTool writes no thumbnail directory into a TIFF
        auto expected = fixtures::capture(fixtures::exiftool() + " -b -IFD1:ThumbnailImage " +
                                          fixtures::quote(path.string()));
        EXPECT_EQ(std::string(thumb->begin(), thumb->end()), expected);
        // Compared with the fixture's own thumbnail file as well, so a misreading shared with
        // ExifTool would still show.
        EXPECT_EQ(*thumb, fixtures::read_file(t.thumb));
    }
}

TEST(QuickRead, FilesWithoutExifKeepOnlyFileSystemFields) {
    fixtures::TempDir dir;
    fixtures::write_file(dir.path / "clip.mov", Bytes(1000, 7));
    fixtures::write_file(dir.path / "plain.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    for (const char* name : {"clip.mov", "plain.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        auto p = dir.path / name;
        QuickInfo q = quick::read(p);
        // Starts from the defaults and fills in only what the path and the file system tell.
        // Comparing whole records then also catches a field that was set without reason, such as
        // native.
        QuickInfo expected;
        expected.path = p.string();
        expected.name = name;
        expected.kind = quick::kind_of(p);
        if (fs::exists(p)) {
            struct stat st {};
            ::stat(p.c_str(), &st);
            expected.size = static_cast<std::uint64_t>(st.st_size);
            expected.modified = st.st_mtim.tv_sec;
        }
        EXPECT_EQ(q, expected);
    }
}

TEST(QuickRead, FifoNamedLikeAPhotoIsNotOpened) {
    fixtures::TempDir dir;
    auto p = dir.path / "pipe.jpg";
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    QuickInfo q = quick::read(p);  // would block forever if opened for reading
    EXPECT_FALSE(q.native);
    EXPECT_FALSE(quick::thumbnail(p).has_value());
}

// Counts are claims of the file: a 26-byte TIFF (plus a hole) can claim a 600 MiB Make. Above the
// caps a text or a thumbnail counts as absent, and the other fields are read as usual.
TEST(QuickRead, OversizedTextsAndThumbnailsCountAsAbsent) {
    // Far past the small directories, so the data placed here overlaps none of them. 600u << 20 is
    // 629145600, still within 32 bits, as the count in a TIFF entry must be.
    constexpr std::uint32_t kAt = 4096;
    constexpr std::uint32_t kHuge = 600u << 20;
    const std::uint32_t text_cap = tiff::kMaxTextBytes;
    const auto thumb_cap = static_cast<std::uint32_t>(quick::kMaxThumbnailBytes);
    const Bytes canon = {'C', 'a', 'n', 'o', 'n', 0};
    const Bytes jpeg_start = {0xFF, 0xD8, 0xFF, 0xD9};
    // Four bytes fit in the value field of an entry, so no offset is needed. Stored little-endian,
    // 0x006D6143 is 43 61 6D 00, the letters of "Cam" and the closing zero.
    const fixtures::RawEntry model{0x0110, 2, 4, 0x006D6143};  // "Cam" in the entry itself
    const fixtures::RawEntry orientation{0x0112, 3, 1, 6};
    auto make = [&](std::uint32_t count) { return fixtures::RawEntry{0x010F, 2, count, kAt}; };
    auto thumb = [&](std::uint32_t length) {
        return std::vector<fixtures::RawEntry>{{0x0201, 4, 1, kAt}, {0x0202, 4, 1, length}};
    };
    struct Case {
        const char* name;
        std::vector<fixtures::RawEntry> ifd0, ifd1;
        Bytes piece;
        std::uint64_t size;
        std::optional<std::string> make, model;
        std::optional<std::uint64_t> thumb;  // length of the thumbnail, none without one
    };
    // Each oversized or borderline claim ends exactly at the end of the file (kAt plus the count),
    // so a plain bounds check would pass it and only the cap can refuse. At the cap the Make is
    // still "Canon", because text stops at the first zero byte and the hole reads as zeros. The
    // pairs at the cap and one byte over fail if the comparison is off by one in either direction.
    const std::vector<Case> cases = {
        {"Make claims 600 MiB",
         {make(kHuge), model, orientation},
         {},
         canon,
         kAt + kHuge,
         std::nullopt,
         "Cam",
         std::nullopt},
        {"Make at the cap",
         {make(text_cap), model, orientation},
         {},
         canon,
         kAt + text_cap,
         "Canon",
         "Cam",
         std::nullopt},
        {"Make one byte over",
         {make(text_cap + 1), model, orientation},
         {},
         canon,
         kAt + text_cap + 1,
         std::nullopt,
         "Cam",
         std::nullopt},
        {"Model claims 600 MiB",
         {{0x010F, 2, 4, 0x0061624B}, {0x0110, 2, kHuge, kAt}, orientation},
         {},
         canon,
         kAt + kHuge,
         "Kba",
         std::nullopt,
         std::nullopt},
        {"thumbnail claims 600 MiB",
         {model, orientation},
         thumb(kHuge),
         jpeg_start,
         kAt + kHuge,
         std::nullopt,
         "Cam",
         std::nullopt},
        {"thumbnail at the cap",
         {model, orientation},
         thumb(thumb_cap),
         jpeg_start,
         kAt + thumb_cap,
         std::nullopt,
         "Cam",
         thumb_cap},
        {"thumbnail one byte over",
         {model, orientation},
         thumb(thumb_cap + 1),
         jpeg_start,
         kAt + thumb_cap + 1,
         std::nullopt,
         "Cam",
         std::nullopt},
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = dir.path / "hostile.tif";
        fixtures::sparse_tiff(p, c.ifd0, c.ifd1, {{kAt, c.piece}}, c.size);
        const QuickInfo q = quick::read(p);
        EXPECT_TRUE(q.native);
        EXPECT_EQ(q.size, c.size);
        EXPECT_EQ(q.orientation, 6);
        EXPECT_EQ(q.make, c.make);
        EXPECT_EQ(q.model, c.model);
        EXPECT_EQ(q.hasThumb, c.thumb.has_value());
        auto bytes = quick::thumbnail(p);
        ASSERT_EQ(bytes.has_value(), c.thumb.has_value());
        if (bytes) {
            EXPECT_EQ(bytes->size(), *c.thumb);
        }
        fs::remove(p);
    }
    // The reader still answers an ordinary photo afterwards.
    strip::Tiff t;
    t.ifd0.push_back({0x010F, Ascii{"Canon"}});
    EXPECT_EQ(read_tiff(t).make, "Canon");
}

TEST(QuickRead, DateIsTheFirstTextualTagAndMustParse) {
    struct Case {
        std::optional<std::string> original, digitized, modify;
        std::optional<std::string> expected;
    };
    // A first tag with text in it is final, even if it doesn't parse: the zero date and the +ab:cd
    // offset give no date although a good one stands in another tag. Blank text counts as missing,
    // so the three spaces pass on to the next tag. Surrounding spaces are trimmed, but the form is
    // kept as written. 2023 has no 29 February, while 2024 does.
    std::vector<Case> cases = {
        {"0000:00:00 00:00:00", std::nullopt, "2020:01:02 03:04:05", std::nullopt},
        {std::nullopt, std::nullopt, "2020:01:02 03:04:05", "2020:01:02 03:04:05"},
        {"   ", "2021:05:06 07:08:09", std::nullopt, "2021:05:06 07:08:09"},
        {"  2023:07:14 18:02:11  ", std::nullopt, std::nullopt, "2023:07:14 18:02:11"},
        {"2023-07-14T18:02:11.250+02:00", std::nullopt, std::nullopt,
         "2023-07-14T18:02:11.250+02:00"},
        {"2023:07:14 18:02:11 +ab:cd", "2021:05:06 07:08:09", std::nullopt, std::nullopt},
        {"2023:02:29 10:00:00", std::nullopt, std::nullopt, std::nullopt},
        {"2024:02:29 10:00:00", std::nullopt, std::nullopt, "2024:02:29 10:00:00"},
        {"2023/07/14", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        strip::Tiff t;
        t.ifd0.push_back({271, Ascii{"Cam"}});
        if (c.modify) t.ifd0.push_back({0x0132, Ascii{*c.modify}});
        if (c.original) t.exif.push_back({0x9003, Ascii{*c.original}});
        if (c.digitized) t.exif.push_back({0x9004, Ascii{*c.digitized}});
        QuickInfo q = read_tiff(t);
        EXPECT_TRUE(q.native);
        EXPECT_EQ(q.dateTaken, c.expected)
            << c.original.value_or("-") << " / " << c.modify.value_or("-");
    }
}

TEST(QuickRead, GpsNeedsAPlausibleNonZeroPosition) {
    struct Case {
        std::vector<Rational> lat;
        const char* lat_ref;
        std::vector<Rational> lon;
        const char* lon_ref;
        std::optional<double> want_lat, want_lon;
    };
    // Degrees, minutes and seconds add up as d + m/60 + s/3600: 48 and 30 give 48.5, and 10, 30,
    // 36 give 10.51. Parts left out count as zero, S and W make the value negative, and no
    // reference means north or east. A zero denominator, a latitude of 91, a longitude of 181 or a
    // position of exactly 0, 0 leaves both values unset.
    std::vector<Case> cases = {
        {{{48, 1}, {30, 1}, {0, 1}}, "N", {{2, 1}, {15, 1}}, "E", 48.5, 2.25},
        {{{48, 1}, {30, 1}, {0, 1}}, "S", {{2, 1}, {15, 1}}, "W", -48.5, -2.25},
        {{{0, 1}, {0, 1}, {0, 1}}, "N", {{0, 1}, {0, 1}, {0, 1}}, "E", std::nullopt, std::nullopt},
        {{{91, 1}}, "N", {{2, 1}}, "E", std::nullopt, std::nullopt},
        {{{48, 0}}, "N", {{2, 1}}, "E", std::nullopt, std::nullopt},
        {{{0, 0}}, "N", {{2, 1}}, "E", std::nullopt, std::nullopt},
        {{{10, 1}, {30, 1}, {36, 1}}, "N", {{181, 1}}, "E", std::nullopt, std::nullopt},
        {{{10, 1}, {30, 1}, {36, 1}}, nullptr, {{20, 1}}, nullptr, 10.51, 20.0},
    };
    for (const auto& c : cases) {
        strip::Tiff t;
        t.ifd0.push_back({271, Ascii{"Cam"}});
        if (c.lat_ref) t.gps.push_back({1, Ascii{c.lat_ref}});
        t.gps.push_back({2, c.lat});
        if (c.lon_ref) t.gps.push_back({3, Ascii{c.lon_ref}});
        t.gps.push_back({4, c.lon});
        QuickInfo q = read_tiff(t);
        ASSERT_EQ(q.lat.has_value(), c.want_lat.has_value());
        ASSERT_EQ(q.lon.has_value(), c.want_lon.has_value());
        if (c.want_lat) {
            EXPECT_NEAR(*q.lat, *c.want_lat, 1e-12);
            EXPECT_NEAR(*q.lon, *c.want_lon, 1e-12);
        }
    }
    // A latitude of the wrong type gives no position at all.
    strip::Tiff t;
    t.gps.push_back({2, std::vector<std::uint32_t>{48}});
    t.gps.push_back({4, std::vector<Rational>{{2, 1}}});
    EXPECT_FALSE(read_tiff(t).lat.has_value());
}

TEST(QuickRead, PreviewIfd0TakesOnlyExifDimensions) {
    strip::Tiff with;
    // 0x00FE with value 1 marks IFD0 as a reduced copy of the main picture, so 256 by 171 is the
    // preview's size and must not be reported. The Exif directory supplies only a width here, and
    // the height stays unset rather than being taken from the preview.
    with.ifd0 = {{0x00FE, std::vector<std::uint32_t>{1}},
                 {0x0100, std::vector<std::uint16_t>{256}},
                 {0x0101, std::vector<std::uint16_t>{171}}};
    with.exif = {{0xA002, std::vector<std::uint32_t>{6000}}};
    QuickInfo q = read_bytes(fixtures::tiff_block(with), "shot.dng");
    EXPECT_EQ(q.kind, Kind::Raw);
    EXPECT_EQ(q.width, 6000u);
    EXPECT_EQ(q.height, std::nullopt);

    strip::Tiff primary = with;
    // Replaces the entry at index 0, which is 0x00FE in the list above. With value 0, IFD0
    // describes the main picture, and its own size counts once the Exif size is gone.
    primary.ifd0[0] = {0x00FE, std::vector<std::uint32_t>{0}};
    primary.exif.clear();
    primary.ifd0.push_back({0x0112, std::vector<std::uint16_t>{8}});
    primary.ifd0.push_back({0x010F, Ascii{"Maker\xff"}});
    q = read_bytes(fixtures::tiff_block(primary), "shot.dng");
    EXPECT_EQ(q.width, 256u);
    EXPECT_EQ(q.height, 171u);
    EXPECT_EQ(q.orientation, 8);
    // The byte FF can't occur in UTF-8; it is replaced with U+FFFD, which is EF BF BD.
    EXPECT_EQ(q.make, "Maker\xEF\xBF\xBD");
}

TEST(QuickThumbnail, NeedsAJpegStartInsideTheBlock) {
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    strip::Tiff t;
    t.ifd0.push_back({0x0112, std::vector<std::uint16_t>{1}});
    // Built once with zero offset and length to learn the block's size. Both are fixed-width
    // values, so real ones don't change it, and the tail bytes will start at base. The size check
    // in the loop guards this assumption.
    std::size_t base = fixtures::tiff_block(t, {{0x0201, std::vector<std::uint32_t>{0}},
                                                {0x0202, std::vector<std::uint32_t>{0}}})
                           .size();
    struct Case {
        const char* what;
        std::uint32_t offset, length;
        Bytes tail;
        bool ok;
    };
    // The tail is four bytes, so length 5 from base ends one byte outside. The huge offset tests
    // the sum of offset and length near the 32-bit limit. The last case lies inside the block, but
    // one byte is too short to hold FF D8.
    std::vector<Case> cases = {
        {"good", static_cast<std::uint32_t>(base), 4, jpeg, true},
        {"not FF D8", static_cast<std::uint32_t>(base), 4, {0xFF, 0xD9, 0xFF, 0xD9}, false},
        {"past the block", static_cast<std::uint32_t>(base), 5, jpeg, false},
        {"offset past the block", 0xFFFFFFF0u, 4, jpeg, false},
        {"zero length", static_cast<std::uint32_t>(base), 0, jpeg, false},
        {"one byte left", static_cast<std::uint32_t>(base + 3), 1, jpeg, false},
    };
    fixtures::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = fixtures::tiff_block(t,
                                          {{0x0201, std::vector<std::uint32_t>{c.offset}},
                                           {0x0202, std::vector<std::uint32_t>{c.length}}},
                                          c.tail);
        ASSERT_EQ(block.size(), base + c.tail.size());
        auto p = dir.path / "t.jpg";
        fixtures::write_file(p, fixtures::jpeg_with_exif(block));
        QuickInfo q = quick::read(p);
        EXPECT_TRUE(q.native);
        EXPECT_EQ(q.orientation, 1);
        EXPECT_EQ(q.hasThumb, c.ok);
        auto thumb = quick::thumbnail(p);
        EXPECT_EQ(thumb.has_value(), c.ok);
        if (c.ok && thumb) {
            EXPECT_EQ(*thumb, jpeg);
        }
    }
}

namespace {
// Paths under the temporary folder differ between runs, so they are compared relative to it. The
// order is kept, since order is part of what the tests check.
std::vector<std::string> relative(const fs::path& root, const std::vector<fs::path>& out) {
    std::vector<std::string> r;
    for (const auto& p : out)
        r.push_back(fs::relative(p, root).string());
    return r;
}
}  // namespace

TEST(QuickWalk, SkipsHiddenBackupsAndOthersInNameOrder) {
    fixtures::TempDir dir;
    for (const char* f :
         {"b.jpg", "a.jpg", ".c.jpg", "a.jpg_original", "x.txt", "y.jpg_exiftool_tmp", "Z.mov"})
        fixtures::write_file(dir.path / f, {});
    fs::create_directory(dir.path / "sub");
    fs::create_directory(dir.path / ".git");
    fixtures::write_file(dir.path / "sub" / "d.mov", {});
    fixtures::write_file(dir.path / ".git" / "e.jpg", {});
    std::vector<fs::path> out;
    quick::walk(dir.path, false, out);
    EXPECT_EQ(relative(dir.path, out), (std::vector<std::string>{"Z.mov", "a.jpg", "b.jpg"}));
    // walk appends to the list and doesn't empty it, which the limit test below relies on.
    out.clear();
    quick::walk(dir.path, true, out);
    EXPECT_EQ(relative(dir.path, out),
              (std::vector<std::string>{"Z.mov", "a.jpg", "b.jpg", "sub/d.mov"}));
    out.clear();
    quick::walk(dir.path / "missing", true, out);
    EXPECT_TRUE(out.empty());
}

TEST(QuickWalk, SymlinkLoopsAndSecondLinksAddNoDuplicates) {
    fixtures::TempDir dir;
    fs::create_directories(dir.path / "a" / "b");
    fixtures::write_file(dir.path / "a" / "b" / "p.jpg", {});
    // Following links without remembering visited folders would go round through a/b/up again and
    // again. The second way in, link/b/p.jpg, is left out as well, so the photo is listed once,
    // under its real path.
    fs::create_directory_symlink("../..", dir.path / "a" / "b" / "up");  // back to the root
    fs::create_directory_symlink("a", dir.path / "link");                // the same folder again
    std::vector<fs::path> out;
    quick::walk(dir.path, true, out);
    EXPECT_EQ(relative(dir.path, out), (std::vector<std::string>{"a/b/p.jpg"}));
}

TEST(QuickWalk, LimitCountsWhatTheListAlreadyHolds) {
    fixtures::TempDir dir;
    fs::create_directory(dir.path / "sub");
    for (const char* f : {"a.jpg", "b.jpg", "sub/c.jpg"})
        fixtures::write_file(dir.path / f, {});
    // Leaves room for two: a.jpg and b.jpg fit, sub/c.jpg doesn't. A limit counted per call, and
    // not over the whole list, would let all three in.
    std::vector<fs::path> out(quick::walk_limit - 2, "earlier.jpg");
    quick::walk(dir.path, true, out);
    ASSERT_EQ(out.size(), quick::walk_limit);
    EXPECT_EQ(relative(dir.path, {out.end() - 2, out.end()}),
              (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Only a path whose bytes are their own text comes back from the page as the same path.
TEST(QuickText, OnlyWellFormedUtf8IsRepresentable) {
    // Looking for U+FFFD after a lossy conversion would not do as a test: a name may really
    // contain it, as the fourth case does. The refused ones include C0 AF, a two-byte form of the
    // one-byte slash, ED A0 80, which would be U+D800, and F4 90 80 80, which would be U+110000.
    struct Case {
        std::string bytes;
        bool representable;
    } cases[] = {
        {"/photos/a.jpg", true},
        {"", true},
        {"/caf\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x93\xB7.jpg", true},  // é, €, a camera
        {"caf\xEF\xBF\xBD.jpg", true},                             // U+FFFD spelt out
        {"\xF4\x8F\xBF\xBF", true},                                // the last code point
        {"caf\xE9.jpg", false},                                    // Latin-1
        {"\xC0\xAF", false},                                       // overlong "/"
        {"\xED\xA0\x80", false},                                   // a surrogate
        {"\xF4\x90\x80\x80", false},                               // past U+10FFFF
        {"end\xE2\x82", false},                                    // cut short
        {"\x80", false},                                           // a lone continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::utf8_lossy(c.bytes));
        EXPECT_EQ(quick::representable(c.bytes), c.representable);
    }
}

TEST(QuickInfoJson, KeysInOrderWithNullsAndStrictReadBack) {
    QuickInfo q;
    q.path = "/p/a.jpg";
    q.name = "a.jpg";
    q.size = 12;
    q.modified = 1700000000;
    q.kind = Kind::Image;
    q.dateTaken = "2023:07:14 18:02:11";
    q.lat = -48.5;
    q.lon = 2.25;
    q.orientation = 6;
    q.hasThumb = true;
    q.native = true;
    auto j = to_json(q);
    EXPECT_EQ(
        j.dump(),
        R"({"path":"/p/a.jpg","name":"a.jpg","size":12,"modified":1700000000,"kind":"image",)"
        R"("dateTaken":"2023:07:14 18:02:11","offset":null,"lat":-48.5,"lon":2.25,"orientation":6,)"
        R"("width":null,"height":null,"make":null,"model":null,"hasThumb":true,"native":true})");
    // The unset fields were written as null, so the reader has to take null as not set for the
    // record to come back equal.
    auto back = quick_info_from_text(j.dump());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, q);

    // Optional fields may be left out altogether, unknown ones like extra are ignored, and a time
    // before 1970 is negative and valid.
    auto minimal = quick_info_from_text(
        R"({"path":"p","name":"","size":0,"modified":-5,"kind":"video","hasThumb":false,"native":false,"extra":[1]})");
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_EQ(minimal->kind, Kind::Video);
    EXPECT_EQ(minimal->modified, -5);

    struct Bad {
        const char* text;
        const char* error;
    };
    // Each text breaks a single rule, so the message can be compared in full. Size refuses -1, and
    // 70000 is above 65535, the most an Exif short can hold. The first text also shows that a
    // repeated key is refused rather than settled by the last value.
    for (
        auto [text, error] : std::vector<Bad>{
            {R"({"path":"p","path":"q","name":"","size":0,"modified":0,"kind":"image","hasThumb":false,"native":false})",
             R"(duplicate field "path")"},
            {R"({"name":"","size":0,"modified":0,"kind":"image","hasThumb":false,"native":false})",
             R"(missing field "path")"},
            {R"({"path":"p","name":"","size":-1,"modified":0,"kind":"image","hasThumb":false,"native":false})",
             R"(field "size": expected an integer in range)"},
            {R"({"path":"p","name":"","size":0,"modified":0,"kind":"image","hasThumb":false,"native":false,"orientation":70000})",
             R"(field "orientation": expected an integer in range)"},
            {R"({"path":"p","name":"","size":0,"modified":0,"kind":"photo","hasThumb":false,"native":false})",
             R"(field "kind": unknown kind "photo")"},
        }) {
        auto r = quick_info_from_text(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error);
    }
    // A repeated key inside a nested value is caught too.
    EXPECT_FALSE(parse_json_strict(R"({"a":{"b":1,"b":2}})").ok());
    // The same key in two different objects is no repeat; names are tracked for each object.
    EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"c":{"b":2}})").ok());
}
