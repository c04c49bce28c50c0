#pragma once
// Test images made by the real encoders and tagged by the real ExifTool, once per test process,
// plus small helpers to build EXIF blocks and containers by hand for malformed cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "exif_core/format.hpp"

namespace fixtures {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The whole file's bytes; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Runs a shell command; the test fails when it does, showing what it printed.
inline void sh(const std::string& cmd) {
    std::string out = capture("( " + cmd + " ) 2>&1; echo \"rc=$?\"");
    ASSERT_TRUE(out.ends_with("rc=0\n")) << cmd << "\n" << out;
}

inline std::string exiftool() {
    return QUARLO_EXIFTOOL;
}

// A fresh folder under the system's temporary directory, removed at exit.
inline fs::path temp_dir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    char* d = ::mkdtemp(tmpl.data());
    return d ? fs::path(d) : fs::path();
}

struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& prefix = "quarlo-test-") : path(temp_dir(prefix)) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// A little-endian TIFF entry as stored: the value field holds the value itself or its offset.
struct RawEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// A TIFF file with IFD0 (and IFD1 when given) and `pieces` written at their offsets; the rest up
// to `size` is a hole, so a file claiming hundreds of megabytes costs the test a few bytes.
inline void sparse_tiff(const fs::path& p, const std::vector<RawEntry>& ifd0,
                        const std::vector<RawEntry>& ifd1,
                        const std::vector<std::pair<std::uint64_t, Bytes>>& pieces,
                        std::uint64_t size) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    auto ifd = [&](const std::vector<RawEntry>& entries, std::uint32_t next) {
        put16(static_cast<std::uint16_t>(entries.size()));
        for (const auto& e : entries) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            put32(e.value);
        }
        put32(next);
    };
    const auto ifd1_at = static_cast<std::uint32_t>(8 + 2 + 12 * ifd0.size() + 4);
    ifd(ifd0, ifd1.empty() ? 0 : ifd1_at);
    if (!ifd1.empty()) ifd(ifd1, 0);
    write_file(p, b);
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [at, bytes] : pieces) {
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    f.close();
    fs::resize_file(p, size);
}

// JSON text of `levels` containers nested around a 0: arrays, or objects of the one key given.
inline std::string nested_json(std::size_t levels, std::string_view key = {}) {
    const std::string open = key.empty() ? "[" : "{\"" + std::string(key) + "\":";
    std::string text;
    text.reserve(levels * (open.size() + 1) + 1);
    for (std::size_t i = 0; i < levels; ++i)
        text += open;
    text += "0";
    text.append(levels, key.empty() ? ']' : '}');
    return text;
}

// A PPM with a pattern that survives lossy coding well enough to compare decodes.
inline void write_ppm(const fs::path& p, int w, int h) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            b.push_back(static_cast<std::uint8_t>(x * 4));
            b.push_back(static_cast<std::uint8_t>(y * 5));
            b.push_back(static_cast<std::uint8_t>(x * y));
        }
    write_file(p, b);
}

// One image per format, each tagged by ExifTool with the same dates, place, orientation, camera
// and thumbnail. Made once per process: ExifTool costs a Perl start per call.
struct Tagged {
    fs::path dir;
    std::map<std::string, fs::path> files;  // by extension: jpg, png, webp, heic, avif, tif
    fs::path thumb;
};

inline const Tagged& tagged() {
    static TempDir holder("quarlo-tagged-");
    static Tagged t = [] {
        Tagged r;
        r.dir = holder.path;
        auto d = r.dir;
        write_ppm(d / "src.ppm", 64, 48);
        sh("cjpeg -quality 90 " + quote((d / "src.ppm").string()) + " > " +
           quote((d / "a.jpg").string()));
        sh("convert " + quote((d / "src.ppm").string()) + " " + quote((d / "a.png").string()));
        sh("cwebp -quiet " + quote((d / "a.png").string()) + " -o " +
           quote((d / "a.webp").string()));
        sh("heif-enc " + quote((d / "a.png").string()) + " -o " + quote((d / "a.heic").string()));
        sh("avifenc " + quote((d / "a.png").string()) + " " + quote((d / "a.avif").string()));
        sh("convert " + quote((d / "src.ppm").string()) + " -compress none " +
           quote((d / "t0.tif").string()));
        sh("tiffcp -c none " + quote((d / "t0.tif").string()) + " " +
           quote((d / "a.tif").string()));
        r.thumb = d / "thumb.jpg";
        write_ppm(d / "th.ppm", 16, 12);
        sh("cjpeg " + quote((d / "th.ppm").string()) + " > " + quote(r.thumb.string()));
        std::ofstream args(d / "args.txt");
        for (std::string ext : {"jpg", "png", "webp", "heic", "avif", "tif"}) {
            r.files[ext] = d / ("a." + ext);
            args << "-overwrite_original\n-DateTimeOriginal=2023:07:14 18:02:11\n"
                    "-OffsetTimeOriginal=+02:00\n-GPSLatitude=48.5\n-GPSLatitudeRef=S\n"
                    "-GPSLongitude=2.25\n-GPSLongitudeRef=W\n-Orientation#=6\n-Make=TestCam\n"
                    "-Model=Model X\n-ExifImageWidth=64\n-ExifImageHeight=48\n"
                 << "-XMP-dc:Title=Title\n"
                 << (ext == "jpg" ? "-IPTC:Keywords=kw\n-Comment=note\n" : "")
                 << "-ThumbnailImage<=" << r.thumb.string() << "\n"
                 << r.files[ext].string() << "\n-execute\n";
        }
        args.close();
        sh(exiftool() + " -q -q -@ " + quote((d / "args.txt").string()));
        return r;
    }();
    return t;
}

// ExifTool's reading of a file (-n, one JSON object), group-qualified tag names.
inline nlohmann::json exiftool_json(const fs::path& p, const std::string& tags = "") {
    auto out =
        capture(exiftool() + " -n -j -G1 " + tags + " " + quote(p.string()) + " 2>/dev/null");
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_array() && !j.empty()) return j[0];
    return nlohmann::json::object();
}

// Wraps a TIFF block into the smallest JPEG the EXIF reader accepts.
inline Bytes jpeg_with_exif(const Bytes& tiff) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE1};
    std::size_t len = tiff.size() + 8;
    b.push_back(static_cast<std::uint8_t>(len >> 8));
    b.push_back(static_cast<std::uint8_t>(len));
    for (char c : std::string("Exif\0\0", 6))
        b.push_back(static_cast<std::uint8_t>(c));
    b.insert(b.end(), tiff.begin(), tiff.end());
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

inline void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A big-endian TIFF block with IFD0 (and Exif/GPS sub-directories) and, when `ifd1` is not
// empty, a thumbnail directory linked from IFD0; `tail` is appended after everything.
inline Bytes tiff_block(const exif_core::strip::Tiff& t,
                        std::vector<exif_core::strip::Entry> ifd1 = {}, const Bytes& tail = {}) {
    Bytes b = t.to_bytes();
    std::size_t n0 = t.ifd0.size() + (t.exif.empty() ? 0 : 1) + (t.gps.empty() ? 0 : 1);
    std::size_t next_at = 8 + 2 + 12 * n0;
    if (!ifd1.empty()) {
        put32be(b, next_at, static_cast<std::uint32_t>(b.size()));
        exif_core::strip::write_ifd(b, std::move(ifd1));
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A PNG chunk with a correct CRC.
inline Bytes png_chunk(std::string_view type, const Bytes& data) {
    Bytes b;
    auto put = [&](std::uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(data.size()));
    Bytes td(type.begin(), type.end());
    td.insert(td.end(), data.begin(), data.end());
    b.insert(b.end(), td.begin(), td.end());
    put(static_cast<std::uint32_t>(crc32(0, td.data(), static_cast<uInt>(td.size()))));
    return b;
}

}  // namespace fixtures
