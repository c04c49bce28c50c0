#pragma once
// Standard Base64, as bookmarks and rendered copies carry binary data through the page's JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::base64 {

using Bytes = std::vector<std::uint8_t>;

// With "=" padding.
std::string encode(const Bytes& data);
// Strict: length a multiple of 4, only the standard alphabet, padding only at the end, and no
// stray bits in the last character. Anything else does not decode.
std::optional<Bytes> decode(std::string_view text);

}  // namespace quarlo::base64
