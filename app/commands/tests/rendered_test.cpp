// Watermarked copies through the dispatcher: the new file's name, its bytes, the metadata it
// takes from its source, and the payloads that must not become a file.
#include <gtest/gtest.h>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/call_command.hpp"
#include "media/bookmarks.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Satisfies the Events interface and discards whatever is emitted; these tests judge by results
// and files alone.
class Silent final : public Events {
  public:
    void emit(std::string_view, nlohmann::ordered_json) override {}
};

// The dispatcher over an application state that finds ExifTool on the search path, or nowhere.
class Harness {
  public:
    explicit Harness(bool with_exiftool)
        : state_(std::nullopt,
                 LocateEnv{[](const char*) { return std::nullopt; },
                           [with_exiftool](std::string_view) -> std::optional<fs::path> {
                               // The first lookup above finds nothing and this one ignores the
                               // name it is asked for, so the flag alone decides whether ExifTool
                               // is found, whatever is installed on the machine.
                               if (!with_exiftool) return std::nullopt;
                               return fs::path(QUARLO_EXIFTOOL);
                           }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    // Goes through the command table with JSON arguments, so the argument names and their decoding
    // are tested along with the saving.
    CommandResult save(const std::string& source, const fs::path& dest, const std::string& b64,
                       bool keep) {
        return quarlo::commands::testing::call_known(ctx_, "save_rendered",
                                                     {{"source", source},
                                                      {"dest", dest.string()},
                                                      {"jpegBase64", b64},
                                                      {"keepMetadata", keep}});
    }
    AppState& state() { return state_; }

  private:
    // Members are initialized in the order declared here. ctx_ is built from the other three and
    // has to stay last.
    AppState state_;
    Silent events_;
    Runtime runtime_;
    Context ctx_;
};

// What the page would send: a real JPEG of another picture than the source's.
const fixtures::Bytes& rendered_jpeg() {
    // Declared before bytes because the initializer below writes into this folder. Both are made
    // once, so later calls return the same bytes and files can be compared with them exactly.
    static fixtures::TempDir dir("quarlo-rendered-");
    static fixtures::Bytes bytes = [] {
        // The size, 40 by 30, matters: the metadata test recognizes the new picture by its width
        // of 40.
        fixtures::write_ppm(dir.path / "r.ppm", 40, 30);
        fixtures::sh("cjpeg -quality 80 " + fixtures::quote((dir.path / "r.ppm").string()) + " > " +
                     fixtures::quote((dir.path / "r.jpg").string()));
        return fixtures::read_file(dir.path / "r.jpg");
    }();
    return bytes;
}

std::string payload() {
    return bookmarks::base64_encode(rendered_jpeg());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted to make comparisons
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// The answer expected of a successful save: path names the source, while output names the file
// actually written, which may differ from the one asked for.
ojson ok_result(const std::string& source, const fs::path& output) {
    return {{"path", source},
            {"ok", true},
            {"changed", true},
            {"output", output.string()},
            {"message", ""}};
}

TEST(SaveRendered, a_free_name_is_used_and_a_taken_one_is_left_alone) {
    // Metadata is not kept in this test, so the saves must succeed with no ExifTool to be found.
    Harness h(false);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    fs::path dest = out.path / "a_watermark.jpg";
    auto first = h.save(src, dest, payload(), false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), ok_result(src, dest));
    EXPECT_EQ(fixtures::read_file(dest), rendered_jpeg());
    EXPECT_TRUE(h.state().is_allowed(dest));

    // Other bytes are put under the taken name, so the checks below can tell a file left alone
    // from one rewritten with the same picture.
    fixtures::write_file(dest, {'k', 'e', 'e', 'p'});
    fs::path second = out.path / "a_watermark-1.jpg";
    auto again = h.save(src, dest, payload(), false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), ok_result(src, second));
    EXPECT_EQ(fixtures::read_file(dest), (fixtures::Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fixtures::read_file(second), rendered_jpeg());
    // Lists the folder to show that no temporary file stays behind. The dash sorts before the dot,
    // so the numbered name comes first.
    EXPECT_EQ(names_in(out.path),
              (std::vector<std::string>{"a_watermark-1.jpg", "a_watermark.jpg"}));
}

TEST(SaveRendered, kept_metadata_drops_what_the_drawing_made_wrong) {
    Harness h(true);
    fixtures::TempDir out;
    // A "%" in the source's name is a code ExifTool would expand in a -tagsFromFile source.
    for (std::string name : {"a.jpg", "50%fOFF.jpg"}) {
        SCOPED_TRACE(name);
        fs::path src = out.path / "src" / name;
        fs::create_directories(src.parent_path());
        fs::copy_file(fixtures::tagged().files.at("jpg"), src,
                      fs::copy_options::overwrite_existing);
        // Copies go to a folder of their own, so the listing at the end of the loop holds only
        // what saving produced.
        fs::path dest = out.path / "copies" / (src.stem().string() + "_watermark.jpg");
        fs::create_directories(dest.parent_path());
        auto r = h.save(src.string(), dest, payload(), true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), ok_result(src.string(), dest));
        EXPECT_TRUE(h.state().is_allowed(dest));
        auto tags = fixtures::exiftool_json(dest);
        EXPECT_EQ(tags.value("IFD0:Make", ""), "TestCam");
        EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2023:07:14 18:02:11");
        EXPECT_EQ(tags.value("XMP-dc:Title", ""), "Title");
        EXPECT_EQ(tags.value("IPTC:Keywords", ""), "kw");
        // Orientation 1 means upright in Exif. The picture was already drawn the right way up, so
        // a rotation carried over from the source would turn it again.
        EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
        EXPECT_EQ(tags.value("File:ImageWidth", 0), 40);
        // The source's thumbnail and stored dimensions describe the old picture and would
        // contradict the new pixels.
        for (const char* gone : {"IFD1:ThumbnailImage", "IFD1:ThumbnailOffset",
                                 "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"})
            EXPECT_FALSE(tags.contains(gone)) << gone;
        // ExifTool keeps a backup with this suffix when it edits a file, unless told to overwrite
        // the original.
        for (const auto& left : names_in(dest.parent_path()))
            EXPECT_FALSE(left.ends_with("_original")) << left;
    }
}

TEST(SaveRendered, without_exiftool_a_plain_copy_works_and_a_tagged_one_fails_after_writing) {
    Harness h(false);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    fs::path dest = out.path / "a_watermark.jpg";
    // The picture is written before its metadata is copied. When the second step fails, the
    // command answers an error, but the finished copy stays on disk and its path is already
    // allowed.
    auto r = h.save(src, dest, payload(), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");
    EXPECT_EQ(fixtures::read_file(dest), rendered_jpeg());
    EXPECT_TRUE(h.state().is_allowed(dest));
}

TEST(SaveRendered, payloads_that_are_no_image_write_nothing) {
    // ExifTool can be found here, so a refusal must come from the payload or the path, not from a
    // tool that is absent.
    Harness h(true);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    struct Case {
        const char* what;
        std::string b64;
        std::string dest;
        // Matched in full. Each bad payload breaks one rule: a data URL carries a prefix, "_-8="
        // has a proper length but the wrong alphabet, and seven characters are not a multiple of
        // four. The relative target comes with a good payload, so only the path can be refused.
        std::string error;
    } cases[] = {
        {"empty payload", "", (out.path / "a.jpg").string(), "EMPTY_IMAGE: no image data"},
        {"data URL", "data:image/jpeg;base64," + payload(), (out.path / "a.jpg").string(),
         "BAD_BASE64: not standard Base64"},
        {"URL alphabet", "_-8=", (out.path / "a.jpg").string(), "BAD_BASE64: not standard Base64"},
        {"cut short", payload().substr(0, 7), (out.path / "a.jpg").string(),
         "BAD_BASE64: not standard Base64"},
        {"relative target", payload(), "a.jpg", R"(NOT_ABSOLUTE: "a.jpg" is not an absolute path)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = h.save(src, c.dest, c.b64, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Checked once after all cases, since none of them may leave even an empty or partial file in
    // the folder.
    EXPECT_TRUE(names_in(out.path).empty());
}

}  // namespace
}  // namespace quarlo::commands
