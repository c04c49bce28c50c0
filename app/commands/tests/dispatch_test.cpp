/*
 * Checks how a command name and its JSON arguments turn into an answer, through lookup, argument
 * decoding and delivery of the result, which may come from another thread. Most dispatch tests use
 * a fixture that owns the state, event sink and runtime and blocks until the answer arrives; the
 * slow-network test builds its own context because it needs an account and a real ExifTool. Two
 * kinds of failure stay apart: an empty optional means no command took the name, while a result
 * without a value carries the command's own error text. The argument tests decode values directly,
 * without the dispatcher.
 */
#include "dispatch/dispatch.hpp"
#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/tests/call_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "account/account.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

using nlohmann::json;

// Runs calls through the dispatcher and waits for their answers, from whichever thread.
class Harness {
  public:
    // Both lookups answer nothing, so no ExifTool is found whatever the machine has installed. The
    // EXIFTOOL_NOT_FOUND expectations below depend on this.
    Harness()
        : state_(std::nullopt, LocateEnv{[](const char*) { return std::nullopt; },
                                         [](std::string_view) { return std::nullopt; }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    // nullopt when the name was not handled.
    std::optional<CommandResult> call(std::string name, json args) {
        return quarlo::commands::testing::call_command(ctx_, std::move(name), std::move(args));
    }

  private:
    // The context is built from the three members above it, and members are initialised in
    // declaration order, so it has to stay last.
    AppState state_;
    NoEvents events_;
    Runtime runtime_;
    Context ctx_;
};

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    // Near misses: wrong case, a trailing space, empty, a bare prefix, one character, and a real
    // name short of its last letter. Trimming, case folding or prefix matching in the lookup would
    // let one of them through.
    for (const char* name : {"Debug_result", "debug_result ", "", "debug", "x", "engine_statu"})
        EXPECT_FALSE(h.call(name, json::object())) << '"' << name << '"';
    // Without a name that is handled, a dispatcher that refuses everything would pass the loop
    // above.
    EXPECT_TRUE(h.call("free_engine", json::object()));
}

TEST(Dispatch, TableNamesAreUniqueAndWithinLookupBounds) {
    std::set<std::string_view> seen;
    for (const auto& c : command_table()) {
        EXPECT_TRUE(seen.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 6u) << c.name;
        // Both bounds are inclusive: `account_reset_password`, used below, has exactly 22
        // characters.
        EXPECT_LE(c.name.size(), 22u) << c.name;
        // Compares addresses, so the lookup has to return the table's own entry and not a copy.
        EXPECT_EQ(find_command(c.name), &c);
    }
}

TEST(Dispatch, DebugResultDecodesThenAnswersNull) {
    Harness h;
    auto ok = h.call("debug_result", {{"id", 7}, {"value", "x"}});
    ASSERT_TRUE(ok && *ok);
    EXPECT_TRUE(ok->value().is_null());

    // Each row spoils one argument, and the error must name both the command and that key. An
    // array in place of an object counts as lacking the first key, `id`.
    struct {
        json args;
        const char* key;
    } bad[] = {
        {{{"id", 7}}, "value"},
        {{{"value", "x"}}, "id"},
        {{{"id", -1}, {"value", "x"}}, "id"},
        {{{"id", 1.5}, {"value", "x"}}, "id"},
        {{{"id", "7"}, {"value", "x"}}, "id"},
        {{{"id", 7}, {"value", 3}}, "value"},
        {{{"id", 7}, {"value", nullptr}}, "value"},
        {json::array(), "id"},
    };
    for (const auto& c : bad) {
        auto r = h.call("debug_result", c.args);
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r) << c.args.dump();
        EXPECT_NE(r->error().find("`debug_result`"), std::string::npos) << r->error();
        EXPECT_NE(r->error().find(std::string("`") + c.key + "`"), std::string::npos) << r->error();
    }
}

TEST(Dispatch, OptionalArgumentsAbsentOrNullAreNotGiven) {
    Harness h;
    for (json args :
         {json::object(), json{{"requested", nullptr}}, json{{"requested", "google"}}}) {
        auto r = h.call("map_provider", args);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ(r->value(), "google");
    }
    // A value of the wrong type is an error and is not treated as absent; an unknown key, as in
    // the next call, is ignored.
    auto wrong = h.call("map_provider", {{"requested", 1}});
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(*wrong);
    auto fe = h.call("free_engine", {{"unknown", true}});
    ASSERT_TRUE(fe && *fe);
    EXPECT_EQ(fe->value(), "osm");
}

TEST(Dispatch, AsyncCommandAnswersFromItsTask) {
    Harness h;
    auto r = h.call("set_exiftool_path", {{"path", 5}});
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_NE(r->error().find("`path`"), std::string::npos);

    auto s = h.call("engine_status", json::object());
    ASSERT_TRUE(s && *s);
    // A missing ExifTool is part of a successful answer, not a failed call.
    EXPECT_EQ(s->value()["found"], false);
    EXPECT_EQ(s->value()["error"], "EXIFTOOL_NOT_FOUND");
    // Absent and null path both mean no custom path; the call never fails.
    for (json args : {json::object(), json{{"path", nullptr}}, json{{"path", ""}}}) {
        auto p = h.call("set_exiftool_path", args);
        ASSERT_TRUE(p && *p);
        EXPECT_EQ(p->value()["error"], "EXIFTOOL_NOT_FOUND");
    }
}

// Network calls wait for as long as the service takes. With more of them outstanding than the
// runtime has workers (it may have as few as 4), a read of a file through ExifTool still answers.
TEST(Dispatch, SlowNetworkCallsLeaveTheWorkersToFileReads) {
    AppState state(std::nullopt,
                   LocateEnv{[](const char*) { return std::nullopt; },
                             [](std::string_view) -> std::optional<std::filesystem::path> {
                                 return std::filesystem::path(QUARLO_EXIFTOOL);
                             }});
    NoEvents events;
    Runtime runtime(4, 8);
    Context ctx{state, nullptr, events, runtime};

    // Guards `inside` and `release`. The one condition variable serves both directions: transport
    // calls announce their arrival, and the test announces the release.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool release = false;
    account::Account::Parts parts;
    parts.config.firebase_config = R"({"apiKey":"k"})";
    parts.config.identity_base = "http://127.0.0.1:9/v1";
    parts.config.token_endpoint = "http://127.0.0.1:9/v1/token";
    // The service answers only when the test lets it.
    parts.transport =
        [&](const account::HttpRequest&) -> exif_core::Result<account::HttpReply, std::string> {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        // Waiting gives up the lock, which is what lets all six calls be inside at once.
        cv.wait(lock, [&] { return release; });
        return account::HttpReply{400, R"({"error":{"message":"SLOW"}})"};
    };
    fixtures::TempDir dir;
    // Declared after the mutex, condition variable and flags its transport captures by reference,
    // so it is destroyed before them.
    account::Account account(std::move(parts), dir.path / "account");
    ctx.account = &account;

    // More than the four workers: if these calls occupied workers, `inside` would stop at 4 and
    // the wait below would time out.
    constexpr int kSlow = 6;
    std::vector<std::future<CommandResult>> slow;
    for (int i = 0; i < kSlow; ++i) {
        auto answered = std::make_shared<std::promise<CommandResult>>();
        slow.push_back(answered->get_future());
        const bool email = i % 2 == 0;
        Invocation inv{email ? "account_email" : "account_reset_password",
                       email ? json{{"email", "a@b.c"}, {"password", "pw"}, {"create", false}}
                             : json{{"email", "a@b.c"}, {"lang", "en"}},
                       [answered](CommandResult r) { answered->set_value(std::move(r)); }};
        // Has to return before the answer exists. `release` is set only after this loop, so a
        // dispatch that waited would hang on the first call.
        ASSERT_TRUE(dispatch_command(inv, ctx));
    }
    bool all_waiting = false;
    {
        // Bounded only so that a broken build fails instead of hanging.
        std::unique_lock lock(m);
        all_waiting = cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside == kSlow; });
    }
    EXPECT_TRUE(all_waiting) << inside << " of " << kSlow << " calls reached the service";
    // After a timeout the read is skipped but the release still follows, or the futures below
    // would never become ready.
    if (all_waiting) {
        const auto note = dir.path / "note.txt";
        std::ofstream(note) << "x";
        auto read = testing::call_known(ctx, "read_metadata", {{"path", note.string()}});
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->at("path"), note.string());
    }
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto& f : slow) {
        auto r = f.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "SLOW");
    }
}

TEST(Args, IntegersMustBeWholeAndInsideTheirWidth) {
    // The flags say which widths accept the value. 3000000000 exceeds 2147483647 but not
    // 4294967295, so i32 refuses it and u32 takes it. 1e3 is whole but stored as a floating-point
    // number, so all four refuse it.
    struct {
        json value;
        bool i32, u32, i64, u64;
    } cases[] = {
        {-120, true, false, true, false},
        {0, true, true, true, true},
        {1.5, false, false, false, false},
        {1e3, false, false, false, false},
        {3000000000LL, false, true, true, true},
        {-3000000000LL, false, false, true, false},
        {4294967296LL, false, false, true, true},
        {18446744073709551615ULL, false, false, false, true},
        {"1", false, false, false, false},
        {true, false, false, false, false},
        {nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        json args = {{"minutes", c.value}};
        Args a("set_local_offset", args);
        // Turns acceptance into a bool and requires a refusal to name the key. An exception of
        // another type escapes and fails the test.
        auto ok = [&](auto f) {
            try {
                f();
                return true;
            } catch (const ArgError& e) {
                EXPECT_NE(std::string(e.what()).find("`minutes`"), std::string::npos);
                return false;
            }
        };
        EXPECT_EQ(ok([&] { (void)a.i32("minutes"); }), c.i32) << c.value.dump();
        EXPECT_EQ(ok([&] { (void)a.u32("minutes"); }), c.u32) << c.value.dump();
        EXPECT_EQ(ok([&] { (void)a.i64("minutes"); }), c.i64) << c.value.dump();
        EXPECT_EQ(ok([&] { (void)a.u64("minutes"); }), c.u64) << c.value.dump();
    }
    json args = {{"minutes", -120}};
    EXPECT_EQ(Args("x", args).i32("minutes"), -120);
}

TEST(Args, ListsOfStringsRejectOtherItems) {
    json args = {{"paths", {"a", 1}}, {"ok", {"a", "b"}}, {"str", "a"}};
    Args a("open_paths", args);
    EXPECT_THROW((void)a.strings("paths"), ArgError);
    // A lone string is not promoted to a list of one.
    EXPECT_THROW((void)a.strings("str"), ArgError);
    EXPECT_EQ(a.strings("ok"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(a.opt_strings("none"));
}

}  // namespace
}  // namespace quarlo::commands
