/*
 * Checks the text helpers for lowering, number formatting and number parsing, then the conversion
 * of replies from the native bridge. Bridge text is parsed first, and the parsed value is then
 * read as an error or as a list of places. Malformed input must come out as a replacement
 * character, a null or a missing value, so that one bad field does not lose the rest.
 */
#include "places/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "places/bridge.hpp"

namespace {

TEST(PlaceText, TrimLowerAndNumbers) {
    // Lowering follows Unicode: ß stays as it is, and İ becomes an i followed by a combining dot,
    // so the text can change its length.
    EXPECT_EQ(places::lower("ÉCOLE Straße İ"), "école straße i̇");
    EXPECT_EQ(places::lower("bad \xff"), "bad \uFFFD");
    EXPECT_EQ(places::fixed(48.85661, 3), "48.857");
    EXPECT_EQ(places::fixed(2.35222, 6), "2.352220");
    EXPECT_EQ(places::fixed(-0.0001, 3), "-0.000");
    EXPECT_EQ(places::parse_decimal("-12.5e1"), -125.0);
    // The whole text must be one finite decimal number. Outer spaces and a trailing ",5" are
    // refused rather than skipped, and 1e400 is beyond the range of a double.
    for (const char* bad : {"", " 1", "1 ", "1,5", "nan", "inf", "0x10", "1e400"})
        EXPECT_EQ(places::parse_decimal(bad), std::nullopt) << bad;
}

char* bridge_text(const char* s) {
    // What the bridge hands out: malloc'ed text for mb_free.
    char* out = static_cast<char*>(std::malloc(std::strlen(s) + 1));
    std::strcpy(out, s);
    return out;
}

TEST(BridgeReplies, ResultsErrorsAndBrokenReplies) {
    using J = nlohmann::json;
    // A C string ends at its first NUL, so an embedded one is removed; otherwise the bridge would
    // see only "Pa".
    EXPECT_EQ(places::ffi::c(std::string("Pa\0ris", 6)), "Paris");
    EXPECT_EQ(places::ffi::take(bridge_text("{\"error\":\"NONE\"}")),
              J::parse(R"({"error":"NONE"})"));
    // Text that cannot be parsed gives null instead of an exception.
    EXPECT_TRUE(places::ffi::take(bridge_text("{not json")).is_null());
    EXPECT_EQ(places::ffi::take(bridge_text("{\"title\":\"a\xff\"}")),
              J::parse("{\"title\":\"a\uFFFD\"}"));

    // An empty error string still counts as an error; only a value that is not a string, or a
    // reply that is not an object, means none.
    EXPECT_EQ(places::err(J::parse(R"({"error":""})")), "");
    EXPECT_EQ(places::err(J::parse(R"({"error":4})")), std::nullopt);
    EXPECT_EQ(places::err(J::parse(R"("error")")), std::nullopt);

    const auto list = places::places(J::parse(R"({"results":[
        {"title":"Louvre","subtitle":"Rue de Rivoli, Paris","lat":48.86,"lon":2.33},
        {"title":"","subtitle":"no title"},
        {"title":"Orsay","subtitle":5,"lat":"48.86"},
        "junk"]})"));
    // Entries without a title and entries that are not objects are dropped. Orsay stays: its wrong
    // types empty only the fields concerned, and the string "48.86" is not converted, unlike in
    // Nominatim's answers.
    EXPECT_EQ(list, (std::vector<places::Place>{{"Louvre", "Rue de Rivoli, Paris", 48.86, 2.33},
                                                {"Orsay", "", std::nullopt, std::nullopt}}));
    EXPECT_TRUE(places::places(J::parse("{}")).empty());
    places::Json j = list[1];
    EXPECT_EQ(j.dump(), R"({"title":"Orsay","subtitle":"","lat":null,"lon":null})");
}

}  // namespace
