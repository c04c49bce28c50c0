/*
 * Handles text as raw bytes: checks and repairs UTF-8, lower-cases, trims white space and words
 * system errors. utf8_sequence is the strict decoder behind both utf8_lossy and valid_utf8, so
 * they agree on what is well formed. unicode_lower uses a looser decoder of its own and passes
 * undecodable bytes through instead of replacing them. The trimming functions return views into
 * the caller's text, which must outlive them.
 */
#include "exif_core/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace exif_core::text {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The White_Space characters beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Length of the well-formed sequence at the start of `s`; otherwise 0, and `bad` the length of
// its maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    // Byte 0 is read without a check, so s must not be empty; both callers loop only while text is
    // left.
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b = byte(0);
    bad = 1;
    if (b < 0x80) return 1;
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms, and bytes above F4
    // because they would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        // These limits on the second byte reject overlong forms after E0 and F0, surrogates after
        // ED and values beyond U+10FFFF after F4.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The second byte has a narrowed range; later ones are plain continuation bytes.
    std::size_t k = 1;
    for (; k < len && k < s.size(); ++k) {
        std::uint8_t c = byte(k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    }
    if (k == len) return len;
    // In E2 82 41 the loop stops at k = 2, so the two bytes count as one error and the "A" is read
    // afresh. A sequence cut off by the end of the text is measured the same way.
    bad = k;
    return 0;
}

// Maps one code point to one code point with fixed rules for Latin, Greek, Cyrillic, Armenian and
// fullwidth letters, independent of the locale. Anything outside these ranges is returned
// unchanged.
char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // In these two stretches the capitals are the odd code points, so 0x139 becomes 0x13A. In
        // the rest of the block they are the even ones, so 0x100 becomes 0x101; the exceptions
        // have to be handled before that general rule.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2) ? c + 1 : c;
        if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
        return (c % 2) ? c : c + 1;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c % 2) ? c : c + 1;
    if (c >= 0x531 && c <= 0x556) return c + 48;
    if (c == 0x1E9E) return 0xDF;
    if (c >= 0x1E00 && c <= 0x1EFF) return (c % 2) ? c : c + 1;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

// Encodes without checking, so c must be at most 0x10FFFF. U+00DF, for example, becomes C3 9F.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Works in two stages: the leading ASCII part is changed in place, and from the first other byte
// on the result is rebuilt from the input.
std::string unicode_lower(std::string_view text) {
    std::string out(text);
    std::size_t ascii = 0;
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) break;
        if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + 32);
        ++ascii;
    }
    // Tag names and most queries are ASCII: done in place.
    if (ascii == text.size()) return out;
    // The rest can't be edited in place because lengths may change: U+1E9E takes three bytes and
    // its lower case U+00DF two.
    out.resize(ascii);
    std::size_t i = ascii;
    while (i < text.size()) {
        auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
            continue;
        }
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        // A stray or cut-off lead byte is copied alone, and the following byte is examined as a
        // possible start of its own. The same happens below when a continuation byte is wrong.
        if (len == 0 || i + len > text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        char32_t c = b & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto cb = static_cast<std::uint8_t>(text[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back(text[i++]);
            continue;
        }
        char32_t l = lower(c);
        if (l == c) {
            out.append(text.substr(i, len));
        } else {
            append_utf8(out, l);
        }
        i += len;
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 1;
        // Each round removes at least one byte, because bad is never 0, so the loop ends on any
        // input. Each ill-formed stretch becomes one replacement character.
        if (std::size_t n = utf8_sequence(bytes, bad)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out += kReplacement;
            bytes.remove_prefix(bad);
        }
    }
    return out;
}

// Stops at the first ill-formed sequence; empty text counts as valid.
bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t bad = 1;
        std::size_t n = utf8_sequence(text, bad);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Returns the byte length of one white-space character at the chosen end, or 0 if there is none.
// The length matters because the wide spaces take two or three bytes and must be removed whole.
std::size_t unicode_space_at(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    if (ascii_space(at_end ? s.back() : s.front())) return 1;
    for (auto w : kWideSpaces)
        if (at_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    // An empty view yields 0, so text made up entirely of spaces ends both loops.
    while (std::size_t n = unicode_space_at(s, false))
        s.remove_prefix(n);
    while (std::size_t n = unicode_space_at(s, true))
        s.remove_suffix(n);
    return s;
}

// Bytes from 0x80 up are left alone, so multi-byte characters survive unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string errno_text(int err) {
    char buf[256];
    // The GNU strerror_r returns the message, which may not be in buf; unlike strerror it is safe
    // on any thread.
    const char* msg = strerror_r(err, buf, sizeof buf);
    // On Linux, error 2 reads "No such file or directory (os error 2)".
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace exif_core::text
