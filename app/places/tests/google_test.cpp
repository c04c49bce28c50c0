/*
 * Drives the Google place client against a local HTTP server and checks both directions: the exact
 * request that goes out, and the value or error text made from each canned reply. A test gives
 * FakeServer a handler that picks the reply, points a configuration at that server, calls the
 * client and then reads back the recorded requests. Calls that must stop before the network are
 * proved by a request count of zero. Results go through ASSERT on ok() before their value or error
 * is read, so a failed expectation ends the test instead of reading the wrong side.
 */
#include "places/google.hpp"

#include <gtest/gtest.h>

#include "net/tests/fake_server.hpp"

namespace {

using net::testing::FakeServer;
using net::testing::Received;
using net::testing::Reply;
using places::PlaceDetails;
using places::PlacesConfig;
using places::PlaceSuggestion;

Reply json(std::string body, int status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Leaves key_1 and key_2 at their defaults, so the key passed as the last argument of the client
// call is the one that counts. A test that passes none gets NO_KEY.
PlacesConfig config_for(const FakeServer& server) {
    PlacesConfig c;
    c.base = server.base();
    c.referer = "https://quarlo.test/desktop/places/";
    return c;
}

TEST(GooglePlaces, CompletionSendsItsExactBodyAndHeaders) {
    FakeServer server([](const Received&) {
        return json(R"({"suggestions":[
          {"placePrediction":{"placeId":"p1","text":{"text":"Paris, France"},
            "structuredFormat":{"mainText":{"text":"Paris"},"secondaryText":{"text":"France"}}}},
          {"placePrediction":{"text":{"text":"no id"}}},
          {"placePrediction":{"placeId":"p2","text":{"text":"Parma, Italy"}}},
          {"queryPrediction":{"text":{"text":"paris hotels"}}}]})");
    });
    // The input and the user key carry outer spaces on purpose: the body below must hold "Par" and
    // the key header "user-key".
    auto r = places::google_place_complete(config_for(server), "  Par ", 48.85, 0.5, "fr", "s-1",
                                           "  user-key  ");
    ASSERT_TRUE(r.ok()) << r.error();
    // Only predictions with a placeId survive, so the second and the fourth entry vanish. Parma
    // has no structuredFormat: its full text becomes the main text and the secondary text stays
    // empty.
    EXPECT_EQ(*r, (std::vector<PlaceSuggestion>{{"p1", "Paris, France", "Paris", "France"},
                                                {"p2", "Parma, Italy", "Parma, Italy", ""}}));
    const auto got = server.requests();
    // An ASSERT, because got[0] on an empty vector would be undefined behaviour.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/places:autocomplete");
    // Compared as text, not as parsed JSON, so the order of the members and the number format
    // count too: the radius must appear as 50000.0.
    EXPECT_EQ(got[0].body,
              R"({"input":"Par","languageCode":"fr","locationBias":{"circle":{"center":)"
              R"({"latitude":48.85,"longitude":0.5},"radius":50000.0}},"regionCode":"vn",)"
              R"("sessionToken":"s-1"})");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].header("x-goog-api-key"), "user-key");
    EXPECT_EQ(got[0].header("x-goog-fieldmask"),
              "suggestions.placePrediction.placeId,suggestions.placePrediction.text,"
              "suggestions.placePrediction.structuredFormat");
    EXPECT_EQ(got[0].header("referer"), "https://quarlo.test/desktop/places/");
}

TEST(GooglePlaces, NoCentreAndNoLanguageLeaveTheirFieldsOut) {
    FakeServer server([](const Received&) { return json("{}"); });
    // Latitude and longitude both 0 stand for "no centre" and drop locationBias; the empty
    // language drops languageCode. The session token is sent in either case.
    auto r = places::google_place_complete(config_for(server), "Par", 0, 0, "", "s", "k");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());  // no "suggestions": no match, not an error
    ASSERT_EQ(server.count(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"input":"Par","regionCode":"vn","sessionToken":"s"})");
}

TEST(GooglePlaces, DetailsAskForTheIdWithBothPairsAndMapTheAnswer) {
    FakeServer server([](const Received& r) {
        if (r.path == "/places/no_high_lon")
            return json(R"({"location":{"latitude":1.5,"longitude":2},"viewport":{
                "low":{"latitude":1,"longitude":1},"high":{"latitude":2}}})");
        if (r.path == "/places/nowhere") return json(R"({"displayName":{"text":"X"}})");
        return json(R"({"displayName":{"text":"Eiffel Tower"},
            "location":{"latitude":48.8584,"longitude":2.2945},
            "viewport":{"low":{"latitude":48.857,"longitude":2.293},
                        "high":{"latitude":48.86,"longitude":2.296}}})");
    });
    const auto config = config_for(server);
    auto d = places::google_place_details(config, "ChIJ-abc_9", "", "s-1", "k");
    ASSERT_TRUE(d.ok()) << d.error();
    // The viewport is flattened as low latitude, low longitude, high latitude, high longitude.
    EXPECT_EQ(*d, (PlaceDetails{48.8584, 2.2945, "Eiffel Tower",
                                std::array{48.857, 2.293, 48.86, 2.296}}));
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    // Unlike in the completion body, an empty language keeps its parameter here, with nothing
    // after the equals sign.
    EXPECT_EQ(got[0].target, "/places/ChIJ-abc_9?sessionToken=s-1&languageCode=");
    EXPECT_EQ(got[0].header("x-goog-fieldmask"), "displayName,location,viewport");

    // The reply lacks just the longitude of "high". One missing corner value discards the whole
    // viewport, while the location is still good; the absent displayName becomes an empty label.
    auto partial = places::google_place_details(config, "no_high_lon", "en", "s", "k");
    ASSERT_TRUE(partial.ok());
    EXPECT_EQ(*partial, (PlaceDetails{1.5, 2, "", std::nullopt}));
    places::Json j = *partial;
    // The integer 2 of the reply has become a double, hence 2.0, and a missing viewport is written
    // as null instead of being left out.
    EXPECT_EQ(j.dump(), R"({"lat":1.5,"lon":2.0,"label":"","viewport":null})");

    // The reply is a 200 with a name but no location. Without a position there are no details to
    // return, so the call fails with NONE.
    auto none = places::google_place_details(config, "nowhere", "en", "s", "k");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "NONE");
}

TEST(GooglePlaces, ABadIdSendsNothing) {
    FakeServer server([](const Received&) { return json("{}"); });
    // The id becomes a segment of the request path. A slash, a question mark or ".." would change
    // which resource is asked for, so such ids are refused instead of being escaped, and so is the
    // already escaped "%2F".
    for (const char* id : {"", "a/b", "a?b", "..", "a b", "é", "%2F"}) {
        auto r = places::google_place_details(config_for(server), id, "en", "s", "k");
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), "BAD_ID") << id;
    }
    EXPECT_EQ(server.count(), 0u);
}

TEST(GooglePlaces, KeyChoiceOrder) {
    struct Case {
        std::string key_1, key_2;
        std::optional<std::string> user;
        std::optional<std::string> chosen;  // nothing: "NO_KEY"
    };
    // The order is key_1, key_2, then the user's key, and the first one that is not empty wins.
    // Trimming comes after the choice, so " mine\t" gives "mine", but a blank key_1 does not fall
    // back to key_2. A line break inside a key is refused, since it would end the header line and
    // start another.
    const std::vector<Case> cases = {
        {"AIza-one", "AIza-two", "mine", "AIza-one"},
        {"", "AIza-two", "mine", "AIza-two"},
        {"", "", " mine\t", "mine"},
        {"", "", std::nullopt, std::nullopt},
        {"", "", "   ", std::nullopt},
        {"   ", "AIza-two", "mine", std::nullopt},  // chosen raw, then found empty
        {"", "", "mine\r\nX-Evil: 1", std::nullopt},
    };
    for (const auto& c : cases) {
        PlacesConfig config;
        // Readiness needs an address as well as a key. With the address set in each row, the key
        // alone decides.
        config.base = "http://127.0.0.1:9";
        config.key_1 = c.key_1;
        config.key_2 = c.key_2;
        auto k = places::places_key(config, c.user);
        if (c.chosen) {
            ASSERT_TRUE(k.ok()) << *c.chosen;
            EXPECT_EQ(*k, *c.chosen);
        } else {
            ASSERT_FALSE(k.ok());
            EXPECT_EQ(k.error(), "NO_KEY");
        }
        // The readiness check must agree with places_key in each row, or a caller could be told
        // "ready" and then get NO_KEY.
        EXPECT_EQ(places::google_places_ready(config, c.user), c.chosen.has_value());
    }
}

TEST(GooglePlaces, WithoutKeyOrAddressNothingIsSent) {
    FakeServer server([](const Received&) { return json("{}"); });
    auto config = config_for(server);
    auto c = places::google_place_complete(config, "Par", 0, 0, "en", "s", std::nullopt);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "NO_KEY");
    auto d = places::google_place_details(config, "abc", "en", "s", "");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "NO_KEY");
    EXPECT_EQ(server.count(), 0u);

    // Here the key is present and the address is missing, so the error has to name the
    // configuration and not the key.
    PlacesConfig unset;
    EXPECT_FALSE(places::google_places_ready(unset, "mine"));
    auto u = places::google_place_complete(unset, "Par", 0, 0, "en", "s", "mine");
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error(), "NOT_CONFIGURED");
}

TEST(GooglePlaces, ErrorTexts) {
    // The id given to the client comes back as the last part of the path and so selects the reply;
    // "empty" matches no branch and gets the final 500.
    FakeServer server([](const Received& r) {
        if (r.path == "/places/denied")
            return json(R"({"error":{"code":403,"status":"PERMISSION_DENIED",
                "details":[{"reason":"API_KEY_INVALID"},{"reason":"second"}]}})",
                        403);
        if (r.path == "/places/bad_gateway") return json("<html>Bad Gateway</html>", 502);
        if (r.path == "/places/quota")
            return json(R"({"error":{"status":"RESOURCE_EXHAUSTED"}})", 429);
        if (r.path == "/places/odd")
            return json(R"({"error":{"status":7,"details":[{"reason":"WHY"}]}})", 400);
        return json("{}", 500);
    });
    const auto config = config_for(server);
    // An error text is the status word, the HTTP status and the first reason, if there is one:
    // "denied" gives PERMISSION_DENIED, 403 and API_KEY_INVALID, and "second" is ignored. A status
    // that is not a string, or a body that is not JSON, turns the word into UNAVAILABLE; "odd"
    // shows that the reason is still read in that case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"denied", "PERMISSION_DENIED 403 API_KEY_INVALID"},
        {"bad_gateway", "UNAVAILABLE 502"},
        {"quota", "RESOURCE_EXHAUSTED 429"},
        {"odd", "UNAVAILABLE 400 WHY"},
        {"empty", "UNAVAILABLE 500"},
    };
    for (const auto& [id, text] : cases) {
        auto r = places::google_place_details(config, id, "en", "s", "k");
        ASSERT_FALSE(r.ok()) << id;
        EXPECT_EQ(r.error(), text) << id;
    }

    PlacesConfig closed;
    closed.base = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
    auto offline = places::google_place_complete(closed, "Par", 0, 0, "en", "s", "SECRET-KEY-123");
    ASSERT_FALSE(offline.ok());
    // rfind with start 0 is a prefix test. What follows the prefix is transport detail that can
    // differ between systems, so it is not compared.
    EXPECT_EQ(offline.error().rfind("OFFLINE: ", 0), 0u) << offline.error();
    EXPECT_EQ(offline.error().find("SECRET"), std::string::npos);
}

}  // namespace
