// The track parsers on arbitrary text: each format on its own (the detection would otherwise pick
// only one), then the sorted result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif_core/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)exif_core::gpx::parse_gpx(text);
    (void)exif_core::gpx::parse_kml(text);
    (void)exif_core::gpx::parse_nmea(text);
    (void)exif_core::gpx::parse(text);
    return 0;
}
