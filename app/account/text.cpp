/*
 * Percent-encodes text byte by byte and decodes it again, turning the decoded bytes into valid
 * UTF-8 as a last step.
 */
#include "account/text.hpp"

#include "exif_core/text.hpp"

namespace quarlo::account {

namespace {

// Returns -1 for a character that is no hex digit, which dec uses to spot broken escapes.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string enc(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // A plain char may be negative, which would spoil the shift and the table index. As
        // unsigned, 0xC3 gives 12 and 3, so "%C3".
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string dec(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // The bound needs both digits inside the text: for "%4" the size is 2, 0 + 2 is not
            // below it, and the "%" is copied as it is.
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Done on the whole text, since one character may be spread over several escapes.
    return exif_core::text::utf8_lossy(bytes);
}

}  // namespace quarlo::account
