#include "media/serve.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>

#include "allocation_cap.hpp"
#include "fixtures.hpp"

namespace quarlo::media {
namespace {

namespace fs = std::filesystem;

// What the page's encodeURIComponent makes of a path.
std::string encode_component(const std::string& s) {
    // These marks, with ASCII letters and digits, are what encodeURIComponent leaves alone. A
    // slash is not among them and becomes %2F.
    static const std::string keep = "-_.!~*'()";
    std::string out;
    // The bytes must be unsigned: isalnum is undefined for negative values other than EOF, and a
    // negative value would print as more than two hex digits.
    for (unsigned char c : s) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The callbacks from ctx() hold a pointer to this object, so it must outlive every context made
// from it. They look at the allowed set when called, so later changes to it take effect.
struct Served {
    testing::TempDir dir;
    std::set<std::string> allowed;
    int thumbs = 0;
    ServeContext ctx() {
        return {[this](const std::string& p) { return allowed.count(p) > 0; },
                [this](const fs::path& p) -> thumbs::SharedBytes {
                    ++thumbs;
                    // This one name plays the picture that has no thumbnail, which the status test
                    // expects as a 404.
                    if (p.filename() == "nothumb.jpg") return nullptr;
                    // A bare JPEG signature is enough for the answer to be typed as image/jpeg.
                    return std::make_shared<const thumbs::Bytes>(thumbs::Bytes{0xFF, 0xD8, 0xFF});
                }};
    }
    // Writes the file and permits it in one step, returning the exact string that the allowed set
    // compares against.
    std::string add(const std::string& name, thumbs::Bytes bytes) {
        auto p = (dir / name).string();
        testing::spit(p, bytes);
        allowed.insert(p);
        return p;
    }
};

// What the shell sends for an answer: the held bytes, or the file slice read from its descriptor.
std::optional<thumbs::Bytes> sent(const Response& r) {
    // An answer holds its bytes in memory or names a slice of an open file; with neither there is
    // nothing to send, as for errors.
    if (r.body) return *r.body;
    if (!r.file) return std::nullopt;
    // Allocates the full slice, so it suits the small fixtures and not the 64 GiB file further
    // down.
    thumbs::Bytes out(static_cast<std::size_t>(r.file->length));
    // pread takes an explicit offset, so the descriptor's own position does not matter. A short
    // read counts as no answer.
    auto n = ::pread(r.file->fd, out.data(), out.size(), static_cast<off_t>(r.file->offset));
    if (n != static_cast<ssize_t>(out.size())) return std::nullopt;
    return out;
}

// The eight signature bytes alone, enough to be recognised as PNG without any picture data.
const thumbs::Bytes kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

TEST(Media, answers_files_and_thumbnails_by_their_percent_encoded_path) {
    Served s;
    // Each name holds characters that mean something in an address or need escaping: "100% real"
    // must travel as "100%25%20real", and an unescaped "#" or "&" would end the path early.
    const std::string names[] = {"with space.jpg", "100% real.jpg",    "a+b.jpg",
                                 "c#d.jpg",        "ünïcødé 日本.jpg", "semi;colon&amp.jpg"};
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        auto p = s.add(n, {0xFF, 0xD8, 0xFF, 0xE0});
        auto r = serve_media("media://localhost/file?p=" + encode_component(p), s.ctx());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(sent(r), (thumbs::Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
        // The parameter after "&" must not become part of the path, because the allowed set would
        // then not match and the answer would be 403.
        auto t = serve_media("media://localhost/thumb?p=" + encode_component(p) + "&v=3", s.ctx());
        EXPECT_EQ(t.status, 200);
    }
    // A raw "+" is a blank; "%2B" is a plus; a lone "%" stays.
    auto spaced = s.add("x y.jpg", {0xFF, 0xD8});
    // The host may be empty, and the path is split between an encoded folder and a hand-written
    // "%2Fx+y.jpg", which decodes to "/x y.jpg".
    EXPECT_EQ(serve_media("media:///file?p=" + encode_component(s.dir.path.string()) + "%2Fx+y.jpg",
                          s.ctx())
                  .status,
              200);
    // "%zz" has no hex digits and "%4" is cut short, so both stay as written.
    EXPECT_EQ(form_decode("a%2Bb+c%zz%4"), "a+b c%zz%4");
    // C3 A9 is valid UTF-8 and passes through; the lone FF is replaced by U+FFFD.
    EXPECT_EQ(form_decode("%C3%A9%ff"), "\xC3\xA9\xEF\xBF\xBD");
    (void)spaced;
}

TEST(Media, status_codes_and_headers) {
    Served s;
    auto jpg = s.add("a.jpg", {0xFF, 0xD8, 0xFF});
    // The content is PNG under a .jpg name, and the table expects the type to follow the content.
    auto png_as_jpg = s.add("p.jpg", kPng);
    auto mov = s.add("clip.MOV", {0, 0, 0, 0x14, 'f', 't', 'y', 'p'});
    auto empty = s.add("empty.jpg", {});
    auto nothumb = s.add("nothumb.jpg", {0xFF, 0xD8});
    // The file exists but is not permitted, so the expected 403 comes from the permission check
    // and not from a missing file.
    auto other = (s.dir / "secret.jpg").string();
    testing::spit(other, {0xFF, 0xD8});
    // The reverse case: permitted but deleted, which gives 404.
    auto gone = s.add("gone.jpg", {1});
    fs::remove(gone);

    // An unknown route such as "/x" is answered like "/file". The parameter must be named exactly
    // "p"; "q", "pp" or none at all gives 404.
    struct Case {
        std::string uri;
        int status;
        std::string type;
    } cases[] = {
        {"media://localhost/file?p=" + encode_component(jpg), 200, "image/jpeg"},
        {"media://localhost/file?v=1&p=" + encode_component(jpg), 200, "image/jpeg"},
        {"media://localhost/file?p=" + encode_component(png_as_jpg), 200, "image/png"},
        {"media://localhost/file?p=" + encode_component(mov), 200, "video/quicktime"},
        {"media://localhost/x?p=" + encode_component(mov), 200, "video/quicktime"},
        {"media://localhost/thumb?p=" + encode_component(jpg) + "&v=9", 200, "image/jpeg"},
        {"media://localhost/file?p=" + encode_component(other), 403, ""},
        {"media://localhost/thumb?p=" + encode_component(other), 403, ""},
        {"media://localhost/file?p=" + encode_component(empty), 404, ""},
        {"media://localhost/file?p=" + encode_component(gone), 404, ""},
        {"media://localhost/thumb?p=" + encode_component(nothumb), 404, ""},
        {"media://localhost/file?q=" + encode_component(jpg), 404, ""},
        {"media://localhost/file", 404, ""},
        {"media://localhost/file?pp=" + encode_component(jpg), 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto r = serve_media(c.uri, s.ctx());
        EXPECT_EQ(r.status, c.status);
        // The origin header is expected on errors too, while the caching header belongs to
        // successes, so a refusal is not kept by the page.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(r.header("Cache-Control"), c.status == 200 ? "private, max-age=86400" : "");
        EXPECT_EQ(sent(r).has_value(), c.status == 200);
    }
    // Permission is asked on each request: the path that got 200 above now gets 403.
    s.allowed.clear();
    EXPECT_EQ(serve_media("media://localhost/file?p=" + encode_component(jpg), s.ctx()).status,
              403);
}

// Whole-file answers come from the file as it is read, never from a copy in memory: a sparse
// 64 GiB video answers at once, and the files that would block or never end are refused.
TEST(Media, whole_files_are_streamed_and_only_regular_files_are_opened) {
    Served s;
    auto huge = (s.dir / "huge.mov").string();
    ASSERT_EQ(testing::sh("truncate -s 64G " + testing::quote(huge)), 0);
    s.allowed.insert(huge);
    auto fifo = (s.dir / "fifo.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    s.allowed.insert(fifo);
    auto zero = (s.dir / "z.jpg").string();
    fs::create_symlink("/dev/zero", zero);
    s.allowed.insert(zero);
    // A folder with a picture's extension, so the name alone must not be enough for it to be
    // opened as a file.
    auto folder = (s.dir / "album.jpg").string();
    fs::create_directory(folder);
    s.allowed.insert(folder);
    auto normal = s.add("a.jpg", {0xFF, 0xD8, 0xFF, 0xE0});

    struct Case {
        std::string path;
        int status;
        std::uint64_t length;
    } cases[] = {
        {huge, 200, 64ull << 30},
        {fifo, 404, 0},
        {zero, 404, 0},
        {folder, 404, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Response r;
        {
            // One MiB is far below the 64 GiB file, so reading it into memory would hit the cap.
            testing::AllocationCap cap(1 << 20);
            r = serve_media("media://localhost/file?p=" + encode_component(c.path), s.ctx());
            EXPECT_FALSE(cap.refused());
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.file ? r.file->length : 0, c.length);
        EXPECT_FALSE(r.body);
        // A normal file is requested after each case, to show that a refusal does not affect the
        // next answer.
        auto after = serve_media("media://localhost/file?p=" + encode_component(normal), s.ctx());
        EXPECT_EQ(sent(after), (thumbs::Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
    }
    auto r = serve_media("media://localhost/file?p=" + encode_component(huge), s.ctx());
    // The sparse file reads as zeros and has no signature, so the type comes from the .mov
    // extension.
    EXPECT_EQ(r.header("Content-Type"), "video/quicktime");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
}

TEST(Media, a_single_byte_range_answers_206_with_that_slice) {
    Served s;
    // The first two bytes are a JPEG signature, which outranks the .mov name, so image/jpeg is
    // expected below.
    thumbs::Bytes ten = {0xFF, 0xD8, 2, 3, 4, 5, 6, 7, 8, 9};
    auto p = s.add("clip.mov", ten);
    const std::string uri = "media://localhost/file?p=" + encode_component(p);
    // An end past the file is cut to the last byte: 8-100 of 10 bytes gives 8-9. A suffix counts
    // from the end, so -3 starts at 10 - 3 = 7, and -30 starts at 0. A start at the size, or an
    // empty suffix, gives 416. Reversed, multiple, malformed or foreign-unit ranges are ignored
    // and the whole file is sent with 200.
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        thumbs::Bytes body;
    } cases[] = {
        {"", 200, "", ten},
        {"bytes=0-", 206, "bytes 0-9/10", ten},
        {"bytes=2-4", 206, "bytes 2-4/10", {2, 3, 4}},
        {"bytes=8-100", 206, "bytes 8-9/10", {8, 9}},
        {"bytes=-3", 206, "bytes 7-9/10", {7, 8, 9}},
        {"bytes=-30", 206, "bytes 0-9/10", ten},
        {"bytes=10-", 416, "bytes */10", {}},
        {"bytes=-0", 416, "bytes */10", {}},
        {"bytes=4-2", 200, "", ten},
        {"bytes=0-1,4-5", 200, "", ten},
        {"items=0-1", 200, "", ten},
        {"bytes=x-1", 200, "", ten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = serve_media(uri, s.ctx(), c.range);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        // A 416 carries no bytes, which value_or turns into the empty body in the table.
        EXPECT_EQ(sent(r).value_or(thumbs::Bytes{}), c.body);
        // The type is the file's, also for a slice that does not hold its signature.
        EXPECT_EQ(r.header("Content-Type"), c.status == 416 ? "" : "image/jpeg");
    }
}

TEST(Media, content_type_follows_the_signature_then_the_extension) {
    // The signature wins over the name, and the extension decides the rest regardless of case. A
    // .jpg without the two signature bytes is not typed by its name and falls to
    // application/octet-stream.
    struct Case {
        thumbs::Bytes body;
        std::string path, want;
    } cases[] = {
        {{0xFF, 0xD8}, "/a.png", "image/jpeg"},
        {kPng, "/a.gif", "image/png"},
        {{0xFF}, "/a.jpg", "application/octet-stream"},
        {{1}, "/a.GIF", "image/gif"},
        {{1}, "/a.svg", "image/svg+xml"},
        {{1}, "/a.tiff", "image/tiff"},
        {{1}, "/a.webp", "image/webp"},
        {{1}, "/a.avif", "image/avif"},
        {{1}, "/a.HEIF", "image/heic"},
        {{1}, "/a.m4v", "video/mp4"},
        {{1}, "/a.webm", "video/webm"},
        {{1}, "/README", "application/octet-stream"},
        {{1}, "/a.bmp", "image/bmp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type(c.body, c.path), c.want) << c.path;
    // The route decides: "/thumb" inside the p value does not make a file request a thumbnail
    // request.
    EXPECT_TRUE(is_thumb_request("media://localhost/thumb?p=x"));
    EXPECT_FALSE(is_thumb_request("media://localhost/file?p=/thumb"));
}

}  // namespace
}  // namespace quarlo::media
