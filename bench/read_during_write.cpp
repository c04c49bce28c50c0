// read_metadata latency while a batch is being written: one thread runs run_each over N small
// JPEGs (QUARLO_BENCH_FILES, default 500) while another reads one other file every few
// milliseconds, both through one engine behind the application's FIFO engine lock. Prints the
// read latencies against one file's write time (the batch alone, divided by N).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/read.hpp"
#include "commands/write.hpp"
#include "common.hpp"
#include "exif_core/exiftool.hpp"
#include "state/fair_mutex.hpp"

using namespace quarlo::commands;

using namespace bench;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

}  // namespace

int main() {
    const std::size_t n = env_size("QUARLO_BENCH_FILES", 500);
    const auto gap = std::chrono::milliseconds(env_size("QUARLO_BENCH_READ_GAP_MS", 5));
    TempDir dir("readwrite");

    const fs::path pristine = dir.path / "pristine.jpg";
    if (run_program({"convert", "-size", "64x64", "xc:gray", pristine.string()}) != 0) {
        std::fprintf(stderr, "convert failed\n");
        return 1;
    }
    const fs::path target = dir.path / "read-me.jpg";
    fs::copy_file(pristine, target);
    if (run_program({QUARLO_EXIFTOOL, "-overwrite_original", "-EXIF:Artist=reader",
                     "-EXIF:DateTimeOriginal=2024:05:17 10:20:30", target.string()}) != 0) {
        std::fprintf(stderr, "could not tag the file to read\n");
        return 1;
    }
    const fs::path files_dir = dir.path / "files";
    fs::create_directories(files_dir);
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < n; ++i)
        jobs.push_back(
            {(files_dir / ("img" + std::to_string(i) + ".jpg")).string(), {"-EXIF:Artist=bench"}});
    auto reset = [&] {
        for (const auto& j : jobs)
            fs::copy_file(pristine, j.path, fs::copy_options::overwrite_existing);
    };

    Engine engine;
    EngineRun run = [&](const Args& a) { return engine.run(a); };
    std::atomic<bool> cancel{false};
    WriteContext ctx{run, cancel, nullptr};
    const exif_core::WriteOptions opts;

    // Reads alone, which also starts and warms the engine.
    std::vector<double> alone;
    std::size_t read_failed = 0;
    for (int i = 0; i < 50; ++i) {
        auto t0 = Clock::now();
        auto r = read_metadata(run, target.string(), false);
        alone.push_back(seconds_since(t0));
        if (!r) ++read_failed;
    }

    // The batch alone gives one file's write time.
    reset();
    auto t0 = Clock::now();
    auto results = run_each(ctx, jobs, opts);
    const double batch_alone = seconds_since(t0);
    const double one_write = batch_alone / static_cast<double>(n);

    // The batch with a reader beside it.
    reset();
    std::atomic<bool> writing{true};
    std::vector<double> during;
    std::thread reader([&] {
        while (writing.load()) {
            auto r0 = Clock::now();
            auto r = read_metadata(run, target.string(), false);
            if (!writing.load()) break;  // a read that outlived the batch measures nothing here
            during.push_back(seconds_since(r0));
            if (!r) ++read_failed;
            std::this_thread::sleep_for(gap);
        }
    });
    t0 = Clock::now();
    auto results2 = run_each(ctx, jobs, opts);
    const double batch_with_reads = seconds_since(t0);
    writing = false;
    reader.join();
    engine.stop();

    std::size_t write_failed = 0;
    for (const auto* rs : {&results, &results2})
        write_failed += static_cast<std::size_t>(
            std::count_if(rs->begin(), rs->end(), [](const auto& x) { return !x.ok; }));

    auto ms = [](double s) { return s * 1e3; };
    std::printf("read_during_write: %zu JPEGs written by run_each, one reader every %lld ms\n", n,
                static_cast<long long>(gap.count()));
    std::printf("  one file's write (batch alone / N)  %8.2f ms  (batch %.3f s)\n", ms(one_write),
                batch_alone);
    std::printf("  batch with the reader beside it     %8.3f s\n", batch_with_reads);
    std::printf("  read_metadata alone    p50 %7.2f ms  p95 %7.2f ms  (%zu reads)\n",
                ms(percentile(alone, 0.5)), ms(percentile(alone, 0.95)), alone.size());
    std::printf("  read_metadata in batch p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms  (%zu reads)\n",
                ms(percentile(during, 0.5)), ms(percentile(during, 0.95)),
                ms(percentile(during, 1.0)), during.size());
    std::printf("  p95 in batch / one write            %8.2fx  (goal < 2x)\n",
                percentile(during, 0.95) / one_write);
    // A read has to wait for at most the write ahead of it; this shows that wait apart from the
    // read's own cost, which can exceed a small file's write.
    std::printf("  p95 in batch / (one write + read p50) %6.2fx\n",
                percentile(during, 0.95) / (one_write + percentile(alone, 0.5)));
    if (read_failed || write_failed)
        std::printf("  (%zu reads and %zu writes failed)\n", read_failed, write_failed);
    return (read_failed || write_failed) ? 1 : 0;
}
