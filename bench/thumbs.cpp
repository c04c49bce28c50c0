// Thumbnail throughput and cache latency.
//
// Cold: 24-megapixel JPEGs rendered through the cache (empty memory and disk) by the media pool
// with 2, 4 and 6 workers, against one vipsthumbnail process over the same files in the same run.
// Hits: disk-hit and memory-hit latency. Memory: peak resident size after 2,000 thumbnails.
//
// QUARLO_BENCH_FILES sets the number of files (default 200).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/media_pool.hpp"
#include "media/picture.hpp"
#include "media/render.hpp"
#include "media/thumbs.hpp"

namespace fs = std::filesystem;
using namespace quarlo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

thumbs::Bytes make_photo(std::uint32_t seed) {
    // Smooth gradients with fine noise: compresses like a photo, not like a flat test card.
    thumbs::Picture p{6000, 4000, 3, {}};
    p.pixels.resize(std::size_t{p.width} * p.height * 3);
    std::mt19937 rng(seed);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            auto n = static_cast<int>(rng() & 15);
            p.pixels[i++] = static_cast<std::uint8_t>((x * 255 / p.width + n + seed * 40) & 255);
            p.pixels[i++] = static_cast<std::uint8_t>((y * 255 / p.height + n) & 255);
            p.pixels[i++] = static_cast<std::uint8_t>(((x + y) * 127 / p.height + n) & 255);
        }
    }
    return *thumbs::encode(p);
}

void write(const fs::path& path, const thumbs::Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

double run_pool(const std::vector<fs::path>& files, std::size_t workers,
                const fs::path& cache_dir) {
    fs::remove_all(cache_dir);
    fs::create_directories(cache_dir);
    thumbs::ThumbCache cache(thumbs::kDiskLimit, [](std::function<void()> job) { job(); });
    cache.set_disk(cache_dir);
    thumbs::Renderer renderer;
    media_pool::Pool pool(workers);
    std::latch done(static_cast<std::ptrdiff_t>(files.size()));
    std::atomic<int> failed{0};
    auto start = Clock::now();
    for (const auto& f : files) {
        pool.submit([&, f] {
            if (!cache.get_or_make(f, renderer)) ++failed;
            done.count_down();
        });
    }
    done.wait();
    double s = seconds_since(start);
    if (failed) std::printf("  (%d failed)\n", failed.load());
    return s;
}

}  // namespace

int main() {
    std::size_t count = 200;
    if (const char* n = std::getenv("QUARLO_BENCH_FILES")) count = std::strtoul(n, nullptr, 10);
    fs::path root = fs::temp_directory_path() / "quarlo-bench-thumbs";
    fs::create_directories(root / "src");

    std::printf("thumbnails: %zu 24-megapixel JPEGs\n", count);
    std::vector<thumbs::Bytes> originals;
    for (std::uint32_t s = 0; s < 4; ++s)
        originals.push_back(make_photo(s));
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < count; ++i) {
        auto p = root / "src" / ("img" + std::to_string(i) + ".jpg");
        if (!fs::exists(p)) write(p, originals[i % originals.size()]);
        files.push_back(p);
    }

    // The system tool, one process over all files, writing next to a scratch folder.
    fs::remove_all(root / "vips");
    fs::create_directories(root / "vips");
    std::string cmd = "/usr/bin/vipsthumbnail --size '448x448>' -o '" + (root / "vips").string() +
                      "/%s.jpg[Q=82]'";
    for (const auto& f : files)
        cmd += " '" + f.string() + "'";
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double vips = seconds_since(start);
    std::printf("  vipsthumbnail (one process): %.1f thumbnails/s%s\n", double(count) / vips,
                rc ? " (failed)" : "");

    for (std::size_t workers : {2u, 4u, 6u}) {
        double s = run_pool(files, workers, root / "cache");
        double rate = double(count) / s;
        std::printf("  media pool, %zu workers: %.1f thumbnails/s (%.2fx vipsthumbnail)\n", workers,
                    rate, rate / (double(count) / vips));
    }

    // Hits, on the disk folder left by the last cold run.
    {
        thumbs::ThumbCache cache(thumbs::kDiskLimit, [](std::function<void()> job) { job(); });
        cache.set_disk(root / "cache");
        thumbs::Renderer renderer;
        start = Clock::now();
        for (const auto& f : files)
            cache.get_or_make(f, renderer);
        double disk = seconds_since(start) / double(count);
        start = Clock::now();
        constexpr int kRounds = 20;
        for (int r = 0; r < kRounds; ++r)
            for (const auto& f : files)
                cache.get_or_make(f, renderer);
        double mem = seconds_since(start) / double(count * kRounds);
        std::printf("  disk hit: %.3f ms (goal < 1 ms); memory hit: %.4f ms (goal < 0.1 ms)\n",
                    disk * 1e3, mem * 1e3);
    }

    // Peak memory: 2,000 distinct thumbnails through the memory map (no disk folder). The peak is
    // reset first, so the generation of the test files above does not count.
    {
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        fs::create_directories(root / "links");
        std::vector<fs::path> many;
        for (std::size_t i = 0; i < 2000; ++i) {
            auto p = root / "links" / ("l" + std::to_string(i) + ".jpg");
            if (!fs::exists(p)) fs::create_symlink(files[i % files.size()], p);
            many.push_back(p);
        }
        thumbs::ThumbCache cache(thumbs::kDiskLimit, [](std::function<void()> job) { job(); });
        thumbs::Renderer renderer;
        media_pool::Pool pool(media_pool::worker_count(std::thread::hardware_concurrency()));
        std::latch done(static_cast<std::ptrdiff_t>(many.size()));
        for (const auto& f : many) {
            pool.submit([&, f] {
                cache.get_or_make(f, renderer);
                done.count_down();
            });
        }
        done.wait();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("  peak resident memory after 2000 thumbnails: %.1f MiB\n",
                    double(ru.ru_maxrss) / 1024.0);
    }
    fs::remove_all(root / "vips");
    fs::remove_all(root / "cache");
    return 0;
}
