#pragma once
// Test files made by real encoders, once per machine: ctest runs every test in its own process,
// so fixtures live in a shared folder and each one is made under a file lock by the first test
// that asks for it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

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

// A fresh folder for one test, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "quarlo-test-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace quarlo::testing
