#pragma once
// Paths travel to the page as UTF-8 text; file names on Linux are arbitrary bytes.
#include <string>
#include <string_view>

namespace quarlo::text {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed
// subpart), well-formed input unchanged.
std::string lossy_utf8(std::string_view bytes);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace quarlo::text
