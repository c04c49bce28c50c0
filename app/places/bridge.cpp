/*
 * Turns the bridge's reply text into values the rest of the program can use. A reply goes through
 * ffi::take once, and the JSON it gives is then read by err and places. Both treat a null, a
 * missing member or a wrong type as absent, so an unreadable reply gives no error string and no
 * places.
 */
#include "places/bridge.hpp"

#include <glib.h>

#include <cmath>
#include <memory>

#include "exif_core/json.hpp"
#include "map_bridge.h"

namespace places {

namespace ffi {

std::string c(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        if (ch != '\0') out += ch;
    return out;
}

nlohmann::json take(char* reply) {
    if (!reply) return nullptr;
    // The repaired text is a separate GLib allocation, so reply can be released before parsing;
    // the two need different release functions.
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(reply, -1), g_free);
    mb_free(reply);
    auto value = exif_core::parse_json_or_discarded(valid.get());
    if (value.is_discarded()) return nullptr;
    return value;
}

}  // namespace ffi

std::optional<std::string> err(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto it = reply.find("error");
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

namespace {
std::string string_at(const nlohmann::json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::optional<double> number_at(const nlohmann::json& item, const char* key) {
    const auto it = item.find(key);
    if (it == item.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}
}  // namespace

std::vector<Place> places(const nlohmann::json& reply) {
    std::vector<Place> out;
    if (!reply.is_object()) return out;
    const auto results = reply.find("results");
    if (results == reply.end() || !results->is_array()) return out;
    for (const auto& item : *results) {
        if (!item.is_object()) continue;
        // Missing coordinates do not drop an item: lat and lon just stay empty.
        Place p{string_at(item, "title"), string_at(item, "subtitle"), number_at(item, "lat"),
                number_at(item, "lon")};
        if (p.title.empty()) continue;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace places
