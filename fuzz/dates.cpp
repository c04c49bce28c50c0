// ExifDate::parse on arbitrary text; every accepted date must survive the seconds round trip, and
// the file-name reader must cope with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exif_core/dates.hpp"
#include "exif_core/name_dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = exif_core::ExifDate::parse(text)) {
        auto back = exif_core::ExifDate::from_naive_seconds(d->naive_seconds());
        if (!back || *back != d->with_offset(std::nullopt)) std::abort();
        (void)d->to_exif();
    }
    (void)exif_core::dates::name_date(text, size > 0 ? static_cast<std::int8_t>(data[0]) * 60 : 0);
    return 0;
}
