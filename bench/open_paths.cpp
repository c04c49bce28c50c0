// Opening folders: the walk and the native reads to the browser records (collect_open_paths then
// read_parallel), against one `exiftool -j -n -r` over the same folder with the same fields.
// Folders of 1,000 and 5,000 files (QUARLO_BENCH_FILES=a,b,... to choose; QUARLO_BENCH_LARGE=1
// adds 20,000), JPEGs with EXIF dates, GPS and a thumbnail, one in ten a small video. Ours is the
// best of QUARLO_BENCH_ROUNDS rounds (default 3) on a warm cache; ExifTool runs once per folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/browse.hpp"
#include "common.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

extern char** environ;

namespace {

// Splits the list at commas and keeps the positive numbers. An empty or non-numeric piece parses
// as 0 and is dropped, so "100,,500" gives 100 and 500.
std::vector<std::size_t> folder_sizes() {
    std::vector<std::size_t> sizes;
    if (const char* v = std::getenv("QUARLO_BENCH_FILES"); v && *v) {
        std::string s = v;
        std::size_t pos = 0;
        // The last piece has no comma after it, so the end of the string stands in for one; pos
        // then becomes size + 1 and the loop ends.
        while (pos <= s.size()) {
            std::size_t comma = s.find(',', pos);
            if (comma == std::string::npos) comma = s.size();
            unsigned long long n = std::strtoull(s.substr(pos, comma - pos).c_str(), nullptr, 10);
            if (n > 0) sizes.push_back(static_cast<std::size_t>(n));
            pos = comma + 1;
        }
    }
    // The defaults also apply when the variable is set but holds no usable number.
    if (sizes.empty()) sizes = {1000, 5000};
    const char* large = std::getenv("QUARLO_BENCH_LARGE");
    // The large folder is added to a custom list as well as to the defaults.
    if (large && std::string(large) == "1") sizes.push_back(20000);
    // Ascending order matters for the memory column: the process peak never falls, so a large
    // folder run first would hide the peaks of the smaller ones.
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

using bench::ChildRun;
ChildRun run_program(const Args& argv) {
    return bench::run_child(argv);
}

// The kernel's high-water mark for this process, in kilobytes on Linux. Child processes are not
// part of RUSAGE_SELF, so ExifTool's memory stays out of it.
long self_maxrss_kb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Builds one tagged JPEG and one untagged one-second video with external programs, and returns
// false as soon as one of them fails. The paths are set before that, so they are only usable after
// a true result.
bool make_templates(const fs::path& dir, fs::path& jpeg, fs::path& video) {
    jpeg = dir / "template.jpg";
    video = dir / "template.mp4";
    const fs::path thumb = dir / "thumb.jpg";
    if (run_program({"convert", "-size", "320x240", "gradient:#336699-#cc9933", jpeg.string()})
            .status != 0)
        return false;
    if (run_program({"convert", "-size", "160x120", "xc:#336699", thumb.string()}).status != 0)
        return false;
    // One call tags the template; every copy then carries the same fields.
    if (run_program({QUARLO_EXIFTOOL, "-overwrite_original",
                     "-DateTimeOriginal=2024:05:17 10:20:30", "-CreateDate=2024:05:17 10:20:30",
                     "-OffsetTimeOriginal=+02:00", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                     "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-Make=BenchCam", "-Model=BC-1",
                     "-Orientation#=1", "-ThumbnailImage<=" + thumb.string(), jpeg.string()})
            .status != 0)
        return false;
    return run_program({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:duration=1",
                        "-pix_fmt", "yuv420p", video.string()})
               .status == 0;
}

}  // namespace

int main() {
    const auto sizes = folder_sizes();
    const std::size_t rounds = bench::env_size("QUARLO_BENCH_ROUNDS", 3);
    bench::TempDir dir("open");
    fs::path jpeg, video;
    if (!make_templates(dir.path, jpeg, video)) {
        std::fprintf(stderr, "could not make the template files (convert, exiftool, ffmpeg)\n");
        return 1;
    }

    std::printf(
        "open_paths: collect_open_paths + read_parallel vs exiftool -j -n -r; ours best of "
        "%zu rounds (warm cache), ExifTool once\n",
        rounds);
    std::printf("  %7s %10s %10s %9s %8s %11s %12s\n", "files", "ours s", "exiftool s", "ratio",
                "native", "our peak MB", "exif peak MB");
    int rc = 0;
    for (std::size_t n : sizes) {
        // A subfolder per size keeps the templates, which sit directly in dir.path, out of both
        // walks.
        const fs::path folder = dir.path / ("folder-" + std::to_string(n));
        fs::create_directories(folder);
        for (std::size_t i = 0; i < n; ++i) {
            // Indexes 9, 19, 29 and so on become videos, so a folder of n files holds exactly n /
            // 10 of them, rounded down.
            const bool is_video = i % 10 == 9;
            fs::copy_file(is_video ? video : jpeg,
                          folder / ("f" + std::to_string(i) + (is_video ? ".mp4" : ".jpg")));
        }

        // Larger than any real time, so the first round always replaces it.
        double best = 1e300;
        std::size_t records = 0, native = 0, dated = 0, located = 0, thumbs = 0;
        for (std::size_t r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            auto paths = quarlo::commands::collect_open_paths({folder.string()}, true);
            auto infos = quarlo::commands::read_parallel(paths);
            // The clock stops before the counting below, so only the walk and the reads are
            // measured.
            best = std::min(best, bench::seconds_since(t0));
            // The counts are overwritten each round and describe the last one, while the time is
            // the best of all rounds.
            records = infos.size();
            native = static_cast<std::size_t>(
                std::count_if(infos.begin(), infos.end(), [](const auto& q) { return q.native; }));
            located = static_cast<std::size_t>(std::count_if(
                infos.begin(), infos.end(), [](const auto& q) { return q.lat && q.lon; }));
            thumbs = static_cast<std::size_t>(std::count_if(
                infos.begin(), infos.end(), [](const auto& q) { return q.hasThumb; }));
            dated = static_cast<std::size_t>(std::count_if(
                infos.begin(), infos.end(), [](const auto& q) { return q.dateTaken.has_value(); }));
        }
        // Taken after the rounds, so it covers the reads for this folder and whatever earlier
        // folders had already pushed the peak to.
        const long ours_kb = self_maxrss_kb();

        auto t0 = Clock::now();
        // Runs after our rounds have read the same files, so ExifTool too finds them in the page
        // cache. Its time includes starting the process.
        ChildRun et =
            run_program({QUARLO_EXIFTOOL, "-j", "-n", "-r", "-DateTimeOriginal", "-CreateDate",
                         "-GPSLatitude", "-GPSLongitude", "-ImageWidth", "-ImageHeight", "-Make",
                         "-Model", "-Orientation", folder.string()});
        const double et_s = bench::seconds_since(t0);

        // The ratio is ExifTool's time over ours: 6 s against 0.1 s prints 60.0x.
        std::printf("  %7zu %10.3f %10.3f %8.1fx %8zu %11.1f %12.1f\n", n, best, et_s, et_s / best,
                    native, static_cast<double>(ours_kb) / 1024.0,
                    static_cast<double>(et.maxrss_kb) / 1024.0);
        // A record count that differs from the file count is the only result here that makes the
        // program exit with 1; the checks after it only print.
        if (records != n) {
            std::printf("    (%zu records for %zu files)\n", records, n);
            rc = 1;
        }
        // The videos get no date from make_templates, so only the JPEGs are expected to have one:
        // 900 of 1,000 files, or 14 of 15.
        if (dated < n - n / 10)
            std::printf("    (only %zu of %zu records have a date taken)\n", dated, n);
        if (located < n - n / 10 || thumbs < n - n / 10)
            std::printf("    (%zu records with GPS, %zu with a thumbnail, of %zu)\n", located,
                        thumbs, n);
        if (et.status != 0) std::printf("    (exiftool exit status %d)\n", et.status);

        // Each folder is removed before the next is made, which limits disk use and lets a size
        // appear twice in the list: copy_file throws when its target already exists.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::printf("  goal: ratio >= 30x; our peak is the whole process so far (it only grows)\n");
    return rc;
}
