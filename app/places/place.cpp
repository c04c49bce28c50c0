/*
 * Writes a place as a JSON object whose four keys are present even when a coordinate has no usable
 * value.
 */
#include "places/place.hpp"

#include <cmath>

namespace places {

Json number_or_null(std::optional<double> value) {
    if (value && std::isfinite(*value)) return *value;
    return nullptr;
}

void to_json(Json& j, const Place& p) {
    j = Json::object();
    j["title"] = p.title;
    j["subtitle"] = p.subtitle;
    j["lat"] = number_or_null(p.lat);
    j["lon"] = number_or_null(p.lon);
}

}  // namespace places
