// The Takeout sidecar scan over one export folder of N photos with N sidecars, under the names
// exports give them (full, "supplemental-metadata", shortened, numbered duplicates, edited copies
// without a sidecar of their own), against reading and parsing the same sidecars by their known
// names: the floor of the work. Folders of 1,000, 10,000 and 20,000 photos (QUARLO_BENCH_FILES is
// not read; QUARLO_BENCH_ROUNDS rounds, default 3, best kept, warm cache).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/takeout.hpp"
#include "common.hpp"

namespace fs = std::filesystem;

namespace {

struct Export {
    std::vector<std::string> photos;
    std::vector<std::string> sidecars;
};

// The names of one photo and its sidecar: the photo is `before` + index + `after`; the sidecar
// is the photo's name cut to `cut` bytes plus ".json", or else `sidecar_before` + index +
// `sidecar_after`.
struct Naming {
    const char* before;
    const char* after;
    const char* sidecar_before;
    const char* sidecar_after;
    std::size_t cut;
};
constexpr Naming kNamings[] = {
    {"IMG_", ".jpg", "IMG_", ".jpg.json", 0},
    {"IMG_", ".jpg", "IMG_", ".jpg.supplemental-metadata.json", 0},
    {"PXL_", ".jpg", "PXL_", ".jpg.supplemental-me.json", 0},
    {"IMG_", "(1).jpg", "IMG_", ".jpg.supplemental-metadata(1).json", 0},
    {"", " a very long name that an export shortens.jpg", "", "", 46},
    {"VID_", "-edited.mp4", "VID_", ".mp4.json", 0},
};

// One photo and its sidecar per index, cycling through the names exports use.
Export make_export(const fs::path& folder, std::size_t n) {
    fs::create_directories(folder);
    Export e;
    for (std::size_t i = 0; i < n; ++i) {
        const Naming& k = kNamings[i % std::size(kNamings)];
        std::string id = std::to_string(i);
        std::string photo = k.before + id + k.after;
        std::string sidecar =
            k.cut ? photo.substr(0, k.cut) + ".json" : k.sidecar_before + id + k.sidecar_after;
        std::ofstream(folder / photo) << "x";
        std::ofstream(folder / sidecar)
            << R"({"title":")" << photo << R"(","photoTakenTime":{"timestamp":")" << 1700000000 + i
            << R"("},"geoData":{"latitude":48.85,"longitude":2.29,"altitude":35.0},)"
            << R"("description":" A day out ","people":[{"name":"Ann"},{"name":"Bo"}]})";
        e.photos.push_back((folder / photo).string());
        e.sidecars.push_back((folder / sidecar).string());
    }
    return e;
}

std::size_t read_and_parse(const std::vector<std::string>& sidecars) {
    std::size_t ok = 0;
    for (const auto& s : sidecars) {
        std::ifstream in(s, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto doc = nlohmann::json::parse(text, nullptr, false);
        ok += doc.is_discarded() ? 0 : 1;
    }
    return ok;
}

}  // namespace

int main() {
    const std::size_t rounds = bench::env_size("QUARLO_BENCH_ROUNDS", 3);
    bench::TempDir dir("takeout");
    std::printf(
        "takeout: takeout_scan of N photos beside N sidecars vs reading and parsing the "
        "same sidecars by name; best of %zu rounds (warm cache)\n",
        rounds);
    std::printf("  %7s %10s %10s %8s %10s %9s\n", "photos", "scan s", "parse s", "ratio",
                "us/photo", "right");
    int rc = 0;
    for (std::size_t n : {std::size_t{1000}, std::size_t{10000}, std::size_t{20000}}) {
        Export e = make_export(dir.path / ("export-" + std::to_string(n)), n);
        double scan = 1e300, parse = 1e300;
        std::size_t found = 0;
        for (std::size_t r = 0; r < rounds; ++r) {
            auto t0 = bench::Clock::now();
            auto out = quarlo::commands::takeout_scan(e.photos);
            scan = std::min(scan, bench::seconds_since(t0));
            found = 0;
            for (std::size_t i = 0; i < out.size() && i < n; ++i)
                found += out[i]["json"] == e.sidecars[i] ? 1 : 0;
            t0 = bench::Clock::now();
            (void)read_and_parse(e.sidecars);
            parse = std::min(parse, bench::seconds_since(t0));
        }
        std::printf("  %7zu %10.3f %10.3f %7.2fx %10.1f %9zu\n", n, scan, parse, scan / parse,
                    scan * 1e6 / static_cast<double>(n), found);
        if (found != n) rc = 1;
    }
    if (rc) std::fprintf(stderr, "takeout: some photos were not paired with their own sidecar\n");
    return rc;
}
