#pragma once
// JSON text from outside the program (ExifTool, web services, files, the page) is parsed here.
// nlohmann's parser itself is iterative, but copying, comparing and dumping a value recurse once
// per level: a reply nested a few hundred thousand levels deep overflows the stack wherever it is
// used later. Nesting is therefore refused while the text is read, before any such value exists.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "exif_core/result.hpp"

namespace exif_core {

// No document the program reads nests this deep; the limit only has to keep the recursive
// operations on a small stack.
inline constexpr int kMaxJsonDepth = 64;

// Sees each parse event after the depth check, as nlohmann's parser callback would; false drops
// the value in question.
using JsonObserver = std::function<bool(nlohmann::json::parse_event_t, nlohmann::json&)>;

// Parses `text`; fails with nlohmann's description of bad text, or with "nesting too deep".
Result<nlohmann::json, std::string> parse_json_limited(std::string_view text,
                                                       const JsonObserver& observe = {});

// The same, for callers that treat every failure alike: a discarded value (is_discarded()),
// like nlohmann's parse without exceptions.
nlohmann::json parse_json_or_discarded(std::string_view text);

}  // namespace exif_core
