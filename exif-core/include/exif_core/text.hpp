#pragma once
// Small text helpers the whole program shares. None depends on the process locale: GTK sets it,
// and file names, tag names and keys must compare and print the same under any locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace exif_core::text {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal ill-formed
// subpart (a lead byte and the continuation bytes that fit it, e.g. a truncated E2 82 is one);
// well-formed input is returned unchanged.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view text);

// The ASCII blanks: space, tab, line feed, vertical tab, form feed, carriage return.
bool ascii_space(char c);
std::string_view trim_ascii(std::string_view s);

// Length of a Unicode White_Space character (ASCII blanks, NEL, NBSP, the U+2000 spaces, ...) at
// the start of `s`, or with `at_end` at its end; 0 if there is none.
std::size_t unicode_space_at(std::string_view s, bool at_end);
std::string_view trim_unicode(std::string_view s);

// ASCII letters lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view s);
// Lower-cases ASCII and the cased letters of the Latin, Greek, Cyrillic and Armenian blocks and
// the full-width Latin letters; other characters and invalid bytes are copied unchanged.
std::string unicode_lower(std::string_view text);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// "Message (os error N)" for an errno value.
std::string errno_text(int err);

}  // namespace exif_core::text
