/*
 * Checks how paths from the command line, a second launch, window drops and dialogs become what
 * the page receives. Arguments are made absolute against the launch folder and then go out either
 * as plain paths or as part of an intent. Intents that arrive while the page is not ready wait in
 * an Intake, whose queue ends with the first take(); from then on they go straight to the emitter.
 * A path that is not UTF-8 must not reach the page in a changed spelling.
 */
#include "media/intents.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fixtures.hpp"

namespace quarlo::services {
namespace {

namespace fs = std::filesystem;

// A launch folder with two files and a subfolder. args() uses it as the working folder and abs()
// gives the absolute spelling expected for a name inside it.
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
    // When an intent flag is present, paths is empty and the files appear under intents alone, so
    // the page does not get the same files twice. If no file is left, there is no intent either.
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
        // A fresh Intake for each case, because the first initial_intent() call ends the queue for
        // good.
        Intake in;
        EXPECT_EQ(initial_paths(l.args(c.args)), c.paths);
        EXPECT_EQ(initial_intent(l.args(c.args), in), c.intents);
        // A second call adds no queued intents, only the launch intent again.
        EXPECT_EQ(initial_intent(l.args(c.args), in), c.intents);
    }
}

// A name that is not UTF-8 would reach the page as its U+FFFD spelling, which here names a real
// neighbour: such paths are left out, and the others still arrive.
TEST(OpenIntents, paths_that_are_not_utf8_are_left_out_never_a_neighbour_in_their_place) {
    Launch l;
    // E9 on its own is not valid UTF-8, while EF BF BD is the valid encoding of U+FFFD. A \x
    // escape takes in all hex digits that follow it, so the character after it in these literals
    // must not be one; the dot and the slash are fine.
    const std::string raw = "caf\xE9.jpg";
    const std::string replaced = "caf\xEF\xBF\xBD.jpg";
    testing::spit(l.dir / raw, {1});
    testing::spit(l.dir / replaced, {1});
    fs::create_directory(l.dir / "d\xE9");
    testing::spit(l.dir / "d\xE9" / "x.jpg", {1});
    // "x.jpg" is a good name that only becomes a bad path when joined to this folder. The absolute
    // path does not use the folder and survives.
    const Args in_bad_folder{{"x.jpg", l.abs("a.jpg")}, l.dir / "d\xE9"};
    struct Case {
        std::string name;
        Args args;
        std::vector<std::string> paths;
        std::vector<Received> intents;
    } cases[] = {
        {"a bad name beside a good one", l.args({raw, "a.jpg"}), {l.abs("a.jpg")}, {}},
        {"a name that really holds U+FFFD is its own", l.args({replaced}), {l.abs(replaced)}, {}},
        {"an absolute path with a bad name", l.args({l.abs(raw)}), {}, {}},
        {"a bad folder on the way", l.args({"d\xE9/x.jpg", "a.jpg"}), {l.abs("a.jpg")}, {}},
        {"relative to a bad working folder", in_bad_folder, {l.abs("a.jpg")}, {}},
        {"with an intent", l.args({"--edit", raw, "a.jpg"}), {}, {{{l.abs("a.jpg")}, "edit"}}},
        {"an intent with only bad names", l.args({"--clean", raw}), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Intake in;
        EXPECT_EQ(initial_paths(c.args), c.paths);
        EXPECT_EQ(initial_intent(c.args, in), c.intents);
        // A second launch forwards its arguments through the same rule.
        auto forwarded = from_command_line(c.args);
        // from_command_line() returns paths and intent together, where the two calls above split
        // them, so the expected paths come from whichever side holds them.
        EXPECT_EQ(forwarded.paths, c.intents.empty() ? c.paths : c.intents[0].paths);
    }
}

// Drops on the window and "Open With" hand over native paths; the file dialogs answer what the
// user chose. None may hand the page a path that would come back as another one.
TEST(OpenIntents, drops_open_with_and_dialogs_never_hand_the_page_a_path_that_is_not_utf8) {
    const std::string bad = "/x/caf\xE9.jpg";
    const std::string fffd = "/x/caf\xEF\xBF\xBD.jpg";
    // The U+FFFD name stays because it is valid text for a real name, and the order of the
    // remaining paths is kept.
    EXPECT_EQ(page_paths({"/x/a.jpg", bad, fffd, "/x/d\xE9/b.jpg", "/x/b.jpg"}),
              (std::vector<std::string>{"/x/a.jpg", fffd, "/x/b.jpg"}));
    EXPECT_TRUE(page_paths({bad}).empty());

    using J = nlohmann::ordered_json;
    // A dialog for one file answers a string or null, and one for several answers an array, empty
    // when nothing was chosen. Unlike page_paths(), one bad path refuses the whole answer, so the
    // user's choice is not silently shortened.
    struct Case {
        std::string name;
        std::vector<std::string> chosen;
        bool multiple;
        std::optional<J> answer;  // none: refused
    } cases[] = {
        {"one file", {"/x/a.jpg"}, false, J("/x/a.jpg")},
        {"nothing chosen", {}, false, J(nullptr)},
        {"nothing chosen of many", {}, true, J::array()},
        {"several files", {"/x/a.jpg", fffd}, true, J::array({"/x/a.jpg", fffd})},
        {"a bad name", {bad}, false, std::nullopt},
        {"a bad folder among good files", {"/x/a.jpg", "/x/d\xE9/b.jpg"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = dialog_answer(c.chosen, c.multiple);
        if (c.answer) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got.value(), *c.answer);
            // As the bridge sends it: the page's text reads back as the very same paths.
            auto sent = got.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            // The replace handler turns invalid bytes into U+FFFD without an error, so only this
            // comparison would show that a path had changed on the way.
            EXPECT_EQ(J::parse(sent), got.value());
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find("UTF-8"), std::string::npos) << got.error();
            // The error names the path as well as text can.
            EXPECT_NE(got.error().find("\xEF\xBF\xBD"), std::string::npos) << got.error();
            // dump() throws on invalid UTF-8 by default, so this shows that the message itself can
            // be sent to the page.
            EXPECT_NO_THROW((void)J(got.error()).dump());
        }
    }
}

TEST(OpenIntents, intents_wait_in_the_queue_until_taken_then_are_emitted) {
    Launch l;
    Intake in;
    std::vector<Received> emitted;
    // Setting an emitter does not end the queue: deliveries are still held until initial_intent()
    // takes them.
    in.set_emitter([&](const Received& r) { emitted.push_back(r); });
    in.deliver({{"/x/1.jpg"}, ""});
    in.deliver({{}, "edit"});  // no paths: dropped
    in.deliver({{"/x/2.jpg", "/x/3.jpg"}, ""});
    EXPECT_TRUE(emitted.empty());
    auto got = initial_intent(l.args({"--edit", "a.jpg"}), in);
    // The launch intent comes first, followed by the two queued ones in order of arrival. The
    // delivery without paths is not counted.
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
    // Taking an empty queue ends it too, so the next delivery is neither stored nor emitted.
    EXPECT_TRUE(in.take().empty());
    in.deliver({{"/x/1.jpg"}, ""});
    EXPECT_TRUE(in.take().empty());
    // deliver() has to keep this exception to itself, or it would leave the test body and fail the
    // test.
    in.set_emitter([](const Received&) { throw std::runtime_error("window gone"); });
    in.deliver({{"/x/1.jpg"}, ""});  // an emission failure is ignored
}

TEST(OpenIntents, a_second_launch_forwards_its_paths_made_absolute_in_its_own_folder) {
    Launch l;
    auto r = from_command_line(l.args({"--clean", "a.jpg", "./photo.jpg"}));
    EXPECT_EQ(r.intent, "clean");
    // Paths are joined but not normalised, so "./photo.jpg" keeps its "./" inside the absolute
    // path.
    EXPECT_EQ(r.paths, (std::vector<std::string>{l.abs("a.jpg"), l.abs("./photo.jpg")}));
    for (const auto& p : r.paths)
        EXPECT_EQ(p[0], '/');
}

}  // namespace
}  // namespace quarlo::services
