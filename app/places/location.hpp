#pragma once
// The device position and its authorisation (through the map bridge), and the fixed answers that
// tell the page which map, free search engine and position source this system uses.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "exif_core/result.hpp"
#include "places/place.hpp"

namespace places {

struct LocationFix {
    double lat = 0;
    double lon = 0;
    double accuracy = 0;  // metres; 0 when the bridge gave none
    bool operator==(const LocationFix&) const = default;
};

void to_json(Json& j, const LocationFix& f);

// A bridge location reply as the command's answer: its error code, or "UNAVAILABLE" when it
// carries no usable position.
exif_core::Result<LocationFix, std::string> location_fix(const nlohmann::json& reply);
// A bridge status reply's word, or "unknown".
std::string status_word(const nlohmann::json& reply);

// Both block the calling thread until the bridge answers (up to 90 s with a prompt, 20 s
// without; 5 s for the status): call them from a worker, never from the main thread.
exif_core::Result<LocationFix, std::string> current_location(bool prompt);
std::string location_status();

std::string location_source();  // "native"
// This system has no settings page that can be opened by address: always false.
bool open_location_settings();
std::string maps_key();  // "": the page uses the user's own key
// The map the page shows; the request is ignored. Without a native map here it is "google".
std::string map_provider(const std::optional<std::string>& requested);
std::string free_engine();  // "osm"

}  // namespace places
