#include "commands/dispatch.hpp"
#include "commands/tests/call_command.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

using nlohmann::json;

// Runs calls through the dispatcher and waits for their answers, from whichever thread.
class Harness {
  public:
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
    AppState state_;
    NoEvents events_;
    Runtime runtime_;
    Context ctx_;
};

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    for (const char* name : {"Debug_result", "debug_result ", "", "debug", "x", "engine_statu"})
        EXPECT_FALSE(h.call(name, json::object())) << '"' << name << '"';
    EXPECT_TRUE(h.call("free_engine", json::object()));
}

TEST(Dispatch, TableNamesAreUniqueAndWithinLookupBounds) {
    std::set<std::string_view> seen;
    for (const auto& c : command_table()) {
        EXPECT_TRUE(seen.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 6u) << c.name;
        EXPECT_LE(c.name.size(), 22u) << c.name;
        EXPECT_EQ(find_command(c.name), &c);
    }
}

TEST(Dispatch, DebugResultDecodesThenAnswersNull) {
    Harness h;
    auto ok = h.call("debug_result", {{"id", 7}, {"value", "x"}});
    ASSERT_TRUE(ok && *ok);
    EXPECT_TRUE(ok->value().is_null());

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
    EXPECT_EQ(s->value()["found"], false);
    EXPECT_EQ(s->value()["error"], "EXIFTOOL_NOT_FOUND");
    // Absent and null path both mean no custom path; the call never fails.
    for (json args : {json::object(), json{{"path", nullptr}}, json{{"path", ""}}}) {
        auto p = h.call("set_exiftool_path", args);
        ASSERT_TRUE(p && *p);
        EXPECT_EQ(p->value()["error"], "EXIFTOOL_NOT_FOUND");
    }
}

TEST(Args, IntegersMustBeWholeAndInsideTheirWidth) {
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
    EXPECT_THROW((void)a.strings("str"), ArgError);
    EXPECT_EQ(a.strings("ok"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(a.opt_strings("none"));
}

}  // namespace
}  // namespace quarlo::commands
