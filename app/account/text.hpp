#pragma once
// Percent-coding for texts that come from outside: browser redirects, service
// replies, the vault file.
#include <string>
#include <string_view>

namespace quarlo::account {

// Copies A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case hex).
std::string enc(std::string_view text);
// "+" becomes a space and %XX (either case) its byte; a "%" without two hex digits stays. The
// bytes are then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string dec(std::string_view text);

}  // namespace quarlo::account
