/*
 * Checks how replies about the device position and the map token are turned into values or error
 * codes. The position converters are fed literal JSON, and the calls around them run with no
 * position service to be reached. The token tests send real HTTP requests to a local server whose
 * next reply is swapped between calls. Both kinds separate usable answers from a small set of
 * codes that callers can compare as text.
 */
#include "places/location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/tests/fake_server.hpp"
#include "places/mapkit.hpp"

namespace {

using namespace std::chrono_literals;
using net::testing::FakeServer;
using net::testing::Received;
using net::testing::Reply;
using places::LocationFix;

TEST(Location, BridgeRepliesBecomeFixesOrCodes) {
    using J = nlohmann::json;
    // A code in "error" is passed on as it stands. A reply with neither an error nor two numeric
    // coordinates becomes UNAVAILABLE, so "48.8" as a string or a missing "lon" never yields half
    // a fix.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {R"({"error":"OFF"})", "OFF"},
        {R"({"error":"DENIED"})", "DENIED"},
        {R"({"error":"RESTRICTED"})", "RESTRICTED"},
        {R"({"error":"NOT_DETERMINED"})", "NOT_DETERMINED"},
        {R"({"error":"TIMEOUT"})", "TIMEOUT"},
        {R"({"error":"UNAVAILABLE"})", "UNAVAILABLE"},
        {R"({})", "UNAVAILABLE"},
        {R"(null)", "UNAVAILABLE"},
        {R"({"lat":"48.8","lon":2.3})", "UNAVAILABLE"},
        {R"({"lat":48.8})", "UNAVAILABLE"},
    };
    for (const auto& [reply, code] : failures) {
        auto r = places::location_fix(J::parse(reply));
        ASSERT_FALSE(r.ok()) << reply;
        EXPECT_EQ(r.error(), code) << reply;
    }
    auto fix = places::location_fix(J::parse(R"({"lat":48.8,"lon":2.3,"accuracy":65})"));
    ASSERT_TRUE(fix.ok());
    EXPECT_EQ(*fix, (LocationFix{48.8, 2.3, 65}));
    // Accuracy is optional: when it is not a number it becomes 0 and the fix is kept, whereas a
    // bad coordinate rejects the reply.
    auto bare = places::location_fix(J::parse(R"({"lat":-1,"lon":2,"accuracy":"far"})"));
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(*bare, (LocationFix{-1, 2, 0}));
    places::Json j = *bare;
    EXPECT_EQ(j.dump(), R"({"lat":-1.0,"lon":2.0,"accuracy":0.0})");

    EXPECT_EQ(places::status_word(J::parse(R"({"status":"off"})")), "off");
    // Only "status" is read, so an error reply gives "unknown" and not its code.
    EXPECT_EQ(places::status_word(J::parse(R"({"error":"TIMEOUT"})")), "unknown");
    EXPECT_EQ(places::status_word(J::parse(R"({})")), "unknown");
}

TEST(Location, WithoutAPositionServiceTheCommandsSayUnavailableAndUnknown) {
    // A bus address where nothing listens: read once, on the first system-bus connection.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarlo-test-bus", 1);
    auto r = places::current_location(false);
    ASSERT_FALSE(r.ok());
    // The failed bus connection ends in the same code as an empty bridge reply, so callers have
    // one case to handle.
    EXPECT_EQ(r.error(), "UNAVAILABLE");
    EXPECT_EQ(places::location_status(), "unknown");
}

TEST(Location, FixedAnswersOfThisSystem) {
    EXPECT_EQ(places::location_source(), "native");
    EXPECT_FALSE(places::open_location_settings());
    EXPECT_EQ(places::maps_key(), "");
    EXPECT_EQ(places::map_provider(std::nullopt), "google");
    // Asking for "mapkit" changes nothing here: the answer is the same as with no preference.
    EXPECT_EQ(places::map_provider("mapkit"), "google");
    EXPECT_EQ(places::free_engine(), "osm");
}

TEST(MapToken, AnswersAndTheirMeaning) {
    // The handler answers while the test body is waiting in fetch_token, so it runs on another
    // thread and "next" needs the lock.
    std::mutex m;
    Reply next;
    FakeServer server([&](const Received&) {
        std::lock_guard lock(m);
        return next;
    });
    struct Case {
        int status;
        std::string body;
        std::optional<mapkit::Token> token;  // nothing: the error below
        std::string error;
    };
    // A token needs exactly three parts separated by dots, and "expires" must be an integer that
    // fits 64 signed bits: 9223372036854775807 passes, one more fails, and so does 1.5. A negative
    // time is accepted, as the expiry is not compared with the clock. Statuses 404, 501 and 503
    // count as a service without a token, like a malformed body; the other failures keep their
    // HTTP text behind "OFFLINE: ".
    const std::vector<Case> cases = {
        {200, R"({"token":"h.p.s","expires":1767225600})", mapkit::Token{"h.p.s", 1767225600}, ""},
        {200, R"({"token":"h.p.s","expires":9223372036854775807})",
         mapkit::Token{"h.p.s", 9223372036854775807}, ""},
        {200, R"({"token":"h.p.s","expires":-5})", mapkit::Token{"h.p.s", -5}, ""},
        {200, R"({"token":"h.p","expires":1})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"({"token":"h.p.s.x","expires":1})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"({"token":"h.p.s","expires":1.5})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"({"token":"h.p.s","expires":"1"})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"({"token":"h.p.s","expires":9223372036854775808})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"({"token":7,"expires":1})", std::nullopt, "NOT_CONFIGURED"},
        {200, R"(["h.p.s"])", std::nullopt, "NOT_CONFIGURED"},
        {200, "not json", std::nullopt, "NOT_CONFIGURED"},
        {404, "", std::nullopt, "NOT_CONFIGURED"},
        {501, "", std::nullopt, "NOT_CONFIGURED"},
        {503, "", std::nullopt, "NOT_CONFIGURED"},
        {502, "", std::nullopt, "OFFLINE: HTTP 502 Bad Gateway"},
        {500, "", std::nullopt, "OFFLINE: HTTP 500 Internal Server Error"},
        {302, "", std::nullopt, "OFFLINE: HTTP 302 Found"},
    };
    for (const auto& c : cases) {
        {
            // The inner block releases the lock before the fetch. Held any longer, it would block
            // the handler and the request would never be answered.
            std::lock_guard lock(m);
            // Starts from a fresh Reply so that nothing set for the previous case carries over.
            next = Reply{};
            next.status = c.status;
            next.body = c.body;
        }
        auto r = mapkit::fetch_token(server.base());
        if (c.token) {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
            EXPECT_EQ(*r, *c.token);
        } else {
            ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
            EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body;
        }
    }
    const auto got = server.requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/api/mapkit-token");
    EXPECT_EQ(got[0].header("accept"), "application/json");
    EXPECT_EQ(got[0].header("cache-control"), "no-cache");
    // An optional without a value means that the header was absent, not that it was sent empty.
    EXPECT_EQ(got[0].header("user-agent"), std::nullopt);
    places::Json j = mapkit::Token{"h.p.s", 12};
    EXPECT_EQ(j.dump(), R"({"token":"h.p.s","expires":12})");
}

TEST(MapToken, UnreachableOrUnsetService) {
    auto closed =
        mapkit::fetch_token("http://127.0.0.1:" + std::to_string(net::testing::closed_port()));
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().rfind("OFFLINE: ", 0), 0u) << closed.error();

    // The reply comes after 30 s and the limit is 200 ms, so the client must give up by itself. A
    // timeout and a refused connection share the same prefix.
    FakeServer slow([](const Received&) {
        Reply r;
        r.delay = 30s;
        return r;
    });
    auto late = mapkit::fetch_token(slow.base(), 200ms);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().rfind("OFFLINE: ", 0), 0u) << late.error();

    auto unset = mapkit::fetch_token("");
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "NOT_CONFIGURED");
}

}  // namespace
