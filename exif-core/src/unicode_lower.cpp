/*
 * Lower-cases UTF-8 by fixed code point ranges, so the result does not depend on the locale.
 * unicode_lower handles the leading ASCII part in place, then decodes the rest one character at a
 * time, maps each through lower and writes changed ones with append_utf8. Bytes that do not form a
 * sequence are copied singly, and decoding resumes at the next byte.
 */
#include "unicode_lower.hpp"

#include <cstdint>

namespace exif_core::detail {
namespace {

char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130) return 'i';
        if (c == 0x178) return 0xFF;
        // In these two runs the capitals are the odd code points: 0x139 becomes 0x13A. In the rest
        // of the block they are the even ones: 0x100 becomes 0x101.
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
    // Has to come before the range below, which would turn it into 0x1E9F.
    if (c == 0x1E9E) return 0xDF;
    if (c >= 0x1E00 && c <= 0x1EFF) return (c % 2) ? c : c + 1;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

}  // namespace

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
    // Keeps the prefix that is already lower-cased; the rest is built again, since a mapping can
    // change the number of bytes.
    out.resize(ascii);
    std::size_t i = ascii;
    while (i < text.size()) {
        auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
            ++i;
            continue;
        }
        // The lead byte tells the length. A stray continuation byte gives 0, and a sequence cut
        // off by the end of the text is treated the same way.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        // Keeps the payload bits of the lead byte. C3 89 gives 3, then 3 * 64 + 9 = 0xC9, which
        // lower turns into 0xE9, written as C3 A9.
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

}  // namespace exif_core::detail
