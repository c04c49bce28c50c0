/*
 * Tests the Nominatim client and the place search built on it: request format, caching, request
 * spacing, failure codes and the rules for turning JSON into places and labels. Most tests use
 * Fixture, which ties a fake server to a clock that stands still and a sleep that only records its
 * argument, so spacing is checked without waiting. The server's request count tells cache hits
 * from real requests. The parsing rules are tested on their own, with tables of literal JSON and
 * no server.
 */
#include "places/nominatim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "net/tests/fake_server.hpp"
#include "places/search.hpp"

namespace {

using namespace std::chrono_literals;
using net::testing::FakeServer;
using net::testing::Received;
using net::testing::Reply;
using places::Nominatim;
using places::NominatimConfig;
using places::Place;

Reply json(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Coordinates are strings, as the client requires. The name repeats the start of display_name, so
// the expected subtitle is only the rest, "Île-de-France, France".
const char* kParis =
    R"([{"lat":"48.8588897","lon":"2.3200410","name":"Paris","display_name":"Paris, Île-de-France, France"}])";

// A client of the fake server that never really sleeps: it records the waits it was given.
struct Fixture {
    explicit Fixture(FakeServer::Handler handler) : server(std::move(handler)) {}

    // The two callbacks capture this fixture, so a client made from the configuration must not
    // outlive it. Tests keep that order by declaring the fixture first.
    NominatimConfig config() {
        NominatimConfig c;
        c.base = server.base();
        c.user_agent = "QuarloDesktop/1.0.0 (+https://quarlo.test)";
        // As time never advances, each wait depends only on how many slots were taken before it.
        c.now = [this] { return clock; };
        // Several client threads may sleep at the same moment, hence the lock around the shared
        // vector.
        c.sleep = [this](std::chrono::nanoseconds d) {
            std::lock_guard lock(mutex);
            waits.push_back(d);
        };
        return c;
    }
    // Sorted, because concurrent threads record their waits in no fixed order.
    std::vector<std::chrono::nanoseconds> recorded() {
        std::lock_guard lock(mutex);
        auto w = waits;
        std::sort(w.begin(), w.end());
        return w;
    }

    FakeServer server;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> waits;
};

TEST(Nominatim, SearchSendsTheQueryInOrderWithTheUserAgent) {
    Fixture f([](const Received&) { return json(kParis); });
    Nominatim client(f.config());
    // The leading spaces and the trailing no-break space are trimmed before sending. Inside the
    // query a space becomes "+" and É becomes its two UTF-8 bytes, %C3%89.
    auto r =
        places::place_search(client, "  Saint-Étienne centre\u00a0", 0, 0, "pt-BR", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<Place>{{"Paris", "Île-de-France, France", 48.8588897, 2.3200410}}));
    const auto got = f.server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/search");
    EXPECT_EQ(
        got[0].query,
        "q=Saint-%C3%89tienne+centre&format=jsonv2&limit=8&addressdetails=0&accept-language=pt-BR");
    EXPECT_EQ(got[0].header("user-agent"), "QuarloDesktop/1.0.0 (+https://quarlo.test)");
}

TEST(Nominatim, CacheHitsSendNothingAndKeyOnLanguageAndLowerCase) {
    // The comparison with 0 asks whether the query starts with that text, so only the spelling
    // "Nowhere" gets the empty list.
    Fixture f(
        [](const Received& r) { return json(r.query.find("q=Nowhere") == 0 ? "[]" : kParis); });
    Nominatim client(f.config());
    ASSERT_TRUE(client.search("Paris", "en").ok());
    // The trailing space is removed before the lookup and "osm" names the same engine, so this
    // lands on the entry stored for "Paris".
    ASSERT_TRUE(places::place_search(client, "paris ", 0, 0, "en", "osm").ok());
    ASSERT_TRUE(client.search("PARIS", "en").ok());
    EXPECT_EQ(f.server.count(), 1u);
    // The same words in another language are another entry, since the names in the answer depend
    // on it.
    ASSERT_TRUE(client.search("Paris", "fr").ok());
    EXPECT_EQ(f.server.count(), 2u);
    // Empty answers are kept too.
    auto none = client.search("Nowhere", "en");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(client.search("nowhere", "en").ok());
    EXPECT_EQ(f.server.count(), 3u);
    // A cache hit takes no slot: three requests made, three slots reserved.
    EXPECT_EQ(f.recorded().size(), 2u);  // the first slot needed no wait
    // The key is the language, the byte 1 and the query in lower case. Lowering has to cover
    // letters outside ASCII, or "ÉCOLE" and "école" would be stored twice.
    EXPECT_EQ(places::search_key("en", "ÉCOLE"), std::string("en\x01") + "école");
}

TEST(Nominatim, FailuresMapToTheirCodesAndAreNotCached) {
    std::string mode;
    std::mutex m;
    Fixture f([&](const Received&) {
        std::lock_guard lock(m);
        if (mode == "429") return json("{}", 429);
        if (mode == "403") return json("{}", 403);
        if (mode == "500") return json("oops", 500);
        if (mode == "404") return json("", 404);
        if (mode == "bad json") return json("<html>");
        // About 400 KB of nesting: no answer of the service, and too deep to use safely.
        if (mode == "nested arrays") return json(fixtures::nested_json(200000));
        if (mode == "nested places") return json("[" + fixtures::nested_json(100000, "name") + "]");
        // 5 << 20 is 5242880 bytes, above the limit of 4194304 named in the expected error.
        if (mode == "too large") return json(std::string(5u << 20, ' '));
        if (mode == "slow") {
            auto r = json(kParis);
            r.delay = 30s;
            return r;
        }
        if (mode == "hang up") {
            Reply r;
            r.hang_up = true;
            return r;
        }
        return json(kParis);
    });
    auto config = f.config();
    // Short limits let the "slow" case, with its 30 s delay, fail quickly. Both are set because
    // each case runs a search and a reverse lookup.
    config.search_timeout = 300ms;
    config.reverse_timeout = 300ms;
    Nominatim client(config);
    // 429 and 403 are both read as throttling, while other statuses keep their HTTP text. Nesting
    // that is too deep gets the same message as a body that is no JSON at all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"429", "THROTTLED"},
        {"403", "THROTTLED"},
        {"500", "HTTP 500 Internal Server Error"},
        {"404", "HTTP 404 Not Found"},
        {"bad json", "the answer of the place service is not JSON"},
        {"nested arrays", "the answer of the place service is not JSON"},
        {"nested places", "the answer of the place service is not JSON"},
        {"too large", "the response is larger than 4194304 bytes"},
        {"slow", "OFFLINE"},
    };
    for (const auto& [name, code] : cases) {
        {
            std::lock_guard lock(m);
            mode = name;
        }
        const size_t before = f.server.count();
        // Each case repeats the same query and position, so a cached failure would show up as the
        // previous case's code.
        auto search = client.search("Paris", "en");
        ASSERT_FALSE(search.ok()) << name;
        EXPECT_EQ(search.error(), code) << name;
        auto reverse = client.reverse(48.85, 2.35, "en");
        ASSERT_FALSE(reverse.ok()) << name;
        EXPECT_EQ(reverse.error(), code) << name;
        // Exactly two more requests: neither call was answered from a cache, and neither was tried
        // again after failing.
        EXPECT_EQ(f.server.count(), before + 2) << name;
    }
    {
        std::lock_guard lock(m);
        mode = "hang up";
    }
    auto dropped = client.search("Paris", "en");
    ASSERT_FALSE(dropped.ok());
    EXPECT_NE(dropped.error(), "OFFLINE");  // the connection was made: not an offline case
    {
        std::lock_guard lock(m);
        mode = "";
    }
    // Nothing of the failures stayed in the caches.
    ASSERT_TRUE(client.search("Paris", "en").ok());
    // The handler answers this with the search array, which has no address to build a label from,
    // so only success is checked.
    ASSERT_TRUE(client.reverse(48.85, 2.35, "en").ok());
}

TEST(Nominatim, AClosedPortIsOffline) {
    NominatimConfig c;
    c.base = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
    // Without this the second call could really wait for its slot, since even a failed request
    // takes one.
    c.sleep = [](std::chrono::nanoseconds) {};
    Nominatim client(c);
    auto r = client.search("Paris", "en");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OFFLINE");
    auto rev = client.reverse(1, 2, "en");
    ASSERT_FALSE(rev.ok());
    EXPECT_EQ(rev.error(), "OFFLINE");
}

TEST(Nominatim, WithoutAnAddressTheServiceIsNotConfigured) {
    NominatimConfig c;
    Nominatim client(c);
    auto r = client.search("Paris", "en");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "NOT_CONFIGURED");
}

TEST(Nominatim, ConcurrentRequestsAreSpacedOneSlotApart) {
    Fixture f([](const Received& r) {
        return json(r.path == "/reverse" ? R"({"address":{"city":"Paris"}})" : kParis);
    });
    Nominatim client(f.config());
    std::vector<std::thread> searches;
    // q is captured by value because the loop variable moves on while the threads run. An ASSERT
    // in the lambda leaves only the lambda, not the test.
    for (const char* q : {"Lyon", "Nice", "Metz"})
        searches.emplace_back([&, q] { ASSERT_TRUE(client.search(q, "en").ok()); });
    for (auto& t : searches)
        t.join();
    // Runs after the joins, so it takes the fourth slot. Its 3300 ms wait shows that reverse
    // lookups and searches share one queue.
    ASSERT_TRUE(client.reverse(48.85, 2.35, "en").ok());
    EXPECT_EQ(f.server.count(), 4u);
    // The clock stood still: the first went at once, the others waited 1.1 s per slot before.
    EXPECT_EQ(f.recorded(), (std::vector<std::chrono::nanoseconds>{1100ms, 2200ms, 3300ms}));
}

// A slot is the later of now and the previous slot plus 1.1 s, and the result is the wait until
// then. The second call, at 0.5 s, gets the slot at 1.1 s and waits 0.6 s; the third, at 0.6 s,
// gets 2.2 s and waits 1.6 s. At 10 s the earliest allowed slot, 3.3 s, has passed, so there is no
// wait.
TEST(Nominatim, ASlotIsNeverEarlierThanNowNorCloserThanTheSpacing) {
    NominatimConfig c;
    Nominatim client(c);
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(5));
    EXPECT_EQ(client.next_slot(t0), 0ns);
    EXPECT_EQ(client.next_slot(t0 + 500ms), 600ms);   // slot at t0 + 1.1 s
    EXPECT_EQ(client.next_slot(t0 + 600ms), 1600ms);  // slot at t0 + 2.2 s
    EXPECT_EQ(client.next_slot(t0 + 10s), 0ns);       // long after: at once
}

TEST(Nominatim, ReverseSendsSixDecimalsAndCachesByThree) {
    Fixture f([](const Received& r) {
        if (r.query.find("lat=10.") == 0) return json(R"({"error":"Unable to geocode"})");
        // The empty city must be skipped in favour of the village, or the label would begin with a
        // comma.
        return json(
            R"({"address":{"city":"","village":"Giverny","state":"Normandy","country":"France"}})");
    });
    Nominatim client(f.config());
    auto label = client.reverse(48.85661, 2.35222, "en");
    ASSERT_TRUE(label.ok()) << label.error();
    EXPECT_EQ(*label, "Giverny, Normandy, France");
    // 48.85659 and 2.35218 round to 48.857 and 2.352, like the first position, so this is a cache
    // hit although the six decimals sent would differ.
    auto again = client.reverse(48.85659, 2.35218, "en");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, "Giverny, Normandy, France");
    // An "error" in a reply with status 200 means that nothing is known at this position. It is a
    // success without a label, which is why it may be cached.
    auto none = client.reverse(10.0, 20.0, "en");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, std::nullopt);
    ASSERT_TRUE(client.reverse(10.0001, 20.0001, "en").ok());  // the null label is kept as well
    const auto got = f.server.requests();
    // Four lookups, two requests: each second call was answered from the cache.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "/reverse");
    EXPECT_EQ(got[0].query, "lat=48.856610&lon=2.352220&format=jsonv2&zoom=10&accept-language=en");
    EXPECT_EQ(got[0].header("user-agent"), "QuarloDesktop/1.0.0 (+https://quarlo.test)");
    EXPECT_EQ(places::reverse_key("en", 48.85661, 2.35222), std::string("en\x01") + "48.857,2.352");
    // Rounding keeps the minus sign, so "-0.000" and "0.000" are different keys; at worst this
    // costs one more request.
    EXPECT_EQ(places::reverse_key("en", -0.0004, -179.9996),
              std::string("en\x01") + "-0.000,-180.000");
}

TEST(Nominatim, ReverseLabelRules) {
    // A label joins the locality, the region and the country, leaving out what is missing, empty
    // or not a string. Municipality is preferred to county, and an empty state gives way to the
    // province. With nothing left there is no label, rather than an empty one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"address":{"town":"Giverny","state":"Normandy","country":"France"}})",
         "Giverny, Normandy, France"},
        {R"({"address":{"city":"","village":"Oia","region":"South Aegean"}})", "Oia, South Aegean"},
        {R"({"address":{"county":"Kerry","municipality":"Killarney"}})", "Killarney"},
        {R"({"address":{"province":"Québec","state":"","country":"Canada"}})", "Québec, Canada"},
        {R"({"address":{"country":"France"}})", "France"},
        {R"({"address":{"city":12,"country":""}})", std::nullopt},
        {R"({"address":"Paris"})", std::nullopt},
        {R"({"error":"Unable to geocode"})", std::nullopt},
        {R"([1,2])", std::nullopt},
    };
    for (const auto& [body, label] : cases)
        EXPECT_EQ(places::reverse_label(nlohmann::json::parse(body)), label) << body;
}

TEST(Nominatim, SearchItemRules) {
    using J = nlohmann::json;
    // Without a name, the title is the first part of display_name and the rest is the subtitle. A
    // name that differs from that first part keeps display_name whole, as with Lutèce. Coordinates
    // must be strings holding a finite number with a decimal point: the bare number 48.85, "nan",
    // "1e999" and "48,85" each reject the item.
    const std::vector<std::pair<std::string, std::optional<Place>>> cases = {
        {R"({"lat":"48.85","lon":"2.35","name":"","display_name":"Paris, Île-de-France, France"})",
         Place{"Paris", "Île-de-France, France", 48.85, 2.35}},
        {R"({"lat":"48.85","lon":"2.35","name":"Lutèce","display_name":"Paris, Île-de-France, France"})",
         Place{"Lutèce", "Paris, Île-de-France, France", 48.85, 2.35}},
        {R"({"lat":"-33.9","lon":"151.2","display_name":"Sydney"})",
         Place{"Sydney", "", -33.9, 151.2}},
        {R"({"lat":"1","lon":"2","name":"X"})", Place{"X", "", 1, 2}},
        {R"({"lat":48.85,"lon":"2.35","name":"Paris"})", std::nullopt},
        {R"({"lat":"nan","lon":"2.35","name":"Paris"})", std::nullopt},
        {R"({"lat":"inf","lon":"2.35","name":"Paris"})", std::nullopt},
        {R"({"lat":"1e999","lon":"2.35","name":"Paris"})", std::nullopt},
        {R"({"lat":"48,85","lon":"2.35","name":"Paris"})", std::nullopt},
        {R"({"lon":"2.35","name":"Paris"})", std::nullopt},
        {R"("Paris")", std::nullopt},
    };
    for (const auto& [item, place] : cases)
        EXPECT_EQ(places::parse_osm(J::parse(item)), place) << item;
}

TEST(PlaceSearch, EnginesAndEmptyQueries) {
    Fixture f([](const Received&) { return json(kParis); });
    Nominatim client(f.config());
    // U+3000, the ideographic space, is trimmed as well, which leaves nothing to search for. This
    // is decided before the engine is looked at, so even "bing" gives an empty list and not
    // NO_ENGINE.
    auto blank = places::place_search(client, " \t\u3000", 0, 0, "en", "bing");
    ASSERT_TRUE(blank.ok());
    EXPECT_TRUE(blank->empty());
    // Engine names are compared with their case, so "OSM" is as unknown as "bing".
    for (const char* engine : {"bing", "OSM"}) {
        auto r = places::place_search(client, "Paris", 0, 0, "en", engine);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "NO_ENGINE");
    }
    EXPECT_EQ(f.server.count(), 0u);
    // No local map search on this system.
    auto apple = places::place_search(client, "Paris", 48.85, 2.35, "en", "apple");
    ASSERT_FALSE(apple.ok());
    EXPECT_EQ(apple.error(), "UNAVAILABLE");
    auto complete = places::place_complete("Par", 0, 0);
    ASSERT_FALSE(complete.ok());
    EXPECT_EQ(complete.error(), "UNAVAILABLE");
    // Absent or empty: the free engine, Nominatim.
    EXPECT_TRUE(places::place_search(client, "Paris", 0, 0, "en", "").ok());
    EXPECT_EQ(f.server.count(), 1u);
}

}  // namespace
