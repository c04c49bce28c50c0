#pragma once
// Requests of the `media` scheme: "/thumb?p=PATH" for a thumbnail and "/file?p=PATH" (or any other
// path part) for a file's bytes, answered only for paths on the allow-list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/thumbs.hpp"

namespace quarlo::media {

struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    thumbs::SharedBytes body;  // null for an error answer

    std::string header(std::string_view name) const;
};

struct ServeContext {
    std::function<bool(const std::string& path)> is_allowed;
    std::function<thumbs::SharedBytes(const std::filesystem::path&)> thumbnail;
};

// "+" becomes a blank, "%" and two hex digits the byte, any other "%" stays; then invalid UTF-8
// is replaced.
std::string form_decode(std::string_view value);

// The Content-Type of a 200 answer: the body's signature first, then the path's extension.
std::string content_type(std::span<const std::uint8_t> body, const std::string& path);

// Whether the request goes to the thumbnail pool rather than a thread of its own.
bool is_thumb_request(std::string_view uri);

Response serve_media(std::string_view uri, const ServeContext& ctx);

}  // namespace quarlo::media
