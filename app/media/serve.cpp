/*
 * Turns a request URI into a response: it finds and decodes the "p" parameter, asks the
 * allow-list, then answers with thumbnail bytes or a slice of an open file. Thumbnails come from
 * the context's callback and ignore the Range header. For files, parse_range decides between the
 * whole file, a part and a refusal, and serve_file hands the open descriptor to the response
 * through a shared FileSlice. The functions keep no state between requests.
 */
#include "media/serve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "exif_core/text.hpp"
#include "media/render.hpp"

namespace quarlo::media {
namespace {

// Returns -1 for anything but a hex digit, which lets form_decode check both digits before it
// combines them.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Carries no Cache-Control, unlike ok(), so a failure is not marked as reusable for a day.
Response error(int status) {
    Response r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"}};
    return r;
}

Response ok(int status, const std::string& type) {
    Response r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Content-Type", type},
                 {"Cache-Control", "private, max-age=86400"}};
    return r;
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

std::optional<std::uint64_t> decimal(std::string_view s) {
    // Nineteen digits always fit in 64 bits (the limit is about 1.8e19), so the loop below cannot
    // overflow. Longer numbers count as malformed.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// A single "bytes=" range against a file of `size` bytes (at least 1). Outer nothing: no usable
// Range header, so the whole file is sent; inner nothing: the range lies past the end.
std::optional<std::optional<ByteRange>> parse_range(std::string_view h, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (h.substr(0, unit.size()) != unit) return std::nullopt;
    h.remove_prefix(unit.size());
    while (!h.empty() && h.front() == ' ')
        h.remove_prefix(1);
    while (!h.empty() && h.back() == ' ')
        h.remove_suffix(1);
    auto dash = h.find('-');
    // A list of several ranges is not supported and falls back to the whole file.
    if (dash == std::string_view::npos || h.find(',') != std::string_view::npos)
        return std::nullopt;
    auto first = h.substr(0, dash), last = h.substr(dash + 1);
    if (first.empty()) {
        auto suffix = decimal(last);
        if (!suffix) return std::nullopt;
        if (*suffix == 0) return std::optional<ByteRange>{};
        // The suffix form asks for the last bytes: "bytes=-500" of a 2000-byte file gives 1500 to
        // 1999. A suffix as long as the file or longer starts at 0 instead of wrapping below zero.
        return std::optional<ByteRange>{ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1}};
    }
    auto a = decimal(first);
    if (!a) return std::nullopt;
    std::uint64_t b = size - 1;
    if (!last.empty()) {
        auto given = decimal(last);
        // A reversed range such as "bytes=9-5" is malformed rather than out of reach, so it yields
        // the whole file and not a 416.
        if (!given || *given < *a) return std::nullopt;
        // An end past the file is clamped: "bytes=1000-9999" of 2000 bytes ends at 1999.
        b = std::min(*given, size - 1);
    }
    // Tested after the end was parsed, so a malformed end wins over a start past the file.
    if (*a >= size) return std::optional<ByteRange>{};
    return std::optional<ByteRange>{ByteRange{*a, b}};
}

// Whole-file answers stream from the file; nothing but a regular file is ever read, and its
// open does not block on a FIFO.
Response serve_file(const std::string& path, std::string_view range) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return error(404);
    // Takes ownership at once, so each early return below closes the descriptor.
    auto file = std::make_shared<FileSlice>(fd);
    struct stat st {};
    // Checked on the open descriptor, so it describes the very file that will be sent. Refusing
    // empty files also keeps `size - 1` in parse_range from wrapping.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return error(404);
    // Non-blocking mode was wanted only for the open; it is cleared before the descriptor goes to
    // whoever sends the body.
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::uint8_t head[4];
    ssize_t n = -1;
    do {
        // pread leaves the file position alone. Four bytes are enough for the signatures
        // content_type tests, and a shorter file passes just the bytes it has.
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return error(404);
    const std::string type =
        content_type(std::span<const std::uint8_t>(head, static_cast<std::size_t>(n)), path);

    auto wanted = parse_range(range, size);
    // The outer value is set and the inner one empty: the range was understood but holds no byte
    // of the file.
    if (wanted && !*wanted) {
        Response r = error(416);
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return r;
    }
    Response r = ok(wanted ? 206 : 200, type);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    file->offset = wanted ? (*wanted)->first : 0;
    // Both ends are inclusive, hence the + 1: "bytes=0-99" has a length of 100.
    file->length = wanted ? (*wanted)->last - (*wanted)->first + 1 : size;
    if (wanted)
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string((*wanted)->first) + "-" +
                                                    std::to_string((*wanted)->last) + "/" +
                                                    std::to_string(size));
    r.file = std::move(file);
    return r;
}

}  // namespace

FileSlice::~FileSlice() {
    if (fd >= 0) ::close(fd);
}

std::string Response::header(std::string_view name) const {
    // Names are compared case-sensitively; the first match wins and an absent header gives "".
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
    return exif_core::text::utf8_lossy(out);
}

std::string content_type(std::span<const std::uint8_t> b, const std::string& path) {
    // Signatures come before the extension because a thumbnail of "a.heic" may be JPEG bytes,
    // which must be labelled image/jpeg.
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

Response serve_media(std::string_view uri, const ServeContext& ctx, std::string_view range) {
    const auto q = uri.find('?');
    if (q == std::string_view::npos) return error(404);
    const std::string_view path_part = uri.substr(0, q);
    std::string_view query = uri.substr(q + 1);

    std::optional<std::string_view> value;
    while (true) {
        auto amp = query.find('&');
        // Without a further "&", amp is npos and substr takes the whole rest, so the last pair
        // needs no special case.
        std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 2) == "p=") {
            // The first "p" wins, and later ones are ignored.
            value = pair.substr(2);
            break;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (!value) return error(404);
    const std::string path = form_decode(*value);

    // The check takes the decoded path, the same string that is opened or rendered below. A
    // context without an allow-list callback refuses everything.
    if (!ctx.is_allowed || !ctx.is_allowed(path)) return error(403);

    const std::string_view thumb = "/thumb";
    if (path_part.size() >= thumb.size() &&
        path_part.substr(path_part.size() - thumb.size()) == thumb) {
        // A missing callback, a null result and empty bytes all end in the same 404.
        auto bytes = ctx.thumbnail ? ctx.thumbnail(path) : nullptr;
        if (!bytes || bytes->empty()) return error(404);
        Response r = ok(200, content_type(*bytes, path));
        r.body = std::move(bytes);
        return r;
    }
    return serve_file(path, range);
}

}  // namespace quarlo::media
