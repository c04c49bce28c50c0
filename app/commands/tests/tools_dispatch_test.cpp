// The clean-copy and export rows of the dispatcher: strict decoding of their arguments, and the
// application state they reach (the allow-list, the "progress" event, the engine slot).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

class Recorded final : public Events {
  public:
    void emit(std::string_view event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(m_);
        got_.push_back(std::string(event) + " " + payload.dump());
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_);
        return std::exchange(got_, {});
    }

  private:
    std::mutex m_;
    std::vector<std::string> got_;
};

// The dispatcher over an application state that finds ExifTool on the search path, or nowhere.
class Harness {
  public:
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
    AppState state_;
    Recorded events_;
    Runtime runtime_;
    Context ctx_;
};

json quick_item(const std::string& path) {
    return {{"path", path},    {"name", "a.jpg"},        {"size", 1},         {"modified", 0},
            {"kind", "image"}, {"dateTaken", nullptr},   {"offset", nullptr}, {"lat", 1.5},
            {"lon", nullptr},  {"orientation", nullptr}, {"width", nullptr},  {"height", nullptr},
            {"make", nullptr}, {"model", nullptr},       {"hasThumb", false}, {"native", true}};
}

TEST(FileToolRows, undecodable_arguments_are_refused_before_anything_happens) {
    Harness h(false);
    fixtures::TempDir out;
    std::string dir = (out.path / "made").string();
    json partial = quick_item("/a.jpg");
    partial.erase("kind");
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
        EXPECT_NE(r.error().find(std::string("`") + c.command + "`"), std::string::npos)
            << r.error();
        EXPECT_NE(r.error().find(std::string("`") + c.key + "`"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(h.events().take().empty());
}

TEST(FileToolRows, clean_copies_allow_lists_copies_and_reports_progress) {
    Harness h(false);
    fixtures::TempDir out;
    std::string jpg = fixtures::tagged().files.at("jpg").string();
    std::string tif = fixtures::tagged().files.at("tif").string();
    auto r = h.call("clean_copies",
                    {{"paths", {jpg, tif}}, {"mode", "all"}, {"outDir", out.path.string()}});
    ASSERT_TRUE(r) << r.error();
    fs::path copy = out.path / "a.jpg";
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
    EXPECT_TRUE(h.state().is_allowed(copy));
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
    EXPECT_EQ(r.value(), ojson::array({{{"path", dest.string()},
                                        {"ok", true},
                                        {"changed", true},
                                        {"output", dest.string()},
                                        {"message", ""}}}));
    auto listing = json::parse(fixtures::read_file(dest));
    EXPECT_EQ(listing.at(0).at("IFD0:Make"), "TestCam");
    EXPECT_FALSE(h.state().is_allowed(dest));

    fs::path csv = out.path / "map.csv";
    auto m =
        h.call("export_map_csv", {{"items", {quick_item("/a/b, c.jpg")}}, {"dest", csv.string()}});
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m.value().is_null());
    auto bytes = fixtures::read_file(csv);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "File,DateTaken,Latitude,Longitude\r\n\"/a/b, c.jpg\",,1.500000,\r\n");
    EXPECT_TRUE(h.events().take().empty());
}

}  // namespace
}  // namespace quarlo::commands
