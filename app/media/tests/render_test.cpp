/*
 * Renders thumbnails of files made on the spot by command-line tools and checks the format, size
 * and pixels that come back. The tests call a Renderer, mostly the one from full(), and replace
 * its callbacks or tool programs to push a file onto a later step of the chain. What comes back is
 * either compared byte for byte with the expected file or read by info(), which takes the
 * dimensions straight from the PNG or JPEG header. The remaining tests cover the helpers around
 * the chain: splitting concatenated previews, the private work folder, file extensions and files
 * that block or do not end.
 */
#include "media/render.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "allocation_cap.hpp"
#include "exif_core/quick.hpp"
#include "fixtures.hpp"

namespace quarlo::thumbs {
namespace {

using testing::fixture;
using testing::quote;
using testing::slurp;

// The defaults double as the answer for unrecognised bytes: an empty format with zero dimensions.
struct Info {
    std::string format;  // "jpeg", "png" or ""
    std::uint32_t width = 0, height = 0, components = 0;
    bool alpha = false;
};

// Reads fixed header offsets instead of decoding, so a test sees what the header declares. A PNG
// of 26 bytes or fewer matches neither branch and comes back with the empty format.
Info info(const Bytes& b) {
    Info i;
    if (exif_core::strip::detect(b) == Format::Png && b.size() > 26) {
        i.format = "png";
        // The 8-byte signature and the 8 bytes of chunk length and type put the IHDR data at
        // offset 16: width in 16 to 19, height in 20 to 23, both big-endian, then bit depth at 24
        // and colour type at 25.
        i.width = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
        i.height = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
        // Colour types 4 (grey) and 6 (RGB) carry an alpha channel. Palette transparency is not
        // counted.
        i.alpha = b[25] == 4 || b[25] == 6;
        return i;
    }
    if (exif_core::strip::detect(b) != Format::Jpeg) return i;
    i.format = "jpeg";
    // Walks the segments after the two-byte start marker. The bound p + 9 < size covers the
    // furthest read, the component count at p + 9.
    for (std::size_t p = 2; p + 9 < b.size();) {
        if (b[p] != 0xFF) break;
        std::uint8_t m = b[p + 1];
        std::size_t len = (b[p + 2] << 8) | b[p + 3];
        // SOF0 to SOF2 are the baseline, extended and progressive frame headers. After marker,
        // length and one precision byte come height, then width, big-endian: the bytes 01 50 give
        // 256 + 80 = 336.
        if (m >= 0xC0 && m <= 0xC2) {
            i.height = (b[p + 5] << 8) | b[p + 6];
            i.width = (b[p + 7] << 8) | b[p + 8];
            i.components = b[p + 9];
            break;
        }
        // The length counts its own two bytes but not the marker, so FF E0 00 10 moves p on by 2 +
        // 16 = 18.
        p += 2 + len;
    }
    return i;
}

// Standard output of one plain ExifTool run, the way the engine answers one request.
std::optional<std::string> exiftool_once(const std::vector<std::string>& args) {
    // popen hands the whole line to a shell, so each argument is quoted to arrive as one word.
    std::string cmd = QUARLO_EXIFTOOL;
    for (const auto& a : args)
        cmd += " " + quote(a);
    FILE* f = ::popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!f) return std::nullopt;
    std::string out;
    char buf[65536];
    std::size_t n;
    // Appending by count keeps zero bytes, which binary previews contain.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // A non-zero exit status discards the output, even if some of it was already read.
    if (::pclose(f) != 0) return std::nullopt;
    return out;
}

// The app's own EXIF thumbnail reader, with ExifTool as a plain process for the last step.
Renderer full() {
    // The members are the embedded-thumbnail reader, the ExifTool call and the tool programs, in
    // that order. The case table below expects HEIC and video to render with the programs left as
    // empty braces.
    return Renderer{[](const std::filesystem::path& p) { return exif_core::quick::thumbnail(p); },
                    exiftool_once,
                    {}};
}

// Two 4000x1500 halves stacked make a stored 4000x3000 picture. Orientation 6 asks for a quarter
// turn clockwise, so it is shown as 3000x4000.
std::filesystem::path o6() {
    return fixture(
        "o6.jpg",
        "convert -size 4000x1500 xc:red -size 4000x1500 xc:blue -append $OUT && " QUARLO_EXIFTOOL
        " -q -overwrite_original -Orientation#=6 $OUT");
}

TEST(Render, rotated_photo_becomes_an_upright_thumbnail_within_the_bound) {
    auto out = full()(o6());
    ASSERT_TRUE(out);
    Info i = info(*out);
    EXPECT_EQ(i.format, "jpeg");
    // The upright 3000x4000 picture is scaled by 448 / 4000 = 0.112, which gives 336x448. Without
    // the turn it would be 448x336.
    EXPECT_EQ(i.width, 336u);
    EXPECT_EQ(i.height, 448u);
    // Stored top (red) turns to the right; stored bottom (blue) to the left.
    auto p = decode_fitted(*out, false);
    ASSERT_TRUE(p);
    // Three bytes per pixel and no row padding, so pixel (x, y) starts at (y * width + x) * 3.
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &p->pixels[(y * p->width + x) * 3]; };
    // The sample points lie well inside each half, and the limits are loose because JPEG does not
    // keep exact colours.
    EXPECT_GT(px(300, 224)[0], 200);
    EXPECT_LT(px(300, 224)[2], 60);
    EXPECT_GT(px(30, 224)[2], 200);
    EXPECT_LT(px(30, 224)[0], 60);
}

TEST(Render, edge_cases_of_the_chain) {
    auto grey = fixture("grey.jpg",
                        "convert -size 800x600 gradient: -colorspace Gray -type Grayscale $OUT");
    auto alpha = fixture("alpha.png", "convert -size 300x200 xc:'rgba(255,0,0,0.5)' PNG32:$OUT");
    auto png_named_jpg = fixture("png-named.jpg", "convert -size 1000x500 xc:blue PNG24:$OUT");
    // The octal escapes write FF D8 FF E0 00 10, a believable JPEG start with no picture behind
    // it. It passes detection by signature and then fails to decode.
    auto corrupt = fixture("corrupt.jpg",
                           "printf '\\377\\330\\377\\340\\000\\020JFIF\\000broken-bytes' > $OUT");
    auto heic = fixture("photo.heic",
                        "convert -size 1200x800 gradient:red-blue $OUT.png && heif-enc -o $OUT "
                        "$OUT.png && rm $OUT.png");
    auto clip = fixture("clip.mp4",
                        "ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=10 -t 1 "
                        "-pix_fmt yuv420p -f mp4 $OUT");
    // The main picture is 1600x1200 and the embedded thumbnail 160x120, so the size of the result
    // tells which one was used: scaling the main picture would give 448x336.
    auto raw_like =
        fixture("shot.nef",
                "convert -size 1600x1200 xc:gray -define jpeg:extent=20kb $OUT.jpg && "
                "convert -size 160x120 xc:orange $OUT.t.jpg && " QUARLO_EXIFTOOL
                " -q -overwrite_original \"-ThumbnailImage<=$OUT.t.jpg\" $OUT.jpg && mv "
                "$OUT.jpg $OUT && rm $OUT.t.jpg");
    auto song = fixture("song.mp3",
                        "convert -size 900x900 xc:purple $OUT.jpg && ffmpeg -loglevel error -f "
                        "lavfi -i sine=duration=1 -i $OUT.jpg -map 0 -map 1 -c:v copy "
                        "-id3v2_version 3 -f mp3 $OUT && rm $OUT.jpg");
    auto text = fixture("notes.txt", "echo hello > $OUT");

    struct Case {
        std::string name;
        std::filesystem::path path;
        Renderer renderer;
        std::string format;  // "" for no thumbnail, "whole" for the file itself
        std::uint32_t width = 0, height = 0;
    };
    Renderer no_tools = full();
    // /bin/false starts and exits with a failure, so a step that runs a tool fails without the
    // tool having to be uninstalled.
    no_tools.programs = {"/bin/false", "/bin/false"};
    Renderer nothing_else = no_tools;
    // With both callbacks null as well, only the steps that need neither metadata nor tools are
    // left.
    nothing_else.embedded = nullptr;
    nothing_else.exiftool = nullptr;
    Renderer no_exiftool = full();
    no_exiftool.exiftool = nullptr;

    // Expected sizes fit the longer side to 448 and round the other: 1200x800 gives 448 by 298.67,
    // so 299, and 640x360 gives 448x252. The 300x200 PNG already fits and keeps its size.
    Case cases[] = {
        {"alpha png stays png, not enlarged", alpha, full(), "png", 300, 200},
        {"grey jpeg gives rgb", grey, full(), "jpeg", 448, 336},
        {"png named jpg decodes as png", png_named_jpg, full(), "jpeg", 448, 224},
        {"corrupt jpeg served whole", corrupt, full(), "whole"},
        {"heic through the image tool", heic, full(), "jpeg", 448, 299},
        {"heic without the tool falls back to the whole file", heic, nothing_else, "whole"},
        {"video through the video tool", clip, full(), "jpeg", 448, 252},
        {"raw-like file gives its exif thumbnail unscaled", raw_like, full(), "jpeg", 160, 120},
        {"audio cover art scaled", song, full(), "jpeg", 448, 448},
        {"audio without exiftool has no thumbnail", song, no_exiftool, ""},
        {"unknown file without previews has no thumbnail", text, full(), ""},
        {"missing file has no thumbnail", std::filesystem::path("/nonexistent/quarlo/missing.jpg"),
         full(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = c.renderer(c.path);
        if (c.format.empty()) {
            EXPECT_FALSE(out);
            continue;
        }
        ASSERT_TRUE(out);
        if (c.format == "whole") {
            EXPECT_EQ(*out, slurp(c.path));
            // The whole-file cases end here because a corrupt JPEG or a HEIC gives info() no
            // dimensions to compare.
            continue;
        }
        Info i = info(*out);
        EXPECT_EQ(i.format, c.format);
        EXPECT_EQ(i.width, c.width);
        EXPECT_EQ(i.height, c.height);
        // This also holds for the grey source, whose single channel has to come out as three.
        if (i.format == "jpeg") {
            EXPECT_EQ(i.components, 3u);
        }
        if (i.format == "png") {
            EXPECT_TRUE(i.alpha);
        }
    }
}

TEST(Render, heic_without_the_tool_prefers_its_exif_thumbnail) {
    auto heic = fixture("photo.heic",
                        "convert -size 1200x800 gradient:red-blue $OUT.png && heif-enc -o $OUT "
                        "$OUT.png && rm $OUT.png");
    // Just a start and an end marker, with no picture in between. Getting these four bytes back
    // shows that the embedded thumbnail was passed on without being decoded and encoded again.
    Bytes marker = {0xFF, 0xD8, 0xFF, 0xD9};
    Renderer r{[&](const std::filesystem::path&) { return std::optional<Bytes>(marker); },
               nullptr,
               {"/bin/false", "/bin/false"}};
    EXPECT_EQ(r(heic), marker);
}

TEST(Render, only_the_first_of_two_concatenated_previews_is_used) {
    auto small = slurp(fixture("small.jpg", "convert -size 64x48 xc:green $OUT"));
    auto wide = slurp(fixture("wide.jpg", "convert -size 1000x100 xc:white $OUT"));
    Bytes both = wide;
    // The wide preview comes first, so cutting at the wrong place changes the size that first_jpeg
    // returns.
    both.insert(both.end(), small.begin(), small.end());
    auto first = first_jpeg(both);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), wide.size());

    auto text = fixture("notes.txt", "echo hello > $OUT");
    Renderer r{nullptr,
               [&](const std::vector<std::string>& args) {
                   // A text file with no embedded reader leaves the ExifTool callback as the
                   // source of a picture; the check pins the arguments it is asked with.
                   EXPECT_EQ(args, preview_args(text));
                   return std::optional<std::string>(std::string(both.begin(), both.end()));
               },
               {}};
    auto out = r(text);
    ASSERT_TRUE(out);
    Info i = info(*out);
    // The wide preview, 1000x100, scales to 448 by 44.8, so 45. The 64x48 one would have a
    // different shape.
    EXPECT_EQ(i.width, 448u);
    EXPECT_EQ(i.height, 45u);

    // Output that is not a JPEG, and a JPEG that does not decode (served as it is).
    EXPECT_EQ(first_jpeg(Bytes{0xFF}), std::nullopt);
    EXPECT_EQ(first_jpeg(Bytes{0x89, 0x50}), std::nullopt);
    Bytes broken = {0xFF, 0xD8, 1, 2, 3};
    Renderer r2{nullptr,
                [&](const std::vector<std::string>&) {
                    return std::optional<std::string>(std::string(broken.begin(), broken.end()));
                },
                {}};
    EXPECT_EQ(r2(text), broken);
}

TEST(Render, system_tools_work_in_a_private_folder_and_leave_nothing_behind) {
    auto root = private_work_root();
    ASSERT_FALSE(root.empty());
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file name that would read as an option or as the image tool's "[...]" syntax.
    testing::TempDir dir;
    auto tricky = dir / "-x[shrink=8].tif";
    std::filesystem::copy_file(fixture("photo.tif", "convert -size 900x600 xc:teal $OUT"), tricky);
    auto out = system_scaled(tricky, Tool::Image);
    ASSERT_TRUE(out);
    // 900x600 scales by 448 / 900 to 448 by 298.67, rounded to 299.
    EXPECT_EQ(info(*out).width, 448u);
    EXPECT_EQ(info(*out).height, 299u);
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

// Files in a folder that a hostile sender or an accident can make: each gets its answer (no
// thumbnail, or the small file itself) without blocking, without an allocation above what the
// thumbnail steps may hold, and without ever reaching ExifTool unless it is a regular file. A
// normal photo is rendered afterwards.
TEST(Render, hostile_files_get_an_answer_and_nothing_else) {
    testing::TempDir dir;
    // The file is sparse, so it claims 2 GiB without filling the disk.
    ASSERT_EQ(testing::sh("truncate -s 2G " + quote(dir / "huge.jpg")), 0);
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "z.jpg");
    std::filesystem::create_symlink("/dev/zero", dir / "z.nef");
    // 268,435,456 pixels in one row would need 768 MiB at three bytes each, although the file
    // itself is small. The expected answer is the file unchanged.
    const Bytes wide = testing::tiny_png(268'435'456, 1, false);
    testing::spit(dir / "wide.png", wide);

    int exiftool_calls = 0;
    Renderer r = full();
    // Counts the calls and still runs ExifTool, so huge.jpg, a regular file, is expected to reach
    // it once.
    r.exiftool = [&](const std::vector<std::string>& args) {
        ++exiftool_calls;
        return exiftool_once(args);
    };
    struct Case {
        std::string name;
        std::optional<Bytes> want;
        int exiftool_calls;
    } cases[] = {
        {"huge.jpg", std::nullopt, 1}, {"fifo.jpg", std::nullopt, 0}, {"fifo.mp4", std::nullopt, 0},
        {"z.jpg", std::nullopt, 0},    {"z.nef", std::nullopt, 0},    {"wide.png", wide, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exiftool_calls = 0;
        std::optional<Bytes> out;
        {
            // The cap covers just the rendering; the comparisons below run after it has ended.
            testing::AllocationCap cap(kMaxDecodeMemory);
            EXPECT_NO_THROW(out = r(dir / c.name));
            EXPECT_FALSE(cap.refused());
        }
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(exiftool_calls, c.exiftool_calls);
    }
    // The same Renderer is used again, so the earlier files must not have left it unable to work.
    auto photo = r(o6());
    ASSERT_TRUE(photo);
    EXPECT_EQ(info(*photo).width, 336u);
}

TEST(Render, ext_is_the_lower_cased_last_extension) {
    EXPECT_EQ(ext("/a/b/IMG.JPG"), "jpg");
    // The dot belongs to the folder name, and in ".hidden" below it starts the name, so neither
    // marks an extension.
    EXPECT_EQ(ext("/a/b.d/file"), "");
    EXPECT_EQ(ext("/a/archive.tar.GZ"), "gz");
    EXPECT_EQ(ext("/a/.hidden"), "");
    // A lone FF byte is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(ext("/a/x.\xff"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quarlo::thumbs
