#pragma once
// The page's files, brotli-compressed at build time into a table compiled into the program.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarlo::assets {

struct Asset {
    std::string_view path;  // relative to the page folder, "/" separated: "index.html"
    const unsigned char* data;
    std::size_t size;      // compressed
    std::size_t raw_size;  // original
};

std::span<const Asset> table();
// An exact, case-sensitive lookup; "" and "/" name "index.html".
const Asset* find(std::string_view path);
// The original bytes; nullopt when the stored bytes do not decompress to the recorded size.
std::optional<std::string> decompress(const Asset& asset);
// The media type by extension; module scripts need a JavaScript type to load at all.
std::string_view mime_type(std::string_view path);

}  // namespace quarlo::assets
