/*
 * Converts bytes to Base64 text and back, three bytes against four characters at a time, through a
 * 24-bit integer. The encoder fills missing bytes with zero bits and marks them with padding. The
 * decoder accepts only text the encoder would produce and answers nullopt otherwise.
 */
#include "core/base64.hpp"

namespace quarlo::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode(const Bytes& d) {
    std::string out;
    out.reserve((d.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < d.size(); i += 3) {
        // A lone byte 0x4D gives v = 0x4D0000, hence the indices 19 and 16 and the text "TQ==".
        std::uint32_t v = std::uint32_t{d[i]} << 16;
        if (i + 1 < d.size()) v |= std::uint32_t{d[i + 1]} << 8;
        if (i + 2 < d.size()) v |= d[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < d.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < d.size() ? kAlphabet[v & 63] : '=');
    }
    return out;
}

std::optional<Bytes> decode(std::string_view t) {
    if (t.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(t.size() / 4 * 3);
    for (std::size_t i = 0; i < t.size(); i += 4) {
        // Padding is looked for in the final group only; elsewhere "=" reaches value_of, gets -1
        // and fails the decoding.
        const bool last = i + 4 == t.size();
        std::size_t pad = 0;
        if (last) {
            if (t[i + 3] == '=') ++pad;
            if (pad && t[i + 2] == '=') ++pad;
        }
        int v[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 4 - pad; ++k) {
            v[k] = value_of(t[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                          (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // Canonical form: the bits that the padding leaves over must be zero.
        if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
        // "TR==" gives n = 0x4D1000, whose low 16 bits are not zero, so it is refused, while
        // "TQ==" decodes to 0x4D.
        if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace quarlo::base64
