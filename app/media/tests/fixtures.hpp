#pragma once
// Test files made by real encoders, once per machine: ctest runs every test in its own process,
// so fixtures live in a shared folder and each one is made under a file lock by the first test
// that asks for it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support.hpp"

namespace quarlo::testing {

inline std::filesystem::path fixture_dir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("quarlo-media-fixtures-" + std::to_string(::getuid()) + "-v3");
    std::filesystem::create_directories(dir);
    return dir;
}

inline int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

inline std::string quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The fixture `name`, made by `recipe` (a shell command writing to $OUT) when missing.
inline std::filesystem::path fixture(const std::string& name, const std::string& recipe) {
    auto dir = fixture_dir();
    auto path = dir / name;
    if (std::filesystem::exists(path)) return path;
    int lock = ::open((dir / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    if (!std::filesystem::exists(path)) {
        auto tmp = dir / (".tmp-" + std::to_string(::getpid()) + "-" + name);
        std::string cmd =
            "cd " + quote(dir) + " && OUT=" + quote(tmp) + " && ( " + recipe + " ) >/dev/null 2>&1";
        int rc = sh(cmd);
        if (rc != 0 || !std::filesystem::exists(tmp)) {
            ::flock(lock, LOCK_UN);
            ::close(lock);
            throw std::runtime_error("fixture " + name + " failed: " + recipe);
        }
        std::filesystem::rename(tmp, path);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return path;
}

inline std::vector<std::uint8_t> slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline void spit(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void put_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void png_chunk(std::vector<std::uint8_t>& b, const char* type,
                      std::vector<std::uint8_t> data) {
    put_be32(b, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put_be32(b, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A complete, tiny PNG whose header declares w x h RGBA pixels; its image data is a few zero
// bytes, so it is cut short however large it claims to be.
inline std::vector<std::uint8_t> tiny_png(std::uint32_t w, std::uint32_t h, bool interlaced) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    png_chunk(b, "IHDR", ihdr);
    std::vector<std::uint8_t> raw(16, 0), packed(64);
    uLongf n = packed.size();
    compress(packed.data(), &n, raw.data(), raw.size());
    packed.resize(n);
    png_chunk(b, "IDAT", packed);
    png_chunk(b, "IEND", {});
    return b;
}

// A fresh folder for one test, removed at the end.
struct TempDir : fixtures::TempDir {
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace quarlo::testing
