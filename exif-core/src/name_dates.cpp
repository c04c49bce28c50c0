/*
 * Works out a date for a file from its name alone. name_date() cuts off the extension, then
 * structured() looks for a written year, month and day with an optional clock time; only if that
 * finds nothing does millisecond_stamp() look for a count of milliseconds since 1970. structured()
 * builds on digits() and opt_sep(), which report a mismatch through their return values, so a
 * failed guess simply leads to the next one.
 */
#include "exif_core/name_dates.hpp"

namespace exif_core {
namespace {

// An explicit range ignores the locale and accepts negative char values, as in UTF-8 names, which
// std::isdigit must not be given.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Tries start positions from left to right and returns the first date found. In
// "IMG_20240131_154530" the year matches at 4, the month at 8 and the day at 10; the time is then
// read from 13 as 15:45:30.
std::optional<NameDate> structured(std::string_view stem) {
    using dates::digits;
    using dates::opt_sep;
    for (std::size_t h = 0; h < stem.size(); ++h) {
        // The year must not continue a longer number.
        if (h > 0 && is_digit(stem[h - 1])) continue;
        auto year = digits(stem, h, 4);
        if (!year || *year < 1900 || *year > 2099) continue;
        for (std::size_t p : opt_sep(stem, h + 4, "-_.")) {
            auto month = digits(stem, p, 2);
            if (!month || *month < 1 || *month > 12) continue;
            for (std::size_t q : opt_sep(stem, p + 2, "-_.")) {
                auto day = digits(stem, q, 2);
                if (!day || *day < 1 || *day > 31) continue;

                std::size_t k = q + 2;
                while (k < stem.size() && (stem[k] == '-' || stem[k] == '_' || stem[k] == '.' ||
                                           stem[k] == ' ' || stem[k] == 'T'))
                    ++k;
                std::vector<std::size_t> candidates;
                bool at = k + 1 < stem.size() && ascii_lower(stem[k]) == 'a' &&
                          ascii_lower(stem[k + 1]) == 't';
                // In "2024-01-31 at 15.45.30" k stops at 11, on the "a", so this candidate is 14,
                // just past "at" and its space.
                if (at && k + 2 < stem.size() && (stem[k + 2] == ' ' || stem[k + 2] == '_'))
                    candidates.push_back(k + 3);
                if (at) candidates.push_back(k + 2);
                candidates.push_back(k);

                // The three values are taken over together, once all are valid. A name with only
                // "15.45" after the date therefore gives midnight and has_time false.
                std::uint32_t hour = 0, minute = 0, second = 0;
                bool has_time = false;
                for (std::size_t c : candidates) {
                    auto hh = digits(stem, c, 2);
                    if (!hh || *hh >= 24) continue;
                    for (std::size_t r : opt_sep(stem, c + 2, "-_.:hH")) {
                        auto mm = digits(stem, r, 2);
                        if (!mm || *mm >= 60) continue;
                        for (std::size_t s : opt_sep(stem, r + 2, "-_.:mM")) {
                            auto ss = digits(stem, s, 2);
                            if (!ss || *ss >= 60) continue;
                            hour = *hh;
                            minute = *mm;
                            second = *ss;
                            has_time = true;
                            break;
                        }
                        if (has_time) break;
                    }
                    if (has_time) break;
                }
                auto date = ExifDate::make(static_cast<std::int32_t>(*year), *month, *day, hour,
                                           minute, second);
                if (date) return NameDate{*date, has_time};
            }
        }
    }
    return std::nullopt;
}

std::optional<NameDate> millisecond_stamp(std::string_view stem, std::int32_t local_offset) {
    std::size_t i = 0;
    while (i < stem.size()) {
        if (!is_digit(stem[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < stem.size() && is_digit(stem[i]))
            ++i;
        std::string_view run = stem.substr(start, i - start);
        // Accepts 1300000000000 to 1999999999999, which is March 2011 to May 2033, so other
        // 13-digit numbers are less often mistaken for a time.
        if (run.size() != 13 || run[0] != '1' || run[1] < '3') continue;
        std::int64_t ms = 0;
        for (char c : run)
            ms = ms * 10 + (c - '0');
        // 13 digits and a 32-bit offset in minutes: the sum stays far inside 64 bits.
        auto date = ExifDate::from_naive_seconds(ms / 1000 + std::int64_t{local_offset} * 60);
        if (date) return NameDate{*date, true};
    }
    return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const NameDate& d) {
    j = nlohmann::ordered_json::object();
    j["date"] = d.date;
    j["hasTime"] = d.has_time;
}

namespace dates {

std::optional<std::uint32_t> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Testing pos first keeps the unsigned subtraction from wrapping. At most nine digits are
    // allowed because 999999999 still fits in 32 bits.
    if (pos > text.size() || count > text.size() - pos || count > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return v;
}

std::vector<std::size_t> opt_sep(std::string_view text, std::size_t pos,
                                 std::string_view separators) {
    // The position after the separator comes first, so callers try it first: "2024-01" at 4 gives
    // 5, then 4, while "202401" gives just 4.
    if (pos < text.size() && separators.find(text[pos]) != std::string_view::npos)
        return {pos + 1, pos};
    return {pos};
}

std::optional<NameDate> name_date(std::string_view file_name, std::int32_t local_offset) {
    if (file_name.empty()) return std::nullopt;
    std::size_t dot = file_name.rfind('.');
    // A dot at position 0 marks a hidden file, not an extension, so ".20240131" is searched whole.
    std::string_view stem =
        dot != std::string_view::npos && dot > 0 ? file_name.substr(0, dot) : file_name;
    if (auto found = structured(stem)) return found;
    return millisecond_stamp(stem, local_offset);
}

}  // namespace dates
}  // namespace exif_core
