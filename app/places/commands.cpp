/*
 * Wraps the place and location functions so that they share one result type: JSON on success, a
 * string on failure. Functions that can fail go through answer, which carries their error on
 * unchanged; the others have their value turned into JSON directly. Nothing is kept here between
 * calls, and the Google commands ask for the configuration anew each time.
 */
#include "places/commands.hpp"

#include "places/google.hpp"
#include "places/location.hpp"
#include "places/mapkit.hpp"
#include "places/nominatim.hpp"
#include "places/search.hpp"

namespace places::commands {

namespace {

using exif_core::fail;

// Json(...) relies on a to_json overload for the value's type, so a new result type needs one
// unless the JSON library already knows it. r is taken by value, which lets its error or value be
// moved out.
template <class T>
CommandResult answer(exif_core::Result<T, std::string> r) {
    if (!r.ok()) return fail(std::move(r).error());
    return Json(std::move(r).value());
}

// More specialized than the overload above, so it is picked for an optional result. No value is
// then an answer, null, and not an error.
template <class T>
CommandResult answer(exif_core::Result<std::optional<T>, std::string> r) {
    if (!r.ok()) return fail(std::move(r).error());
    if (!r.value()) return Json(nullptr);
    return Json(*std::move(r).value());
}

}  // namespace

CommandResult place_search(const std::string& query, double lat, double lon,
                           const std::string& lang, const std::optional<std::string>& engine) {
    return answer(places::place_search(nominatim(), query, lat, lon, lang, engine));
}

CommandResult place_reverse(double lat, double lon, const std::string& lang) {
    return answer(places::place_reverse(nominatim(), lat, lon, lang));
}

CommandResult place_complete(const std::string& query, double lat, double lon) {
    return answer(places::place_complete(query, lat, lon));
}

// A missing key is the answer false here, whereas the two calls below report it as an error.
CommandResult google_places_ready(const std::optional<std::string>& key) {
    return Json(places::google_places_ready(places_config(), key));
}

CommandResult google_place_complete(const std::string& query, double lat, double lon,
                                    const std::string& lang, const std::string& session,
                                    const std::optional<std::string>& key) {
    return answer(
        places::google_place_complete(places_config(), query, lat, lon, lang, session, key));
}

CommandResult google_place_details(const std::string& id, const std::string& lang,
                                   const std::string& session,
                                   const std::optional<std::string>& key) {
    return answer(places::google_place_details(places_config(), id, lang, session, key));
}

CommandResult mapkit_token() {
    return answer(mapkit::fetch_token());
}
CommandResult maps_key() {
    return Json(places::maps_key());
}
CommandResult map_provider(const std::optional<std::string>& requested) {
    return Json(places::map_provider(requested));
}
CommandResult free_engine() {
    return Json(places::free_engine());
}
CommandResult location_source() {
    return Json(places::location_source());
}
CommandResult location_status() {
    return Json(places::location_status());
}
CommandResult current_location(bool prompt) {
    return answer(places::current_location(prompt));
}
CommandResult open_location_settings() {
    return Json(places::open_location_settings());
}

}  // namespace places::commands
