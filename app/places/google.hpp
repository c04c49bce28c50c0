#pragma once
// The Places API client (version 1): suggestions while the user types and the details of the
// chosen one. Nothing is cached or spaced here: the page waits between keystrokes itself.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "exif_core/result.hpp"
#include "net/http.hpp"
#include "places/place.hpp"

namespace places {

struct PlacesConfig {
    std::string base;  // empty: the service is not configured
    std::string referer;
    std::string key_1;  // the build's keys, tried in this order; either may be empty
    std::string key_2;
    std::chrono::milliseconds timeout{15000};
};

// The build's settings.
PlacesConfig places_config();

struct PlaceSuggestion {
    std::string id;
    std::string text;
    std::string main;
    std::string secondary;
    bool operator==(const PlaceSuggestion&) const = default;
};

struct PlaceDetails {
    double lat = 0;
    double lon = 0;
    std::string label;
    std::optional<std::array<double, 4>> viewport;  // south, west, north, east
    bool operator==(const PlaceDetails&) const = default;
};

void to_json(Json& j, const PlaceSuggestion& s);
void to_json(Json& j, const PlaceDetails& d);

// The key to use: the first build key that is not empty, else the second, else the user's,
// trimmed; "NO_KEY" when nothing is left or the key could not be sent as a header.
exif_core::Result<std::string, std::string> places_key(const PlacesConfig& config,
                                                       const std::optional<std::string>& user_key);

// Sends a prepared request with the key, field mask and Referer; the answer's JSON, or
// "OFFLINE: " and a description, or the API's error as "STATUS_WORD 403 REASON".
exif_core::Result<nlohmann::json, std::string> places_call(const PlacesConfig& config,
                                                           net::Request request,
                                                           const std::string& key,
                                                           const std::string& field_mask);

bool google_places_ready(const PlacesConfig& config, const std::optional<std::string>& user_key);

exif_core::Result<std::vector<PlaceSuggestion>, std::string> google_place_complete(
    const PlacesConfig& config, const std::string& query, double lat, double lon,
    const std::string& lang, const std::string& session, const std::optional<std::string>& key);

exif_core::Result<PlaceDetails, std::string> google_place_details(
    const PlacesConfig& config, const std::string& id, const std::string& lang,
    const std::string& session, const std::optional<std::string>& key);

}  // namespace places
