// Quick read throughput: files per second over 2,000 tagged files of mixed formats, on 1 and 8
// threads, against one ExifTool process reading the same fields of the same files (-fast2), warm
// cache, same run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exif_core/quick.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a shell command with its output discarded and returns the raw status of std::system, 0 for
// success. A failure prints the command, since its own messages are lost.
int sh(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return rc;
}

// Writes a binary PPM: a text header, then three bytes per pixel, row by row. The casts keep the
// low eight bits, so x = 100 gives a red of 300, stored as 44.
void write_ppm(const fs::path& p, int w, int h) {
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.put(static_cast<char>(x * 3))
                .put(static_cast<char>(y * 2))
                .put(static_cast<char>(x ^ y));
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Best of a few rounds: the first warms the page cache and the allocator.
double time_quick(const std::vector<fs::path>& files, unsigned threads, std::size_t& native) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Both counters are made anew for each round; a leftover index would leave the next round
        // nothing to read.
        std::atomic<std::size_t> next{0}, count{0};
        auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                std::size_t mine = 0;
                // The atomic increment hands each index to exactly one thread. Each thread stops
                // at its first index past the end, so next finishes at files.size() plus the
                // number of threads.
                for (std::size_t k; (k = next++) < files.size();)
                    if (exif_core::quick::read(files[k]).native) ++mine;
                // Each thread adds its tally once at the end, which keeps the threads from
                // contending for the counter on every file.
                count += mine;
            });
        // The joins must come before the clock is read and before count is used. They also keep
        // the counters alive while threads still refer to them. Thread start-up is part of the
        // measured time.
        for (auto& t : pool)
            t.join();
        best = std::min(best, seconds_since(t0));
        native = count;
    }
    return best;
}

}  // namespace

int main() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quarlo-bench-quick-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    fs::path src = dir / "src", files_dir = dir / "files";
    fs::create_directories(src);
    fs::create_directories(files_dir);
    write_ppm(src / "s.ppm", 320, 240);
    write_ppm(src / "t.ppm", 32, 24);
    auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
    // The order counts: a.png must exist before the WebP, HEIC and AVIF files are made from it.
    // The first failing command skips the rest.
    bool ok = sh("cjpeg -quality 85 -outfile " + q(src / "a.jpg") + " " + q(src / "s.ppm")) == 0 &&
              sh("cjpeg -outfile " + q(src / "thumb.jpg") + " " + q(src / "t.ppm")) == 0 &&
              sh("convert " + q(src / "s.ppm") + " " + q(src / "a.png")) == 0 &&
              sh("cwebp -quiet " + q(src / "a.png") + " -o " + q(src / "a.webp")) == 0 &&
              sh("heif-enc " + q(src / "a.png") + " -o " + q(src / "a.heic")) == 0 &&
              sh("avifenc " + q(src / "a.png") + " " + q(src / "a.avif")) == 0 &&
              sh("convert " + q(src / "s.ppm") + " -compress none " + q(src / "a.tif")) == 0;
    const std::vector<std::string> exts = {"jpg", "png", "webp", "heic", "avif", "tif"};
    // The single quotes keep the space in the date within one argument and stop the shell from
    // taking the < of ThumbnailImage<= as a redirection.
    std::string tag =
        std::string(QUARLO_EXIFTOOL) +
        " -q -q -overwrite_original '-DateTimeOriginal=2023:07:14 18:02:11' "
        "-OffsetTimeOriginal=+02:00"
        " -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=E -Orientation#=6"
        " -Make=BenchCam -Model=B1 '-ThumbnailImage<=" +
        (src / "thumb.jpg").string() + "'";
    // All six samples are tagged by one ExifTool call, so they carry the same fields.
    for (const auto& e : exts)
        tag += " " + q(src / ("a." + e));
    ok = ok && sh(tag) == 0;
    if (!ok) {
        std::fprintf(stderr, "bench_quick: could not make the sample files\n");
        return 1;
    }
    std::vector<fs::path> files;
    for (int i = 0; i < 2000; ++i) {
        // The formats take turns: file 7 is f0007.png. 2,000 files over six formats give 334 each
        // of JPEG and PNG and 333 of each other format.
        const auto& e = exts[static_cast<std::size_t>(i) % exts.size()];
        char name[64];
        std::snprintf(name, sizeof name, "f%04d.%s", i, e.c_str());
        fs::copy_file(src / ("a." + e), files_dir / name);
        files.push_back(files_dir / name);
    }

    std::size_t native1 = 0, native8 = 0;
    double t1 = time_quick(files, 1, native1);
    double t8 = time_quick(files, 8, native8);

    // ExifTool: the same fields, one process over the same files, output discarded.
    std::string et =
        std::string(QUARLO_EXIFTOOL) +
        " -fast2 -j -n -FileSize -FileModifyDate -DateTimeOriginal -CreateDate -ModifyDate"
        " -OffsetTimeOriginal -OffsetTime -GPSLatitude -GPSLongitude -Orientation -ExifImageWidth"
        " -ExifImageHeight -ImageWidth -ImageHeight -Make -Model -ThumbnailImage " +
        q(files_dir);
    sh(et);  // warm
    auto t0 = Clock::now();
    int rc = sh(et);
    // This covers the shell and ExifTool's start-up as well as the reads, spread over 2,000 files
    // in the per-file figure.
    double te = seconds_since(t0);

    const double n = static_cast<double>(files.size());
    std::printf("quick read, %zu files (jpg png webp heic avif tif), warm cache\n", files.size());
    // For example, 2,000 files in 0.04 s print as 50,000 files/s and 20 us/file.
    std::printf("  quick::read 1 thread : %10.0f files/s  (%.2f us/file, %zu native)\n", n / t1,
                t1 / n * 1e6, native1);
    std::printf("  quick::read 8 threads: %10.0f files/s  (%.2f us/file, %zu native)\n", n / t8,
                t8 / n * 1e6, native8);
    std::printf("  exiftool -fast2 -j -n: %10.0f files/s  (%.1f us/file)%s\n", n / te, te / n * 1e6,
                rc == 0 ? "" : "  [exiftool failed]");
    // Times each format by itself on one thread, because the mixed figure hides which formats are
    // slow. The files of a format are copies of one sample, so the size of the first holds for
    // all.
    for (const auto& e : exts) {
        std::vector<fs::path> only;
        for (const auto& f : files)
            if (f.extension() == "." + e) only.push_back(f);
        std::size_t native = 0;
        double t = time_quick(only, 1, native);
        std::printf("    %-4s 1 thread: %8.2f us/file (%zu bytes each)\n", e.c_str(),
                    t / static_cast<double>(only.size()) * 1e6, fs::file_size(only.front()));
    }
    std::printf("  ratio 1 thread : %.0fx  (goal: at least 100x)\n", te / t1);
    std::printf("  ratio 8 threads: %.0fx\n", te / t8);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
