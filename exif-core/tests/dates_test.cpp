/*
 * Pins down which date texts parse, which are refused, and how a parsed date converts to seconds,
 * JSON and Exif text. The parse tables compare through show(), which leaves the offset out, so the
 * offset gets its own check. Construction returns an optional throughout, and an impossible date
 * or an out-of-range second count gives an empty one.
 */
#include "exif_core/dates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using exif_core::ExifDate;

// One accepted text with its expected fields; offset is in minutes east of UTC, so "-05:30" is -(5
// * 60 + 30) = -330, and nullopt means that no zone was read, which differs from 0 for "Z".
struct ParseCase {
    const char* text;
    // "YYYY-MM-DD HH:MM:SS" or nullptr when the text is invalid.
    const char* expect;
    std::optional<std::int32_t> offset;
};

std::string show(const ExifDate& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", d.year(), d.month(), d.day(),
                  d.hour(), d.minute(), d.second());
    return buf;
}

TEST(ExifDateParse, AcceptsTheShapesDatesArriveIn) {
    const ParseCase cases[] = {
        {"2023:07:14 18:02:11", "2023-07-14 18:02:11", std::nullopt},
        {"2023-07-14T18:02:11Z", "2023-07-14 18:02:11", 0},
        {"2023-07-14T18:02:11.250+02:00", "2023-07-14 18:02:11", 120},
        {"2023-07-14 18:02:11 -05:30", "2023-07-14 18:02:11", -330},
        {"2023:07:14", "2023-07-14 00:00:00", std::nullopt},
        {"2023-07-14+01:00", "2023-07-14 00:00:00", 60},
        {"2023:07:14 18:02", "2023-07-14 18:02:00", std::nullopt},
        {"2023-07-14T18.02", "2023-07-14 18:02:00", std::nullopt},
        {"2023:07:14 8:02", "2023-07-14 00:00:00", std::nullopt},
        {"2024-05:06", "2024-05-06 00:00:00", std::nullopt},
        {"2023:07:14 18:02:11+0200", "2023-07-14 18:02:11", std::nullopt},
        {"2023:07:14 18:02:11 UTC", "2023-07-14 18:02:11", std::nullopt},
        {"2023:07:14 18:02:11.123456Z", "2023-07-14 18:02:11", 0},
        {"  2023:07:14 18:02:11  ", "2023-07-14 18:02:11", std::nullopt},
        {"2024:02:29 10:00:00", "2024-02-29 10:00:00", std::nullopt},
        {"2000:02:29 00:00:00", "2000-02-29 00:00:00", std::nullopt},
        {"2023-07-14T18:02:11+02:00:00", "2023-07-14 18:02:11", 120},
        {"2023-07-14T18:02:11-00:45", "2023-07-14 18:02:11", -45},
    };
    for (const auto& c : cases) {
        // An incomplete or unknown tail is dropped instead of failing the parse: "8:02" lacks the
        // two-digit hour and leaves midnight, while "+0200" without its colon and "UTC" leave the
        // offset empty.
        auto d = ExifDate::parse(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(show(*d), c.expect) << c.text;
        EXPECT_EQ(d->offset(), c.offset) << c.text;
    }
}

TEST(ExifDateParse, RejectsInvalidDatesAndMalformedFields) {
    // Fields in the right place but out of range or not digits fail the whole text, including hour
    // 24 and second 60. The last literal is split in two because a hex escape would otherwise take
    // in the digit 2 that follows it.
    const char* cases[] = {
        "0000:00:00 00:00:00",
        "2023:02:29 10:00:00",
        "1900:02:29 00:00:00",
        "2023:13:01",
        "2023:07:14 24:00:00",
        "2023:07:14 18:60:00",
        "2023:07:14 18:02:60",
        "2023/07/14",
        "2023:07:14 18:02:11 +ab:cd",
        "2023:07:14 1a:02:11",
        "2023:07:14 18:02:1x",
        "2023:07",
        "",
        "          ",
        "20a3:07:14",
        "2023:0x:14",
        "-023:07:14",
        "2023:07:00",
        "2023:07:1\xc3\xa9",
        "2023:07:14 \xc3\xa9:02:11",
        "2023:07:14T18\xc3\xa9"
        "2:11",
    };
    for (const char* c : cases)
        EXPECT_FALSE(ExifDate::parse(c)) << c;
}

TEST(ExifDate, MakeChecksTheCalendar) {
    EXPECT_TRUE(ExifDate::make(2024, 2, 29));
    // 2100 divides by 100 but not by 400, so it has no 29 February, while 2000 does.
    EXPECT_FALSE(ExifDate::make(2100, 2, 29));
    EXPECT_TRUE(ExifDate::make(2000, 2, 29));
    EXPECT_FALSE(ExifDate::make(2023, 4, 31));
    EXPECT_TRUE(ExifDate::make(2023, 12, 31, 23, 59, 59));
    EXPECT_FALSE(ExifDate::make(2023, 0, 1));
    EXPECT_TRUE(ExifDate::make(-44, 3, 15)) << "the year is not limited";
    EXPECT_FALSE(ExifDate::make(2023, 1, 1)->offset());
}

TEST(ExifDate, NaiveSecondsIgnoreTheOffsetAndRoundTrip) {
    EXPECT_EQ(ExifDate::make(1970, 1, 1)->naive_seconds(), 0);
    // 10,957 days of 86,400 seconds lie between 1970 and 2000.
    EXPECT_EQ(ExifDate::make(2000, 1, 1)->naive_seconds(), 946'684'800);
    EXPECT_EQ(ExifDate::make(1969, 12, 31, 23, 59, 59)->naive_seconds(), -1);
    EXPECT_EQ(ExifDate::make(1600, 3, 1)->naive_seconds(), -11'670'912'000);
    // The same number as without "+05:00": the wall clock is counted as it stands and no five
    // hours are subtracted.
    EXPECT_EQ(ExifDate::parse("2000-01-01T00:00:00+05:00")->naive_seconds(), 946'684'800);
    EXPECT_EQ(show(*ExifDate::from_naive_seconds(-1)), "1969-12-31 23:59:59");
    // 951,782,400 is day 11,016, which is 59 days after 1 January 2000 and so falls on the leap
    // day.
    EXPECT_EQ(show(*ExifDate::from_naive_seconds(951'782'400)), "2000-02-29 00:00:00");

    const char* samples[] = {"2023-07-14T18:02:11+02:00", "1969:12:31 23:59:59",
                             "0001:01:01 00:00:00",       "9999:12:31 23:59:59",
                             "2024:02:29 12:00:00",       "1900:03:01 00:00:01"};
    for (const char* s : samples) {
        auto d = *ExifDate::parse(s);
        auto back = ExifDate::from_naive_seconds(d.naive_seconds());
        ASSERT_TRUE(back) << s;
        // Seconds carry no offset, so the +02:00 of the first sample has to be cleared before the
        // two dates can be equal.
        EXPECT_EQ(*back, d.with_offset(std::nullopt)) << s;
    }
    // The outermost 32-bit years need about 6.8e16 seconds, far beyond 32 bits but well within the
    // 64-bit count.
    for (std::int32_t y :
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        auto d = *ExifDate::make(y, 6, 15, 12);
        EXPECT_EQ(ExifDate::from_naive_seconds(d.naive_seconds()), d) << y;
    }
}

TEST(ExifDate, ExtremeSecondsAreRejectedNotWrapped) {
    // This count is roughly 292 billion years, which no 32-bit year can hold.
    EXPECT_FALSE(ExifDate::from_naive_seconds(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(ExifDate::from_naive_seconds(std::numeric_limits<std::int64_t>::min()));
}

TEST(ExifDate, JsonKeepsFieldOrderAndNullOffset) {
    // ordered_json keeps insertion order; the default json type would sort the keys and change the
    // dumped text.
    nlohmann::ordered_json j = *ExifDate::parse("2023-07-14T18:02:11-05:30");
    EXPECT_EQ(j.dump(),
              R"({"year":2023,"month":7,"day":14,"hour":18,"minute":2,"second":11,"offset":-330})");
    j = *ExifDate::make(2023, 1, 2);
    EXPECT_TRUE(j["offset"].is_null());
    EXPECT_EQ(ExifDate::parse("2023-07-14T18:02:11Z")->to_exif(), "2023:07:14 18:02:11");
}

}  // namespace
