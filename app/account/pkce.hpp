#pragma once
// Random texts and the PKCE challenge of the browser sign-in.
#include <exif_core/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarlo::account {

// Base64url without padding.
std::string base64url(std::span<const std::uint8_t> bytes);
// n bytes of the system's cryptographic random source as base64url; fails rather than hand out
// bytes the source did not vouch for.
exif_core::Result<std::string, std::string> random_url_safe(std::size_t n);
// The S256 challenge: base64url of the SHA-256 digest of the verifier's characters.
std::string pkce_challenge(std::string_view verifier);

}  // namespace quarlo::account
