/*
 * Checks that name_date finds a date, and a time when there is a full one, in a file name. One
 * table runs names, local offsets and expected texts through it, with show turning the result into
 * comparable text. The remaining tests take the offset to its limits, probe the two helpers for
 * digits and separators, and fix the JSON form.
 */
#include "exif_core/name_dates.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

using exif_core::dates::name_date;

struct Case {
    const char* name;
    // Minutes east of UTC, used here with names that hold Unix time in milliseconds: 1673786096000
    // is 12:34:56 UTC on 2023-01-15, so 60 gives 13:34:56 and -120 gives 10:34:56.
    std::int32_t offset;
    const char* expect;  // "YYYY-MM-DD HH:MM:SS" or nullptr for no date
    bool has_time;
};

std::string show(const exif_core::ExifDate& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", d.year(), d.month(), d.day(),
                  d.hour(), d.minute(), d.second());
    return buf;
}

TEST(NameDate, ReadsTheNamesCamerasAndToolsWrite) {
    // A broken time doesn't lose the date: 25.61.61 and a time without seconds both leave midnight
    // with has_time false. The years 1899 and 2100 are refused.
    const Case cases[] = {
        {"IMG_20230115_123456.jpg", 0, "2023-01-15 12:34:56", true},
        {"2023-01-15 12.34.56.png", 0, "2023-01-15 12:34:56", true},
        {"Screenshot 2023-01-15 at 12.34.56.png", 0, "2023-01-15 12:34:56", true},
        {"Screenshot 2023-01-15 AT 12.34.56.png", 0, "2023-01-15 12:34:56", true},
        {"Screen Shot 2023-01-15 at_12.34.56.png", 0, "2023-01-15 12:34:56", true},
        {"photo 2023-01-15 at12h34m56.png", 0, "2023-01-15 12:34:56", true},
        {"VID_2023_01_15.mp4", 0, "2023-01-15 00:00:00", false},
        {"PXL_20230115_1234.jpg", 0, "2023-01-15 00:00:00", false},
        {"20230115T101010.jpg", 0, "2023-01-15 10:10:10", true},
        {"20230115t101010.jpg", 0, "2023-01-15 00:00:00", false},
        {"20230115-10:10:10", 0, "2023-01-15 10:10:10", true},
        {"20230230_101010.jpg", 0, nullptr, false},
        {"1673786096000.jpg", 60, "2023-01-15 13:34:56", true},
        {"1673786096000.jpg", -120, "2023-01-15 10:34:56", true},
        {"12023011.jpg", 0, nullptr, false},
        {".20230115", 0, "2023-01-15 00:00:00", false},
        {"photo.20230115", 0, nullptr, false},
        {"202301150", 0, "2023-01-15 00:00:00", false},
        {"x_1234567890123_1673786096000.png", 0, "2023-01-15 12:34:56", true},
        {"1273786096000", 0, nullptr, false},
        {"IMG_20230115_123456_1673786096000.jpg", 0, "2023-01-15 12:34:56", true},
        {"1899-01-15.jpg", 0, nullptr, false},
        {"2100-01-15.jpg", 0, nullptr, false},
        {"2023-01-15_25.61.61.jpg", 0, "2023-01-15 00:00:00", false},
        {"2023-01-15_12.34.jpg", 0, "2023-01-15 00:00:00", false},
        {"notes.txt", 0, nullptr, false},
        {"", 0, nullptr, false},
        // Feb 30 fails at the first reading; a later start position gives a valid one.
        {"20230230 2024-03-01.jpg", 0, "2024-03-01 00:00:00", false},
        // The 31st of a 30-day month is invalid, and no other split of the digits is a date.
        {"2023-04-31.jpg", 0, nullptr, false},
    };
    for (const auto& c : cases) {
        auto got = name_date(c.name, c.offset);
        if (!c.expect) {
            EXPECT_FALSE(got) << c.name << " gave " << show(got->date);
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(show(got->date), c.expect) << c.name;
        EXPECT_EQ(got->has_time, c.has_time) << c.name;
        // Any local offset has already been worked into the clock time, so the date carries none
        // of its own.
        EXPECT_FALSE(got->date.offset()) << c.name;
    }
}

TEST(NameDate, ExtremeLocalOffsetsDoNotOverflow) {
    // The offset times 60 passes the 32-bit range (2147483647 * 60 is 128849018820), so the
    // product has to be formed in 64 bits; the expected value below is widened before multiplying
    // for the same reason.
    auto east = name_date("1673786096000.jpg", std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(east);
    EXPECT_EQ(east->date.naive_seconds(),
              1673786096 + std::int64_t{std::numeric_limits<std::int32_t>::max()} * 60);
    auto west = name_date("1673786096000.jpg", std::numeric_limits<std::int32_t>::min());
    ASSERT_TRUE(west);
    EXPECT_EQ(west->date.naive_seconds(),
              1673786096 + std::int64_t{std::numeric_limits<std::int32_t>::min()} * 60);
}

TEST(NameDate, HelpersReadDigitsAndOptionalSeparators) {
    using exif_core::dates::digits;
    using exif_core::dates::opt_sep;
    EXPECT_EQ(digits("ab1234", 2, 4), 1234u);
    EXPECT_EQ(digits("ab123", 2, 4), std::nullopt);
    EXPECT_EQ(digits("12x4", 0, 4), std::nullopt);
    EXPECT_EQ(digits("12", 5, 1), std::nullopt);
    // The result lists the positions to go on from: first the one past the separator, then the
    // same position, as if there were none. Without a separator there, or past the end, only the
    // given position is left.
    EXPECT_EQ(opt_sep("a-b", 1, "-_."), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(opt_sep("a-b", 0, "-_."), (std::vector<std::size_t>{0}));
    EXPECT_EQ(opt_sep("a", 3, "-"), (std::vector<std::size_t>{3}));
}

TEST(NameDate, JsonHasDateThenHasTime) {
    nlohmann::ordered_json j = *name_date("IMG_20230115_123456.jpg", 0);
    EXPECT_EQ(j.dump(),
              R"({"date":{"year":2023,"month":1,"day":15,"hour":12,"minute":34,"second":56,)"
              R"("offset":null},"hasTime":true})");
}

}  // namespace
