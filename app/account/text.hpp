#pragma once
// Percent-coding and UTF-8 checks for texts that come from outside: browser redirects, service
// replies, the vault file.
#include <string>
#include <string_view>

namespace quarlo::account {

// Copies A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case hex).
std::string enc(std::string_view text);
// "+" becomes a space and %XX (either case) its byte; a "%" without two hex digits stays. The
// bytes are then read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string dec(std::string_view text);

bool valid_utf8(std::string_view text);
std::string utf8_lossy(std::string_view bytes);

// "Message (os error N)" for an errno value.
std::string os_error(int err);

}  // namespace quarlo::account
