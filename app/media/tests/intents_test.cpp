#include "media/intents.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quarlo::services {
namespace {

namespace fs = std::filesystem;

struct Launch {
    testing::TempDir dir;
    Launch() {
        testing::spit(dir / "a.jpg", {1});
        testing::spit(dir / "photo.jpg", {1});
        fs::create_directory(dir / "folder");
    }
    Args args(std::vector<std::string> a) const { return {std::move(a), dir.path}; }
    std::string abs(const std::string& name) const { return (dir / name).string(); }
};

TEST(OpenIntents, command_line_paths_and_launch_intent) {
    Launch l;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> paths;
        std::vector<Received> intents;
    } cases[] = {
        {"plain files open at once", {"a.jpg", "folder"}, {l.abs("a.jpg"), l.abs("folder")}, {}},
        {"edit holds the paths back",
         {"photo.jpg", "--edit"},
         {},
         {{{l.abs("photo.jpg")}, "edit"}}},
        {"clean wins over edit", {"--edit", "--clean", "a.jpg"}, {}, {{{l.abs("a.jpg")}, "clean"}}},
        {"intent without paths", {"--clean", "missing.jpg"}, {}, {}},
        {"options and missing files are skipped",
         {"a.jpg", "-psn_0_1", "nope.jpg", ""},
         {l.abs("a.jpg")},
         {}},
        {"absolute paths stay", {l.abs("a.jpg")}, {l.abs("a.jpg")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Intake in;
        EXPECT_EQ(initial_paths(l.args(c.args)), c.paths);
        EXPECT_EQ(initial_intent(l.args(c.args), in), c.intents);
        // A second call adds no queued intents, only the launch intent again.
        EXPECT_EQ(initial_intent(l.args(c.args), in), c.intents);
    }
}

TEST(OpenIntents, a_file_name_that_is_not_utf8_is_converted_not_fatal) {
    Launch l;
    std::string name = "bad\xff.jpg";
    testing::spit(l.dir / name, {1});
    auto paths = initial_paths(l.args({name}));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], l.abs("bad") + "\xEF\xBF\xBD.jpg");
}

TEST(OpenIntents, intents_wait_in_the_queue_until_taken_then_are_emitted) {
    Launch l;
    Intake in;
    std::vector<Received> emitted;
    in.set_emitter([&](const Received& r) { emitted.push_back(r); });
    in.deliver({{"/x/1.jpg"}, ""});
    in.deliver({{}, "edit"});  // no paths: dropped
    in.deliver({{"/x/2.jpg", "/x/3.jpg"}, ""});
    EXPECT_TRUE(emitted.empty());
    auto got = initial_intent(l.args({"--edit", "a.jpg"}), in);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Received{{l.abs("a.jpg")}, "edit"}));
    EXPECT_EQ(got[1], (Received{{"/x/1.jpg"}, ""}));
    EXPECT_EQ(got[2], (Received{{"/x/2.jpg", "/x/3.jpg"}, ""}));

    in.deliver({{"/x/4.jpg"}, "clean"});
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], (Received{{"/x/4.jpg"}, "clean"}));
    EXPECT_EQ(to_json(emitted[0]).dump(), R"({"paths":["/x/4.jpg"],"intent":"clean"})");
}

TEST(OpenIntents, intents_after_the_queue_without_an_emitter_are_dropped) {
    Intake in;
    EXPECT_TRUE(in.take().empty());
    in.deliver({{"/x/1.jpg"}, ""});
    EXPECT_TRUE(in.take().empty());
    in.set_emitter([](const Received&) { throw std::runtime_error("window gone"); });
    in.deliver({{"/x/1.jpg"}, ""});  // an emission failure is ignored
}

TEST(OpenIntents, a_second_launch_forwards_its_paths_made_absolute_in_its_own_folder) {
    Launch l;
    auto r = from_command_line(l.args({"--clean", "a.jpg", "./photo.jpg"}));
    EXPECT_EQ(r.intent, "clean");
    EXPECT_EQ(r.paths, (std::vector<std::string>{l.abs("a.jpg"), l.abs("./photo.jpg")}));
    for (const auto& p : r.paths)
        EXPECT_EQ(p[0], '/');
}

}  // namespace
}  // namespace quarlo::services
