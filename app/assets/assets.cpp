/*
 * Serves the embedded page files: find turns a request path into an entry of the generated table,
 * decompress unpacks that entry's bytes, and mime_type picks a content type from the path alone.
 * The table is constant data, so a pointer from find stays valid while the program runs.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace quarlo::assets {

namespace generated {
extern const Asset kTable[];
extern const std::size_t kCount;
}  // namespace generated

std::span<const Asset> table() {
    return {generated::kTable, generated::kCount};
}

const Asset* find(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    auto t = table();
    // A binary search, so kTable must be sorted by path in string_view order. lower_bound gives
    // the first entry not less than the path, which may be another file, hence the equality test
    // after it.
    auto it = std::lower_bound(t.begin(), t.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == t.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.raw_size, '\0');
    std::size_t size = out.size();
    auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    // A stream longer than raw_size fails in the decoder for lack of room; a shorter one succeeds
    // but leaves size smaller.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.raw_size) return std::nullopt;
    return out;
}

std::string_view mime_type(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext;
    // A dot before the last slash belongs to a folder: "a.d/noext" keeps ext empty and gets the
    // fallback type.
    if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
        for (char c : path.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
    };
    for (const auto& e : kTypes)
        if (e.ext == ext) return e.type;
    return "application/octet-stream";
}

}  // namespace quarlo::assets
