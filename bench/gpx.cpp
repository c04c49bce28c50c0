// Track parsing throughput on a 5 MB and a 50 MB GPX file (linear time: the two rates agree), and
// on 5 MB of unclosed elements, the input that would make a rescanning parser quadratic.
#include <chrono>
#include <cstdio>
#include <string>

#include "exif_core/gpx.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Adds whole points until the size is reached, so the text exceeds it by less than one point plus
// the closing tags.
std::string make_gpx(std::size_t bytes) {
    std::string s = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
    char buf[256];
    for (long i = 0; s.size() < bytes; ++i) {
        // Point 3661 gets latitude 48.036610, height 561.0 and time 01:01:01. The clock starts
        // over after 86400 points, on the same date.
        std::snprintf(buf, sizeof buf,
                      "  <trkpt lat=\"%.6f\" lon=\"%.6f\"><ele>%.1f</ele>"
                      "<time>2024-05-01T%02ld:%02ld:%02ldZ</time></trkpt>\n",
                      48.0 + static_cast<double>(i % 10000) * 1e-5,
                      11.0 + static_cast<double>(i % 7000) * 1e-5,
                      500.0 + static_cast<double>(i % 300), (i / 3600) % 24, (i / 60) % 60, i % 60);
        s += buf;
    }
    return s + "</trkseg></trk></gpx>\n";
}

// No trkpt is ever closed, so a parser that searches ahead for each closing tag would read to the
// end of the text every time.
std::string make_unclosed(std::size_t bytes) {
    std::string s = "<gpx>";
    while (s.size() < bytes)
        s += "<trkpt lat=\"1\" lon=\"2\"><time>2024-01-01T00:00:00Z</time>";
    return s;
}

// Returns megabytes of 1,000,000 bytes per second. The text is built by the caller, so only
// parsing is timed.
double rate(const std::string& text, std::size_t& points) {
    auto t0 = Clock::now();
    points = exif_core::gpx::parse(text).size();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(text.size()) / 1e6 / s;
}

}  // namespace

int main() {
    std::size_t n5 = 0, n50 = 0, nbad = 0;
    std::string small = make_gpx(5'000'000);
    double r5 = rate(small, n5);
    std::string large = make_gpx(50'000'000);
    double r50 = rate(large, n50);
    std::string bad = make_unclosed(5'000'000);
    double rbad = rate(bad, nbad);
    // For linear parsing the ratio is near 1; with quadratic time, ten times the input would bring
    // it near 10.
    std::printf(
        "gpx: 5 MB %.1f MB/s (%zu points); 50 MB %.1f MB/s (%zu points); ratio %.2f "
        "(goal within 2x)\n",
        r5, n5, r50, n50, r5 / r50);
    std::printf("gpx: 5 MB of unclosed elements %.1f MB/s (%zu points)\n", rbad, nbad);
    return 0;
}
