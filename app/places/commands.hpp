#pragma once
// The place and location commands as the dispatcher calls them: decoded arguments in, the JSON
// answer or the error string out.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "exif_core/result.hpp"

namespace places::commands {

using CommandResult = exif_core::Result<nlohmann::ordered_json, std::string>;

// Nominatim's spacing sleeps inside these two.
CommandResult place_search(const std::string& query, double lat, double lon,
                           const std::string& lang, const std::optional<std::string>& engine);
CommandResult place_reverse(double lat, double lon, const std::string& lang);

CommandResult place_complete(const std::string& query, double lat, double lon);
CommandResult google_places_ready(const std::optional<std::string>& key);
CommandResult google_place_complete(const std::string& query, double lat, double lon,
                                    const std::string& lang, const std::string& session,
                                    const std::optional<std::string>& key);
CommandResult google_place_details(const std::string& id, const std::string& lang,
                                   const std::string& session,
                                   const std::optional<std::string>& key);
CommandResult mapkit_token();
CommandResult maps_key();
CommandResult map_provider(const std::optional<std::string>& requested);
CommandResult free_engine();
CommandResult location_source();
CommandResult location_status();
CommandResult current_location(bool prompt);
CommandResult open_location_settings();

}  // namespace places::commands
