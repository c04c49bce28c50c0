/*
 * Turns the map bridge's JSON replies into a position or a status word, and supplies the constants
 * that describe this system to the page. The calls that reach the bridge only fetch a reply and
 * hand it to location_fix or status_word, so the decoding itself works on any JSON value.
 */
#include "places/location.hpp"

#include <cmath>

#include "map_bridge.h"
#include "places/bridge.hpp"
#include "places/search.hpp"

namespace places {

using exif_core::fail;

void to_json(Json& j, const LocationFix& f) {
    j = Json::object();
    j["lat"] = f.lat;
    j["lon"] = f.lon;
    j["accuracy"] = f.accuracy;
}

exif_core::Result<LocationFix, std::string> location_fix(const nlohmann::json& reply) {
    // The bridge's own error code is looked for first, so that the caller gets it instead of the
    // general UNAVAILABLE.
    if (auto code = err(reply)) return fail(*code);
    if (!reply.is_object()) return fail(std::string("UNAVAILABLE"));
    // Gives a value only for a finite JSON number; a string such as "48.8" counts as absent.
    auto number = [&](const char* key) -> std::optional<double> {
        const auto it = reply.find(key);
        if (it == reply.end() || !it->is_number()) return std::nullopt;
        const double v = it->get<double>();
        return std::isfinite(v) ? std::optional(v) : std::nullopt;
    };
    const auto lat = number("lat");
    const auto lon = number("lon");
    if (!lat || !lon) return fail(std::string("UNAVAILABLE"));
    return LocationFix{*lat, *lon, number("accuracy").value_or(0.0)};
}

std::string status_word(const nlohmann::json& reply) {
    if (reply.is_object())
        if (const auto it = reply.find("status"); it != reply.end() && it->is_string())
            return it->get<std::string>();
    return "unknown";
}

exif_core::Result<LocationFix, std::string> current_location(bool prompt) {
    return location_fix(ffi::take(mb_location(prompt, prompt ? 90.0 : 20.0)));
}

std::string location_status() {
    return status_word(ffi::take(mb_location_status()));
}

std::string location_source() {
    return "native";
}

bool open_location_settings() {
    return false;
}

std::string maps_key() {
    return "";
}

std::string map_provider(const std::optional<std::string>& /*requested*/) {
    return "google";
}

std::string free_engine() {
    return kFreeEngine;
}

}  // namespace places
