#pragma once
// The records that the place commands answer, with their JSON forms (keys in declaration order).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace places {

using Json = nlohmann::ordered_json;

struct Place {
    std::string title;
    std::string subtitle;
    std::optional<double> lat;  // null for completions
    std::optional<double> lon;
    bool operator==(const Place&) const = default;
};

// A finite number written as itself, anything else (absent, NaN, infinite) as null.
Json number_or_null(std::optional<double> value);

void to_json(Json& j, const Place& p);

}  // namespace places
