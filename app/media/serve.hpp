#pragma once
// Requests of the `media` scheme: "/thumb?p=PATH" for a thumbnail and "/file?p=PATH" (or any other
// path part) for a file's bytes, answered only for paths on the allow-list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/thumbs.hpp"

namespace quarlo::media {

// A body sent straight from an open regular file, `length` bytes from `offset`, so that a
// video of any size is never held in memory. Owns the descriptor.
struct FileSlice {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    explicit FileSlice(int descriptor) : fd(descriptor) {}
    FileSlice(const FileSlice&) = delete;
    FileSlice& operator=(const FileSlice&) = delete;
    ~FileSlice();
};

struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    thumbs::SharedBytes body;         // a thumbnail's bytes
    std::shared_ptr<FileSlice> file;  // or the slice of the file to send; both null for errors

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

// `range` is the request's Range header, "" when it has none: a single byte range of a file
// answers 206 with that slice, one past the end 416; any other form gets the whole file.
Response serve_media(std::string_view uri, const ServeContext& ctx, std::string_view range = {});

}  // namespace quarlo::media
