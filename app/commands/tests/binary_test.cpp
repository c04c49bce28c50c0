// Binary tag extraction against the real ExifTool, on a JPEG with a thumbnail made here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/binary.hpp"
#include "commands/engine_slot.hpp"
#include "exif_core/text.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// One ExifTool for the whole binary, behind a lock like the application's engine slot.

EngineRun engine() {
    // Static, so the slot is built on first use and then shared by the tests that follow.
    static EngineSlot e(QUARLO_EXIFTOOL);
    return e.runner();
}

using fixtures::slurp;

// True only for exit status 0; the output is dropped, so a failed helper shows up as a failed
// expectation at the call.
bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// What a separate `exiftool -b` prints for the tag: the reference the command must match.
std::string exiftool_b(const fs::path& file, const std::string& key) {
    std::string cmd =
        std::string("'") + QUARLO_EXIFTOOL + "' -b -a '-" + key + "' '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Bytes are appended by count because image data contains zeros. If the pipe cannot be opened
    // the loop does not run and the result is empty.
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (p) ::pclose(p);
    return out;
}

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-binary-test-") {}
    // A JPEG carrying an EXIF thumbnail that ExifTool itself embedded.
    fs::path with_thumbnail() const {
        // The space and the percent sign are deliberate: the path has to arrive intact, neither
        // split nor read as a format.
        fs::path photo = path / "photo 100%.jpg";
        fs::path thumb = path / "thumb.jpg";
        EXPECT_TRUE(sh("convert -size 64x48 gradient:red-blue '" + photo.string() + "'"));
        EXPECT_TRUE(sh("convert -size 16x12 xc:#22aa44 '" + thumb.string() + "'"));
        // Without -overwrite_original ExifTool would leave a "_original" copy beside the photo.
        EXPECT_TRUE(sh(std::string("'") + QUARLO_EXIFTOOL +
                       "' -overwrite_original '-ThumbnailImage<=" + thumb.string() + "' '" +
                       photo.string() + "'"));
        return photo;
    }
};

}  // namespace

TEST(ExtractBinary, thumbnail_bytes_match_exiftool_b) {
    Dir d;
    fs::path photo = d.with_thumbnail();
    std::string expected = exiftool_b(photo, "IFD1:ThumbnailImage");
    ASSERT_GE(expected.size(), 2u);
    // FF D8 opens a JPEG. Checking the reference first keeps two equally wrong outputs from
    // passing as a match.
    EXPECT_EQ(expected.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(expected, slurp(d.path / "thumb.jpg"));

    fs::path dest = d.path / "saved.jpg";
    // The target already exists and is far longer than the thumbnail, so leftover bytes at its end
    // would show if it were not replaced as a whole.
    std::ofstream(dest, std::ios::binary) << std::string(100000, 'z');
    auto r = extract_binary(engine(), photo.string(), "IFD1:ThumbnailImage", dest.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), nullptr);
    EXPECT_EQ(slurp(dest), expected);
}

TEST(ExtractBinary, missing_tag_is_empty_and_creates_nothing) {
    Dir d;
    fs::path photo = d.with_thumbnail();
    fs::path dest = d.path / "none.bin";
    // Neither tag is in the photo. No bytes means the error EMPTY, and no file may be created for
    // it.
    for (const char* key : {"IFD1:PreviewImage", "ICC_Profile:ICC_Profile"}) {
        auto r = extract_binary(engine(), photo.string(), key, dest.string());
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error(), "EMPTY") << key;
        EXPECT_FALSE(fs::exists(dest)) << key;
    }
    // A photo that is gone is reported the same way as a missing tag.
    auto missing = extract_binary(engine(), (d.path / "gone.jpg").string(), "IFD1:ThumbnailImage",
                                  dest.string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "EMPTY");
    EXPECT_FALSE(fs::exists(dest));
}

TEST(ExtractBinary, engine_and_write_failures_pass_through) {
    Dir d;
    fs::path photo = d.with_thumbnail();
    // Stands in for an engine that never started; its error has to come back unchanged.
    EngineRun none = [](const Args&) {
        return RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
    };
    auto r =
        extract_binary(none, photo.string(), "IFD1:ThumbnailImage", (d.path / "x.jpg").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");

    // The folder "no" does not exist, so extraction works and the write fails, giving the system's
    // own text for ENOENT.
    auto w = extract_binary(engine(), photo.string(), "IFD1:ThumbnailImage",
                            (d.path / "no" / "x.jpg").string());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), exif_core::text::errno_text(ENOENT));
}
