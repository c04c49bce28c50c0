// Catalogue load (decompress and build) and one search per keystroke of typed queries.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "exif_core/tagdb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    namespace tagdb = exif_core::tagdb;
    // Nothing earlier in main touches the catalogue, so this time includes whatever db() does on
    // first use.
    auto t0 = Clock::now();
    const auto& db = tagdb::db();
    double first = ms_since(t0);

    constexpr int kLoads = 20;
    double inflate = 0, build = 0;
    std::size_t rows = 0;
    // Repeats the load in two separately timed steps, so a slow load can be traced to
    // decompressing or to building.
    for (int i = 0; i < kLoads; ++i) {
        auto t1 = Clock::now();
        std::string text = tagdb::embedded_text();
        inflate += ms_since(t1);
        auto t2 = Clock::now();
        // The built catalogue is a temporary, so its destruction is included in the build time.
        rows = tagdb::build(text).map.size();
        build += ms_since(t2);
    }
    std::printf("tagdb: %zu rows, %zu names\n", rows, db.names.size());
    std::printf(
        "tagdb: first load %.2f ms; per load %.2f ms (inflate %.2f + build %.2f; goal < 5)\n",
        first, (inflate + build) / kLoads, inflate / kLoads, build / kLoads);

    const std::vector<std::string> typed = {
        "GPSLatitude", "DateTimeOriginal", "colorspace", "Keywords", "x", "iso"};
    std::size_t searches = 0;
    double total = 0, worst = 0;
    for (int round = 0; round < 20; ++round) {
        for (const std::string& word : typed) {
            // Imitates typing: the empty query first, then one more letter each time. "iso" gives
            // 4 searches, and the six words give 55 per round, 1,100 in all.
            for (std::size_t n = 0; n <= word.size(); ++n) {
                auto t = Clock::now();
                auto r = tagdb::search(word.substr(0, n), db);
                double ms = ms_since(t);
                total += ms;
                worst = std::max(worst, ms);
                ++searches;
                // A search that returns more than 60 entries ends the benchmark with exit code 1;
                // the test runs after the clock has stopped.
                if (r.size() > 60) return 1;
            }
        }
    }
    std::printf("tagdb: search per keystroke %.3f ms mean, %.3f ms worst over %zu (goal < 0.5)\n",
                total / static_cast<double>(searches), worst, searches);
    return 0;
}
