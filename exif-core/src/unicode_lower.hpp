#pragma once
// Lower-casing of UTF-8 text without a locale: the page's search texts, tag names and file
// extensions must compare the same whatever locale GTK has set for the process.
#include <string>
#include <string_view>

namespace exif_core::detail {

// Lower-cases ASCII and the cased letters of the Latin, Greek, Cyrillic and Armenian blocks and
// the full-width Latin letters; other characters and invalid bytes are copied unchanged.
std::string unicode_lower(std::string_view text);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace exif_core::detail
