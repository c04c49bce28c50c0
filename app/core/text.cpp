/*
 * Repairs UTF-8 in one forward pass that copies whole valid sequences and replaces bad ones, and
 * lower-cases ASCII without using the locale.
 */
#include "core/text.hpp"

#include <cstdint>

namespace quarlo::text {

std::string lossy_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(in[k]); };
    while (i < n) {
        std::uint8_t b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Narrowing the second byte's range rejects overlong forms (after E0 and F0), surrogates
        // (after ED) and values above U+10FFFF (after F4).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The second byte has a narrowed range; later ones are plain continuation bytes.
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            std::uint8_t c = byte(i + k);
            std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) break;
        }
        if (k == len) {
            out.append(in.substr(i, len));
        } else {
            out += kReplacement;
        }
        // Skips only the bytes that fitted, so the one that broke the sequence is examined afresh.
        // E6 97 'x' stops at k = 2: one replacement, then 'x' is kept. ED A0 80 stops at k = 1,
        // and A0 and 80 then fail on their own.
        i += k;
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quarlo::text
