#pragma once
// A calendar date and wall-clock time with the UTC offset its text gave, and the tolerant parser
// for the shapes dates arrive in: EXIF's "YYYY:MM:DD HH:MM:SS" and ISO-like stamps from XMP, GPX
// and KML, with or without fractions and zones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace exif_core {

class ExifDate {
  public:
    // The date with no offset, or none when the values are no valid date and time. The year is
    // not limited.
    static std::optional<ExifDate> make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                        std::uint32_t hour = 0, std::uint32_t minute = 0,
                                        std::uint32_t second = 0);
    static std::optional<ExifDate> parse(std::string_view text);
    // The date whose naive_seconds() are `seconds`, with no offset; none when its year does not
    // fit the 32-bit year.
    static std::optional<ExifDate> from_naive_seconds(std::int64_t seconds);

    // Seconds from 1970-01-01 00:00:00 to the wall-clock reading, as if it were UTC (the offset
    // is not applied).
    std::int64_t naive_seconds() const;

    std::int32_t year() const { return year_; }
    std::uint32_t month() const { return month_; }
    std::uint32_t day() const { return day_; }
    std::uint32_t hour() const { return hour_; }
    std::uint32_t minute() const { return minute_; }
    std::uint32_t second() const { return second_; }
    // Minutes east of UTC, when the text gave a zone.
    std::optional<std::int32_t> offset() const { return offset_; }
    ExifDate with_offset(std::optional<std::int32_t> minutes) const;

    // "YYYY:MM:DD HH:MM:SS", the form ExifTool writes (the offset is not part of it).
    std::string to_exif() const;

    bool operator==(const ExifDate&) const = default;

  private:
    ExifDate() = default;

    std::int32_t year_ = 1970;
    std::uint32_t month_ = 1;
    std::uint32_t day_ = 1;
    std::uint32_t hour_ = 0;
    std::uint32_t minute_ = 0;
    std::uint32_t second_ = 0;
    std::optional<std::int32_t> offset_;
};

// {"year", "month", "day", "hour", "minute", "second", "offset"}; offset null when absent.
void to_json(nlohmann::ordered_json& j, const ExifDate& d);

}  // namespace exif_core
