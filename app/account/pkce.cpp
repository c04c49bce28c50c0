/*
 * Both the random text and the challenge end in the same unpadded encoder, so their output needs
 * no escaping in a URL query. The functions share no state, and only the random one can fail.
 */
#include "account/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace quarlo::account {

std::string base64url(std::span<const std::uint8_t> bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Exact length without padding: 1 byte gives 6 / 3 = 2 characters, 2 bytes give 10 / 3 = 3, 3
    // bytes give 14 / 3 = 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // The loop leaves 0, 1 or 2 bytes; the missing low bits of the last character are zero.
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

exif_core::Result<std::string, std::string> random_url_safe(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t done = 0; done < n;) {
        // RAND_bytes takes an int length, so small chunks keep the cast in range: n = 600 runs as
        // 256, 256 and 88.
        std::size_t chunk = std::min<std::size_t>(256, n - done);
        if (RAND_bytes(bytes.data() + done, static_cast<int>(chunk)) != 1) {
            return exif_core::fail(std::string("RANDOM_UNAVAILABLE"));
        }
        done += chunk;
    }
    return base64url(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest);
}

}  // namespace quarlo::account
