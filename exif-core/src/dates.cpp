/*
 * Turns date text into checked calendar fields, converts them to and from seconds since 1970, and
 * writes them out as EXIF text or JSON. Both the parser and the conversion from seconds build
 * their result through make, so the same range checks apply to either source. The zone offset, in
 * minutes, is stored beside the clock fields and never shifts them. The second count and the EXIF
 * text leave it out, so a round trip through either loses it.
 */
#include "exif_core/dates.hpp"
#include "exif_core/text.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace exif_core {
namespace {

using text::trim_ascii;

// A slice must not start or end inside a multi-byte character.
bool on_boundary(std::string_view s, std::size_t pos) {
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// Digits only: a sign, a blank or an empty slice gives no value. There is no overflow check, so
// slices must stay short; callers here pass at most four characters.
std::optional<std::uint32_t> unsigned_field(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
}

// Two bytes of a zone, read like an integer literal with an optional sign.
std::optional<std::int32_t> signed_field(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    auto v = unsigned_field(s);
    if (!v) return std::nullopt;
    return negative ? -static_cast<std::int32_t>(*v) : static_cast<std::int32_t>(*v);
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::uint32_t month_length(std::int64_t year, std::uint32_t month) {
    static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                            31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, as it indexes the table.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, over 400-year eras; 64-bit throughout, so
// any 32-bit year is in range.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so the leap day falls at the end and January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero; subtracting 399 first makes it round down, so year -1 lands
    // in era -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080; 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<ExifDate> ExifDate::make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                       std::uint32_t hour, std::uint32_t minute,
                                       std::uint32_t second) {
    // The month test must come before month_length, which relies on it. A leap second (60) is
    // refused.
    if (month < 1 || month > 12 || day < 1 || day > month_length(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    ExifDate d;
    d.year_ = year;
    d.month_ = month;
    d.day_ = day;
    d.hour_ = hour;
    d.minute_ = minute;
    d.second_ = second;
    return d;
}

std::optional<ExifDate> ExifDate::parse(std::string_view text) {
    std::string_view s = trim_ascii(text);
    if (s.size() < 10) return std::nullopt;
    for (std::size_t cut : {4, 5, 7, 8, 10})
        if (!on_boundary(s, cut)) return std::nullopt;
    // Each separator is tested alone, so 2024:05-17 passes too.
    if ((s[4] != ':' && s[4] != '-') || (s[7] != ':' && s[7] != '-')) return std::nullopt;
    auto year = unsigned_field(s.substr(0, 4));
    auto month = unsigned_field(s.substr(5, 2));
    auto day = unsigned_field(s.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;

    std::string_view rest = s.substr(10);
    std::uint32_t hour = 0, minute = 0, second = 0;
    if (rest.size() > 5 && (rest[0] == 'T' || rest[0] == ' ')) {
        // The byte between hour and minute is not checked; the slices around it must still fall
        // on character boundaries.
        for (std::size_t cut : {1, 3, 4, 6})
            if (!on_boundary(rest, cut)) return std::nullopt;
        auto h = unsigned_field(rest.substr(1, 2));
        auto m = unsigned_field(rest.substr(4, 2));
        if (!h || !m) return std::nullopt;
        hour = *h;
        minute = *m;
        rest = rest.substr(6);
        // Seconds are optional: after 12:30+02:00 the rest is already the zone.
        if (rest.size() >= 3 && rest[0] == ':') {
            if (!on_boundary(rest, 3)) return std::nullopt;
            auto sec = unsigned_field(rest.substr(1, 2));
            if (!sec) return std::nullopt;
            second = *sec;
            rest = rest.substr(3);
        }
    }
    // Fractional seconds are skipped, not kept or rounded.
    if (!rest.empty() && rest[0] == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9')
            rest.remove_prefix(1);
    }
    auto date = make(static_cast<std::int32_t>(*year), *month, *day, hour, minute, second);
    if (!date) return std::nullopt;

    std::string_view zone = trim_ascii(rest);
    if (zone == "Z") {
        date->offset_ = 0;
    } else if (zone.size() > 5 && (zone[0] == '+' || zone[0] == '-')) {
        for (std::size_t cut : {1, 3, 4, 6})
            if (!on_boundary(zone, cut)) return std::nullopt;
        auto hours = signed_field(zone.substr(1, 2));
        auto minutes = signed_field(zone.substr(4, 2));
        if (!hours || !minutes) return std::nullopt;
        // Two digits each: at most 99 * 60 + 99, far from overflowing.
        std::int32_t total = *hours * 60 + *minutes;
        // The sign covers hours and minutes together: -05:30 gives 330, then -330. Trailing text
        // in neither zone form does not fail the parse.
        date->offset_ = zone[0] == '-' ? -total : total;
    }
    return date;
}

std::int64_t ExifDate::naive_seconds() const {
    return days_from_civil(year_, month_, day_) * 86400 + std::int64_t{hour_} * 3600 +
           std::int64_t{minute_} * 60 + second_;
}

std::optional<ExifDate> ExifDate::from_naive_seconds(std::int64_t seconds) {
    // Floor division, so that -1 is 23:59:59 of the day before the epoch.
    std::int64_t days = seconds / 86400;
    std::int64_t secs = seconds % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Removes the leap days before dividing by 365. On an era's last day, 146096, this gives
    // 145999 / 365 = 399; without the last term it would reach 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0: day 305 gives 9, December, and day 306 gives 10, January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    // Checked while still 64-bit, since the cast below would otherwise wrap a far year into a
    // plausible one.
    if (y < INT32_MIN || y > INT32_MAX) return std::nullopt;
    return make(static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
                static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(secs / 3600),
                static_cast<std::uint32_t>(secs / 60 % 60), static_cast<std::uint32_t>(secs % 60));
}

// Returns a changed copy with the same clock fields; an empty value clears the offset.
ExifDate ExifDate::with_offset(std::optional<std::int32_t> minutes) const {
    ExifDate d = *this;
    d.offset_ = minutes;
    return d;
}

std::string ExifDate::to_exif() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d:%02u:%02u %02u:%02u:%02u", year_, month_, day_, hour_,
                  minute_, second_);
    return buf;
}

void to_json(nlohmann::ordered_json& j, const ExifDate& d) {
    // The offset key is present even when unknown, as null.
    j = nlohmann::ordered_json{{"year", d.year()}, {"month", d.month()},   {"day", d.day()},
                               {"hour", d.hour()}, {"minute", d.minute()}, {"second", d.second()},
                               {"offset", nullptr}};
    if (d.offset()) j["offset"] = *d.offset();
}

}  // namespace exif_core
