#pragma once
// Reading the map bridge's replies: the bridge answers every call with a JSON text that it
// allocated and that only mb_free may release.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "places/place.hpp"

namespace places {

namespace ffi {
// A NUL-terminated copy for the bridge, with every NUL removed so that nothing after one is lost.
std::string c(std::string_view text);
// Takes ownership of a bridge reply: reads it (invalid UTF-8 replaced), releases it with mb_free
// and parses it; a reply that is not JSON counts as null.
nlohmann::json take(char* reply);
}  // namespace ffi

// The reply's "error" string, when it has one.
std::optional<std::string> err(const nlohmann::json& reply);
// The "results" of a search or completion reply; items with an empty title are left out.
std::vector<Place> places(const nlohmann::json& reply);

}  // namespace places
