// The clean-copy, export and watermarked-copy rows of the dispatcher: strict decoding of their
// arguments, and the application state they reach (the allow-list, the "progress" event, the engine
// slot).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/tests/call_command.hpp"
#include "core/base64.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

class Recorded final : public Events {
  public:
    // The event is kept as one line, its name and the payload's text, so a test compares the key
    // order of the payload as well. The lock lets commands send events from another thread while a
    // test reads them.
    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(m_);
        got_.push_back(std::string(event) + " " + payload.dump());
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_);
        // Empties the list as it hands it out, so the next call shows only what was sent after
        // this one.
        return std::exchange(got_, {});
    }

  private:
    std::mutex m_;
    std::vector<std::string> got_;
};

// The dispatcher over an application state that finds ExifTool on the search path, or nowhere.
class Harness {
  public:
    // The flag is captured by value because the lookup is stored in the state and may run after
    // the constructor's parameter is gone. With false the lookup finds nothing, which is how the
    // tests get EXIFTOOL_NOT_FOUND.
    explicit Harness(bool with_exiftool)
        : state_(std::nullopt,
                 LocateEnv{[](const char*) { return std::nullopt; },
                           [with_exiftool](std::string_view) -> std::optional<fs::path> {
                               if (!with_exiftool) return std::nullopt;
                               return fs::path(QUARLO_EXIFTOOL);
                           }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    CommandResult call(std::string name, json args) {
        return quarlo::commands::testing::call_known(ctx_, std::move(name), std::move(args));
    }

    AppState& state() { return state_; }
    Recorded& events() { return events_; }

  private:
    // ctx_ is built from the three members above it and so has to be declared after them.
    AppState state_;
    Recorded events_;
    Runtime runtime_;
    Context ctx_;
};

// A complete item with all its keys, the unknown ones set to null, so a test can take out a single
// key and know that this alone makes it undecodable. Only the path varies; the name stays "a.jpg".
json quick_item(const std::string& path) {
    return {{"path", path},    {"name", "a.jpg"},        {"size", 1},         {"modified", 0},
            {"kind", "image"}, {"dateTaken", nullptr},   {"offset", nullptr}, {"lat", 1.5},
            {"lon", nullptr},  {"orientation", nullptr}, {"width", nullptr},  {"height", nullptr},
            {"make", nullptr}, {"model", nullptr},       {"hasThumb", false}, {"native", true}};
}

TEST(FileToolRows, undecodable_arguments_are_refused_before_anything_happens) {
    Harness h(false);
    fixtures::TempDir out;
    // Only a path, not yet a folder: if a refused command made it all the same, the check after
    // the loop would find it.
    std::string dir = (out.path / "made").string();
    json partial = quick_item("/a.jpg");
    // One missing key in one item must refuse the whole list, and the error names the argument
    // "items".
    partial.erase("kind");
    // The rows cover an unknown word, a known one in the wrong case ("ALL"), a missing argument, a
    // single text or object where a list is due, and a number for a path. An empty list of items
    // does not excuse a missing "dest".
    struct Case {
        const char* command;
        json args;
        const char* key;
    } cases[] = {
        {"clean_copies", {{"paths", {"/a.jpg"}}, {"mode", "gps"}, {"outDir", dir}}, "mode"},
        {"clean_copies", {{"paths", {"/a.jpg"}}, {"mode", "ALL"}, {"outDir", dir}}, "mode"},
        {"clean_copies", {{"paths", {"/a.jpg"}}, {"outDir", dir}}, "mode"},
        {"clean_copies", {{"paths", "/a.jpg"}, {"mode", "all"}, {"outDir", dir}}, "paths"},
        {"clean_copies", {{"paths", {"/a.jpg"}}, {"mode", "all"}, {"outDir", 3}}, "outDir"},
        {"export_metadata", {{"paths", {"/a.jpg"}}, {"format", "xml"}, {"dest", dir}}, "format"},
        {"export_metadata", {{"paths", {"/a.jpg"}}, {"format", "json"}}, "dest"},
        {"export_map_csv", {{"items", {partial}}, {"dest", dir}}, "items"},
        {"export_map_csv", {{"items", quick_item("/a.jpg")}, {"dest", dir}}, "items"},
        {"export_map_csv", {{"items", json::array()}}, "dest"},
    };
    for (const auto& c : cases) {
        auto r = h.call(c.command, c.args);
        ASSERT_FALSE(r) << c.args.dump();
        // The error has to name both the command and the argument at fault, each in backquotes.
        EXPECT_NE(r.error().find(std::string("`") + c.command + "`"), std::string::npos)
            << r.error();
        EXPECT_NE(r.error().find(std::string("`") + c.key + "`"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(h.events().take().empty());
}

TEST(FileToolRows, clean_copies_allow_lists_copies_and_reports_progress) {
    // Without ExifTool the JPEG can still be cleaned but the TIFF cannot, so a single call shows a
    // success and a failure side by side.
    Harness h(false);
    fixtures::TempDir out;
    std::string jpg = fixtures::tagged().files.at("jpg").string();
    std::string tif = fixtures::tagged().files.at("tif").string();
    auto r = h.call("clean_copies",
                    {{"paths", {jpg, tif}}, {"mode", "all"}, {"outDir", out.path.string()}});
    ASSERT_TRUE(r) << r.error();
    fs::path copy = out.path / "a.jpg";
    // The command succeeds as a whole and reports the TIFF's failure in its own entry. Ordered
    // objects compare key by key in sequence, so this also pins the order of the fields.
    EXPECT_EQ(r.value(), (ojson::array({{{"path", jpg},
                                         {"ok", true},
                                         {"changed", true},
                                         {"output", copy.string()},
                                         {"message", ""}},
                                        {{"path", tif},
                                         {"ok", false},
                                         {"changed", false},
                                         {"output", nullptr},
                                         {"message", "EXIFTOOL_NOT_FOUND"}}})));
    // The finished copy has to be on the allow-list although the caller named only the folder and
    // not this file.
    EXPECT_TRUE(h.state().is_allowed(copy));
    // An event goes out before each file with the number already done, so the first says 0. A last
    // one with an empty name closes the run at 2 of 2; the failed TIFF counts as done too.
    EXPECT_EQ(h.events().take(),
              (std::vector<std::string>{R"(progress {"done":0,"total":2,"name":"a.jpg"})",
                                        R"(progress {"done":1,"total":2,"name":"a.tif"})",
                                        R"(progress {"done":2,"total":2,"name":""})"}));
}

TEST(FileToolRows, exports_run_through_the_application_engine) {
    Harness h(true);
    fixtures::TempDir out;
    std::string jpg = fixtures::tagged().files.at("jpg").string();
    fs::path dest = out.path / "all.json";
    auto r =
        h.call("export_metadata", {{"paths", {jpg}}, {"format", "json"}, {"dest", dest.string()}});
    ASSERT_TRUE(r) << r.error();
    // The whole export gives one entry, and the target file stands in it as both path and output.
    EXPECT_EQ(r.value(), ojson::array({{{"path", dest.string()},
                                        {"ok", true},
                                        {"changed", true},
                                        {"output", dest.string()},
                                        {"message", ""}}}));
    auto listing = json::parse(fixtures::read_file(dest));
    EXPECT_EQ(listing.at(0).at("IFD0:Make"), "TestCam");
    // Unlike a cleaned copy, an exported listing is not put on the allow-list.
    EXPECT_FALSE(h.state().is_allowed(dest));

    fs::path csv = out.path / "map.csv";
    // The comma in the path forces quotes around that field. The latitude 1.5 is written as
    // 1.500000, while the missing date and longitude become empty fields, which leaves the comma
    // at the end of the row.
    auto m =
        h.call("export_map_csv", {{"items", {quick_item("/a/b, c.jpg")}}, {"dest", csv.string()}});
    ASSERT_TRUE(m) << m.error();
    // This export answers null on success, so an assertion on the result has to look at the file
    // itself.
    EXPECT_TRUE(m.value().is_null());
    auto bytes = fixtures::read_file(csv);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "File,DateTaken,Latitude,Longitude\r\n\"/a/b, c.jpg\",,1.500000,\r\n");
    EXPECT_TRUE(h.events().take().empty());
}

// A watermarked copy as the page asks for it.
CommandResult save(Harness& h, const std::string& source, const fs::path& dest,
                   const std::string& b64, bool keep) {
    // The metadata flag is the last argument: false asks for the picture alone, true for the
    // source's tags as well, which needs ExifTool.
    return h.call(
        "save_rendered",
        {{"source", source}, {"dest", dest.string()}, {"jpegBase64", b64}, {"keepMetadata", keep}});
}

// What the page would send: a real JPEG of another picture than the source's.
const fixtures::Bytes& rendered_jpeg() {
    // Both statics are set up on the first call and shared by all the tests in this process, so
    // the picture is encoded once. dir has to stay ahead of bytes, whose initializer writes into
    // it.
    static fixtures::TempDir dir("quarlo-rendered-");
    static fixtures::Bytes bytes = [] {
        // The width of 40 is looked for again in the copy, to show that its pixels come from this
        // picture and not from the source.
        fixtures::write_ppm(dir.path / "r.ppm", 40, 30);
        fixtures::sh("cjpeg -quality 80 " + fixtures::quote((dir.path / "r.ppm").string()) + " > " +
                     fixtures::quote((dir.path / "r.jpg").string()));
        return fixtures::read_file(dir.path / "r.jpg");
    }();
    return bytes;
}

std::string payload() {
    return base64::encode(rendered_jpeg());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A folder is read in no fixed order, so the names are sorted to compare with a written list.
    std::sort(names.begin(), names.end());
    return names;
}

// The entry expected for a saved copy. The fields stand in the order the command gives them, since
// ordered objects only match in the same sequence.
ojson ok_result(const std::string& source, const fs::path& output) {
    return {{"path", source},
            {"ok", true},
            {"changed", true},
            {"output", output.string()},
            {"message", ""}};
}

TEST(SaveRendered, a_free_name_is_used_and_a_taken_one_is_left_alone) {
    Harness h(false);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    fs::path dest = out.path / "a_watermark.jpg";
    auto first = save(h, src, dest, payload(), false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value(), ok_result(src, dest));
    // With no metadata asked for, the file must hold exactly the decoded bytes.
    EXPECT_EQ(fixtures::read_file(dest), rendered_jpeg());
    EXPECT_TRUE(h.state().is_allowed(dest));

    // Other content is put under the taken name, so that writing over it would show; with the same
    // picture there it would go unnoticed.
    fixtures::write_file(dest, {'k', 'e', 'e', 'p'});
    // The number goes before the extension, and the result must report this name and not the one
    // that was asked for.
    fs::path second = out.path / "a_watermark-1.jpg";
    auto again = save(h, src, dest, payload(), false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), ok_result(src, second));
    EXPECT_EQ(fixtures::read_file(dest), (fixtures::Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(fixtures::read_file(second), rendered_jpeg());
    // The full list also shows that no temporary file stays behind.
    EXPECT_EQ(names_in(out.path),
              (std::vector<std::string>{"a_watermark-1.jpg", "a_watermark.jpg"}));
}

TEST(SaveRendered, kept_metadata_drops_what_the_drawing_made_wrong) {
    Harness h(true);
    fixtures::TempDir out;
    // A "%" in the source's name is a code ExifTool would expand in a -tagsFromFile source.
    for (std::string name : {"a.jpg", "50%fOFF.jpg"}) {
        SCOPED_TRACE(name);
        // Source and copy lie in separate folders, so the listing of the copy's folder below holds
        // nothing of the source.
        fs::path src = out.path / "src" / name;
        fs::create_directories(src.parent_path());
        fs::copy_file(fixtures::tagged().files.at("jpg"), src,
                      fs::copy_options::overwrite_existing);
        fs::path dest = out.path / "copies" / (src.stem().string() + "_watermark.jpg");
        fs::create_directories(dest.parent_path());
        auto r = save(h, src.string(), dest, payload(), true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r.value(), ok_result(src.string(), dest));
        EXPECT_TRUE(h.state().is_allowed(dest));
        auto tags = fixtures::exiftool_json(dest);
        // value() gives the default for a missing key, so a lost tag shows up as a failed
        // comparison and not as an exception.
        EXPECT_EQ(tags.value("IFD0:Make", ""), "TestCam");
        EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2023:07:14 18:02:11");
        EXPECT_EQ(tags.value("XMP-dc:Title", ""), "Title");
        EXPECT_EQ(tags.value("IPTC:Keywords", ""), "kw");
        // The drawn picture already stands upright, so the copy has to say 1 whatever the source
        // said; a turn kept from the source would be applied a second time.
        EXPECT_EQ(tags.value("IFD0:Orientation", 0), 1);
        EXPECT_EQ(tags.value("File:ImageWidth", 0), 40);
        // The thumbnail and the EXIF size describe the source's picture and would be wrong for the
        // drawn one, so they must be gone and not merely changed.
        for (const char* gone : {"IFD1:ThumbnailImage", "IFD1:ThumbnailOffset",
                                 "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight"})
            EXPECT_FALSE(tags.contains(gone)) << gone;
        // ExifTool by default keeps the file it changes under a name ending in "_original"; no
        // such file may be left beside the copy.
        for (const auto& left : names_in(dest.parent_path()))
            EXPECT_FALSE(left.ends_with("_original")) << left;
    }
}

TEST(SaveRendered, without_exiftool_a_plain_copy_works_and_a_tagged_one_fails_after_writing) {
    Harness h(false);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    fs::path dest = out.path / "a_watermark.jpg";
    auto r = save(h, src, dest, payload(), true);
    // The command itself fails here, unlike clean_copies, which reports a missing ExifTool in the
    // entry of the file.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");
    // The picture is written before the tags are copied, so it is complete on disk and already on
    // the allow-list when the error comes back. A caller must not take the error to mean that no
    // file was made.
    EXPECT_EQ(fixtures::read_file(dest), rendered_jpeg());
    EXPECT_TRUE(h.state().is_allowed(dest));
}

TEST(SaveRendered, payloads_that_are_no_image_write_nothing) {
    // ExifTool is available here and the metadata is asked for, so none of the errors below can
    // come from a missing tool.
    Harness h(true);
    fixtures::TempDir out;
    std::string src = fixtures::tagged().files.at("jpg").string();
    struct Case {
        const char* what;
        std::string b64;
        // Kept as text because one row needs a relative path. Its payload is valid, so the error
        // there can only come from the target.
        std::string dest;
        // The exact text is compared, code and message. A payload of 7 characters fails because
        // Base64 comes in groups of four, and "_-8=" because _ and - belong to the URL alphabet.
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
        auto r = save(h, src, c.dest, c.b64, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Checked once after all the rows: a refused payload must leave not even an empty or partial
    // file.
    EXPECT_TRUE(names_in(out.path).empty());
}

}  // namespace
}  // namespace quarlo::commands
