// The place commands through the dispatcher: argument decoding and the answers that need no
// service (the build's service addresses are not used here).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

namespace {

using nlohmann::json;
using quarlo::commands::CommandResult;

// Runs commands by name with JSON arguments against an application state of its own, so each test
// starts afresh. Both lookups given to LocateEnv find nothing, whatever the machine running the
// test has.
class Dispatcher {
  public:
    Dispatcher()
        : state_(std::nullopt, quarlo::LocateEnv{[](const char*) { return std::nullopt; },
                                                 [](std::string_view) { return std::nullopt; }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    CommandResult call(std::string name, json args) {
        return quarlo::commands::testing::call_known(ctx_, std::move(name), std::move(args));
    }

  private:
    quarlo::AppState state_;
    quarlo::commands::NoEvents events_;
    quarlo::commands::Runtime runtime_;
    // Must stay last: members are initialised in declaration order, and this one is built from the
    // three above it.
    quarlo::commands::Context ctx_;
};

TEST(PlaceCommands, AnswersThatNeedNoService) {
    Dispatcher d;
    const std::vector<std::pair<std::string, json>> values = {
        {"map_provider", "google"},        {"free_engine", "osm"},
        {"location_source", "native"},     {"maps_key", ""},
        {"open_location_settings", false},
    };
    // The empty argument object also shows that map_provider accepts a call without "requested".
    for (const auto& [name, value] : values) {
        auto r = d.call(name, json::object());
        ASSERT_TRUE(r.ok()) << name << ": " << r.error();
        EXPECT_EQ(r.value(), value) << name;
    }
    // The engine "none" would fail with NO_ENGINE for a real query, so the empty list shows that
    // the blank query is settled first.
    auto blank =
        d.call("place_search",
               {{"query", "  "}, {"lat", 0}, {"lon", 0}, {"lang", "en"}, {"engine", "none"}});
    ASSERT_TRUE(blank.ok()) << blank.error();
    EXPECT_EQ(blank.value(), json::array());
    // The code is the bridge's own, passed on unchanged by place_complete. The longitude is the
    // whole number 2, so getting this far also shows that integers are accepted as coordinates.
    auto complete = d.call("place_complete", {{"query", "Par"}, {"lat", 1.5}, {"lon", 2}});
    ASSERT_FALSE(complete.ok());
    EXPECT_EQ(complete.error(), "UNAVAILABLE");
    // The other way to the bridge: place_search turns only NONE into an empty list, so this code
    // must come through as an error.
    auto apple =
        d.call("place_search",
               {{"query", "Paris"}, {"lat", 0}, {"lon", 0}, {"lang", "en"}, {"engine", "apple"}});
    ASSERT_FALSE(apple.ok());
    EXPECT_EQ(apple.error(), "UNAVAILABLE");
    // The id becomes part of the path "/places/{id}", where a slash would start another segment. A
    // key is supplied so that a missing one cannot be what fails the call.
    auto bad_id = d.call("google_place_details",
                         {{"id", "a/b"}, {"lang", "en"}, {"session", "s"}, {"key", "user-key"}});
    ASSERT_FALSE(bad_id.ok());
    EXPECT_EQ(bad_id.error(), "BAD_ID");
}

// Each row holds a command, its arguments and the one argument that is missing or has the wrong
// type; the others are well formed, so the error can only be about that one. "engine" and
// "requested" may be left out, yet a number in their place must be refused rather than taken as
// absent.
TEST(PlaceCommands, ArgumentsAreDecodedStrictly) {
    Dispatcher d;
    const std::vector<std::tuple<std::string, json, std::string>> bad = {
        {"current_location", json::object(), "prompt"},
        {"current_location", {{"prompt", "yes"}}, "prompt"},
        {"place_search", {{"query", "Paris"}, {"lat", "48.8"}, {"lon", 2}, {"lang", "en"}}, "lat"},
        {"place_search",
         {{"query", "Paris"}, {"lat", 1}, {"lon", 2}, {"lang", "en"}, {"engine", 3}},
         "engine"},
        {"place_reverse", {{"lat", 1}, {"lon", 2}}, "lang"},
        {"place_complete", {{"query", 5}, {"lat", 1}, {"lon", 2}}, "query"},
        {"google_places_ready", {{"key", 42}}, "key"},
        {"google_place_complete",
         {{"query", "Par"}, {"lat", 1}, {"lon", 2}, {"lang", "en"}, {"key", "k"}},
         "session"},
        {"google_place_details", {{"lang", "en"}, {"session", "s"}}, "id"},
        {"map_provider", {{"requested", 1}}, "requested"},
    };
    for (const auto& [name, args, key] : bad) {
        auto r = d.call(name, args);
        ASSERT_FALSE(r.ok()) << name << " " << args.dump();
        // The backquotes keep the match exact: a bare "id" would also be found inside a word such
        // as "invalid".
        EXPECT_NE(r.error().find("`" + key + "`"), std::string::npos) << name << ": " << r.error();
    }
}

}  // namespace
