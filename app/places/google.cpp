/*
 * Asks the Places service for suggestions matching a query and for the details of one place. Both
 * requests take the same path: places_key settles the key, local checks refuse what cannot work,
 * places_call sends the request and turns a bad outcome into an error string, and the caller picks
 * out the fields it needs. Local refusals are short codes such as NO_KEY, BAD_ID or
 * NOT_CONFIGURED. Replies are read through at, which makes a missing or oddly shaped member an
 * absent value and not an exception.
 */
#include "places/google.hpp"

#include <cmath>

#include "exif_core/json.hpp"
#include "exif_core/text.hpp"
#include "places/settings.hpp"
#include "places/text.hpp"

namespace places {

using exif_core::fail;

namespace {

// Gives a pointer into j, so it lasts only as long as j does and must not be taken from a
// temporary. A step on something that is not an object gives null, so a null body simply has no
// members.
const nlohmann::json* at(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const nlohmann::json* cur = &j;
    for (const char* key : path) {
        if (!cur->is_object()) return nullptr;
        const auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

std::optional<std::string> string_at(const nlohmann::json& j,
                                     std::initializer_list<const char*> path) {
    const auto* v = at(j, path);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> number_at(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const auto* v = at(j, path);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// The ASCII ranges are spelled out, so the outcome does not depend on the locale as std::isalnum's
// would. "abc_1-2" passes; "a/b", "..", "a?b" and an empty id do not.
bool valid_id(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

PlacesConfig places_config() {
    const auto& s = build_services();
    PlacesConfig c;
    c.base = s.places_base;
    c.referer = s.places_referer;
    c.key_1 = s.places_key_1;
    c.key_2 = s.places_key_2;
    return c;
}

void to_json(Json& j, const PlaceSuggestion& s) {
    j = Json::object();
    j["id"] = s.id;
    j["text"] = s.text;
    j["main"] = s.main;
    j["secondary"] = s.secondary;
}

void to_json(Json& j, const PlaceDetails& d) {
    j = Json::object();
    j["lat"] = number_or_null(d.lat);
    j["lon"] = number_or_null(d.lon);
    j["label"] = d.label;
    if (d.viewport) {
        Json v = Json::array();
        // Keeps the order south, west, north, east in which google_place_details stores the edges.
        for (double x : *d.viewport)
            v.push_back(number_or_null(x));
        j["viewport"] = v;
    } else {
        j["viewport"] = nullptr;
    }
}

// key_1 comes before key_2, and user_key counts only when both are empty. With key_1 "  " and
// key_2 "abc" the result is NO_KEY, not "abc".
exif_core::Result<std::string, std::string> places_key(const PlacesConfig& config,
                                                       const std::optional<std::string>& user_key) {
    // The choice is made on the raw texts: a build key of blanks is chosen, then found empty.
    const std::string& raw = !config.key_1.empty()   ? config.key_1
                             : !config.key_2.empty() ? config.key_2
                                                     : user_key.value_or(std::string());
    std::string key(exif_core::text::trim_unicode(raw));
    // A key that cannot travel as a header value is no key (and never reaches the network).
    if (key.empty() || !net::header_value_ok(key)) return fail(std::string("NO_KEY"));
    return key;
}

exif_core::Result<nlohmann::json, std::string> places_call(const PlacesConfig& config,
                                                           net::Request request,
                                                           const std::string& key,
                                                           const std::string& field_mask) {
    request.headers.emplace_back("X-Goog-Api-Key", key);
    request.headers.emplace_back("X-Goog-FieldMask", field_mask);
    if (!config.referer.empty()) request.headers.emplace_back("Referer", config.referer);
    request.timeout = config.timeout;
    auto response = net::send(request);
    if (!response.ok()) return fail(net::offline_text(response.error()));
    auto body = exif_core::parse_json_or_discarded(response->body);
    // An unreadable body is not an error by itself: with a 2xx status the callers get null, which
    // one reads as no suggestions and the other as NONE.
    if (body.is_discarded()) body = nullptr;
    if (response->status >= 200 && response->status <= 299) return body;
    // With status 403, error.status "PERMISSION_DENIED" and a first detail whose reason is "R",
    // the text is "PERMISSION_DENIED 403 R". With a 502 and no readable body it is "UNAVAILABLE
    // 502 ", and the trim at the end removes the last space.
    std::string text = string_at(body, {"error", "status"}).value_or("UNAVAILABLE");
    text += ' ' + std::to_string(response->status) + ' ';
    if (const auto* details = at(body, {"error", "details"});
        details && details->is_array() && !details->empty())
        text += string_at((*details)[0], {"reason"}).value_or(std::string());
    return fail(std::string(exif_core::text::trim_unicode(text)));
}

bool google_places_ready(const PlacesConfig& config, const std::optional<std::string>& user_key) {
    // Without the service's address no request could be made whatever the key.
    return !config.base.empty() && places_key(config, user_key).ok();
}

exif_core::Result<std::vector<PlaceSuggestion>, std::string> google_place_complete(
    const PlacesConfig& config, const std::string& query, double lat, double lon,
    const std::string& lang, const std::string& session, const std::optional<std::string>& key) {
    // The key is checked before the address, so with both missing the error is NO_KEY.
    auto k = places_key(config, key);
    if (!k.ok()) return fail(k.error());
    if (config.base.empty()) return fail(std::string("NOT_CONFIGURED"));

    // nlohmann::json keeps object keys sorted, which is the order the body is written in.
    nlohmann::json body;
    body["input"] = std::string(exif_core::text::trim_unicode(query));
    if (!lang.empty()) body["languageCode"] = lang;
    // Exactly 0, 0 stands for no position and sends no bias. One zero alone is a real coordinate,
    // so lat 0 with lon 105 still sends the circle.
    if (!(lat == 0 && lon == 0))
        body["locationBias"] = {
            {"circle", {{"center", {{"latitude", lat}, {"longitude", lon}}}, {"radius", 50000.0}}}};
    body["regionCode"] = "vn";
    body["sessionToken"] = session;

    // The field mask names what the loop below reads; a field added there has to be added here too
    // or it will not come back.
    auto answer = places_call(
        config, net::Request::post_json(config.base + "/places:autocomplete", body.dump()), *k,
        "suggestions.placePrediction.placeId,suggestions.placePrediction.text,"
        "suggestions.placePrediction.structuredFormat");
    if (!answer.ok()) return fail(std::move(answer).error());

    std::vector<PlaceSuggestion> out;
    // A reply without suggestions is an empty list, not an error.
    const auto* list = at(*answer, {"suggestions"});
    if (!list || !list->is_array()) return out;
    for (const auto& s : *list) {
        // An item with no place id is skipped, since its details could not be asked for later.
        auto id = string_at(s, {"placePrediction", "placeId"});
        if (!id) continue;
        PlaceSuggestion p;
        p.id = std::move(*id);
        p.text = string_at(s, {"placePrediction", "text", "text"}).value_or(std::string());
        // Falls back to the full text, so p.text has to be filled first.
        p.main = string_at(s, {"placePrediction", "structuredFormat", "mainText", "text"})
                     .value_or(p.text);
        p.secondary = string_at(s, {"placePrediction", "structuredFormat", "secondaryText", "text"})
                          .value_or(std::string());
        out.push_back(std::move(p));
    }
    return out;
}

exif_core::Result<PlaceDetails, std::string> google_place_details(
    const PlacesConfig& config, const std::string& id, const std::string& lang,
    const std::string& session, const std::optional<std::string>& key) {
    auto k = places_key(config, key);
    if (!k.ok()) return fail(k.error());
    // The id becomes part of the path: anything but its own alphabet could reach another resource.
    if (!valid_id(id)) return fail(std::string("BAD_ID"));
    if (config.base.empty()) return fail(std::string("NOT_CONFIGURED"));

    auto answer = places_call(
        config,
        net::Request::get(net::with_query(config.base + "/places/" + id,
                                          {{"sessionToken", session}, {"languageCode", lang}})),
        *k, "displayName,location,viewport");
    if (!answer.ok()) return fail(std::move(answer).error());

    const auto lat = number_at(*answer, {"location", "latitude"});
    const auto lon = number_at(*answer, {"location", "longitude"});
    // Both coordinates are required, while the label and the viewport may be missing.
    if (!lat || !lon) return fail(std::string("NONE"));
    PlaceDetails d;
    d.lat = *lat;
    d.lon = *lon;
    d.label = string_at(*answer, {"displayName", "text"}).value_or(std::string());
    const auto south = number_at(*answer, {"viewport", "low", "latitude"});
    const auto west = number_at(*answer, {"viewport", "low", "longitude"});
    const auto north = number_at(*answer, {"viewport", "high", "latitude"});
    const auto east = number_at(*answer, {"viewport", "high", "longitude"});
    // One missing edge drops the whole viewport, which to_json then writes as null.
    if (south && west && north && east) d.viewport = std::array{*south, *west, *north, *east};
    return d;
}

}  // namespace places
