#include "media/serve.hpp"

#include "media/render.hpp"
#include "media/text.hpp"

namespace quarlo::media {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Response error(int status) {
    Response r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"}};
    return r;
}

Response ok(thumbs::SharedBytes body, const std::string& path) {
    Response r;
    r.status = 200;
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Content-Type", content_type(*body, path)},
                 {"Cache-Control", "private, max-age=86400"}};
    r.body = std::move(body);
    return r;
}

}  // namespace

std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

std::string form_decode(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return text::lossy_utf8(out);
}

std::string content_type(std::span<const std::uint8_t> b, const std::string& path) {
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return "image/jpeg";
    if (b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47)
        return "image/png";
    const std::string e = thumbs::ext(path);
    if (e == "gif") return "image/gif";
    if (e == "bmp") return "image/bmp";
    if (e == "svg") return "image/svg+xml";
    if (e == "tif" || e == "tiff") return "image/tiff";
    if (e == "webp") return "image/webp";
    if (e == "avif") return "image/avif";
    if (e == "heic" || e == "heif") return "image/heic";
    if (e == "mp4" || e == "m4v") return "video/mp4";
    if (e == "mov") return "video/quicktime";
    if (e == "webm") return "video/webm";
    return "application/octet-stream";
}

bool is_thumb_request(std::string_view uri) {
    return uri.find("/thumb?") != std::string_view::npos;
}

Response serve_media(std::string_view uri, const ServeContext& ctx) {
    const auto q = uri.find('?');
    if (q == std::string_view::npos) return error(404);
    const std::string_view path_part = uri.substr(0, q);
    std::string_view query = uri.substr(q + 1);

    std::optional<std::string_view> value;
    while (true) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 2) == "p=") {
            value = pair.substr(2);
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (!value) return error(404);
    const std::string path = form_decode(*value);

    if (!ctx.is_allowed || !ctx.is_allowed(path)) return error(403);

    const std::string_view thumb = "/thumb";
    if (path_part.size() >= thumb.size() &&
        path_part.substr(path_part.size() - thumb.size()) == thumb) {
        auto bytes = ctx.thumbnail ? ctx.thumbnail(path) : nullptr;
        if (!bytes || bytes->empty()) return error(404);
        return ok(std::move(bytes), path);
    }
    auto bytes = thumbs::read_file(path);
    if (!bytes || bytes->empty()) return error(404);
    return ok(std::make_shared<const thumbs::Bytes>(std::move(*bytes)), path);
}

}  // namespace quarlo::media
