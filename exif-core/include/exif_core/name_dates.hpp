#pragma once
// Capture dates that cameras, phones and screenshot tools put into file names
// (IMG_20230115_123456, "Screenshot 2023-01-15 at 12.34.56", a Unix time in milliseconds).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif_core/dates.hpp"

namespace exif_core {

struct NameDate {
    ExifDate date;  // never carries an offset
    // The name held hour, minute and second; without them the time is 00:00:00.
    bool has_time = false;

    bool operator==(const NameDate&) const = default;
};

// {"date": {...}, "hasTime": bool}
void to_json(nlohmann::ordered_json& j, const NameDate& d);

namespace dates {

// The date in a file name. Dates written as text are taken as they stand; a millisecond time
// stamp is an instant and becomes wall-clock time at `local_offset` (minutes east of UTC).
std::optional<NameDate> name_date(std::string_view file_name, std::int32_t local_offset);

// The number formed by exactly `count` ASCII digits at `pos`, or none.
std::optional<std::uint32_t> digits(std::string_view text, std::size_t pos, std::size_t count);

// Where the next field may start: pos + 1 and then pos when the character at pos is one of
// `separators`, else pos only.
std::vector<std::size_t> opt_sep(std::string_view text, std::size_t pos,
                                 std::string_view separators);

}  // namespace dates
}  // namespace exif_core
