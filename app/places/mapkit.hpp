#pragma once
// The token that the page's map script needs, from the application's own token service.
#include <chrono>
#include <cstdint>
#include <string>

#include "exif_core/result.hpp"
#include "places/place.hpp"

namespace mapkit {

struct Token {
    std::string token;     // a signed web token: three dot-separated parts
    std::int64_t expires;  // Unix seconds
    bool operator==(const Token&) const = default;
};

void to_json(places::Json& j, const Token& t);

// base is the service's address (empty: "NOT_CONFIGURED"). Fails with "NOT_CONFIGURED" when the
// service has no token to give, "OFFLINE: " and a description when it cannot be reached.
exif_core::Result<Token, std::string> fetch_token(
    const std::string& base, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// With the build's address.
exif_core::Result<Token, std::string> fetch_token();

}  // namespace mapkit
