#pragma once
// The free place search: search by name or address, completion and reverse geocoding.
#include <optional>
#include <string>
#include <vector>

#include "exif_core/result.hpp"
#include "places/nominatim.hpp"
#include "places/place.hpp"

namespace places {

// The engine a search without one uses: this system has no local map search, so its free engine
// is Nominatim ("osm").
inline constexpr const char* kFreeEngine = "osm";

// engine: absent or empty means kFreeEngine; "osm" is Nominatim, "apple" the map bridge.
exif_core::Result<std::vector<Place>, std::string> place_search(
    Nominatim& client, const std::string& query, double lat, double lon, const std::string& lang,
    const std::optional<std::string>& engine);
exif_core::Result<std::vector<Place>, std::string> place_complete(const std::string& query,
                                                                  double lat, double lon);
exif_core::Result<std::optional<std::string>, std::string> place_reverse(Nominatim& client,
                                                                         double lat, double lon,
                                                                         const std::string& lang);

}  // namespace places
