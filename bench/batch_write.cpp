// Batch write: N small JPEGs (QUARLO_BENCH_FILES, default 200) given one tag through run_each,
// against a bare stay-open loop that sends the same arguments per file (our overhead), and against
// one ExifTool process over all files. Best of QUARLO_BENCH_ROUNDS rounds (default 3), files reset
// to the pristine copy before every run.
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
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/write.hpp"
#include "common.hpp"
#include "exif_core/exiftool.hpp"
#include "state/fair_mutex.hpp"

using namespace quarlo::commands;

using namespace bench;

namespace {}  // namespace

int main() {
    const std::size_t n = env_size("QUARLO_BENCH_FILES", 200);
    const std::size_t rounds = env_size("QUARLO_BENCH_ROUNDS", 3);
    TempDir dir("write");

    const fs::path pristine = dir.path / "pristine.jpg";
    // A non-zero status covers both a failing convert and one that could not be started, since
    // run_program returns -1 for the latter.
    if (run_program({"convert", "-size", "64x64", "xc:gray", pristine.string()}) != 0) {
        std::fprintf(stderr, "convert failed\n");
        return 1;
    }
    const fs::path files_dir = dir.path / "files";
    fs::create_directories(files_dir);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i)
        paths.push_back((files_dir / ("img" + std::to_string(i) + ".jpg")).string());
    // Every way writes to the same paths, so without this copy a later run would edit files that
    // already carry the tag.
    auto reset = [&] {
        for (const auto& p : paths)
            fs::copy_file(pristine, p, fs::copy_options::overwrite_existing);
    };

    const Args edit = {"-EXIF:Artist=bench"};
    const exif_core::WriteOptions opts;
    // The arguments of default write options, added by hand in the warm-up, the bare loop and the
    // single process. run_each receives the options themselves instead.
    const Args overwrite = opts.args();

    Engine engine;
    // Started and warmed before any timing: both stay-open runs pay for a running process only.
    {
        reset();
        // Same argument order as the bare loop: the edit, the write options, then the file.
        Args warm = edit;
        warm.insert(warm.end(), overwrite.begin(), overwrite.end());
        warm.push_back(paths[0]);
        auto o = engine.run(warm);
        if (!o.output) {
            std::fprintf(stderr, "ExifTool failed to start: %s\n", o.error.c_str());
            return 1;
        }
    }

    std::vector<Job> jobs;
    for (const auto& p : paths)
        jobs.push_back({p, edit});
    std::atomic<bool> cancel{false};
    std::size_t progress_events = 0;
    // Requests go through engine.run, cancel stays false for the whole program, and the progress
    // callback only counts, so no printing falls inside the timed part.
    WriteContext ctx{[&](const Args& a) { return engine.run(a); }, cancel,
                     [&](const Progress&) { ++progress_events; }};

    // Starts above any real time, so the first round always replaces it.
    double best_each = 1e300, best_bare = 1e300, best_one = 1e300;
    std::size_t each_failed = 0, bare_failed = 0;
    int one_rc = 0;
    auto time_each = [&] {
        auto t0 = Clock::now();
        auto results = run_each(ctx, jobs, opts);
        best_each = std::min(best_each, seconds_since(t0));
        // Failures add up over all rounds, not just the fastest one: a single failed file in any
        // round makes the program exit with 1.
        each_failed += static_cast<std::size_t>(
            std::count_if(results.begin(), results.end(), [](const auto& x) { return !x.ok; }));
    };
    auto time_bare = [&] {
        auto t0 = Clock::now();
        for (const auto& p : paths) {
            Args a = edit;
            a.insert(a.end(), overwrite.begin(), overwrite.end());
            a.push_back(p);
            // Calls the running process directly, past engine.run, so the difference to run_each
            // is the cost of the layers between. It relies on the warm-up having started that
            // process.
            auto o = engine.process()->run(a);
            if (!o) ++bare_failed;
        }
        best_bare = std::min(best_bare, seconds_since(t0));
    };
    // The argument list is built before the clock starts, but the start of the process itself is
    // part of the measured time.
    auto time_one = [&] {
        Args one = {QUARLO_EXIFTOOL};
        one.insert(one.end(), overwrite.begin(), overwrite.end());
        one.insert(one.end(), edit.begin(), edit.end());
        one.insert(one.end(), paths.begin(), paths.end());
        auto t0 = Clock::now();
        // The statuses are ORed, so a non-zero one from an early round is still reported at the
        // end. It marks the printed line but does not change this program's exit status.
        one_rc |= run_program(one);
        best_one = std::min(best_one, seconds_since(t0));
    };
    // The order turns every round so that no way of writing always runs first after a reset.
    const std::vector<std::function<void()>> ways = {time_each, time_bare, time_one};
    for (std::size_t r = 0; r < rounds; ++r) {
        // With three ways, round 0 runs each, bare, one; round 1 runs bare, one, each; round 2
        // runs one, each, bare.
        for (std::size_t k = 0; k < ways.size(); ++k) {
            // Done outside the timed functions, so copying the files is not measured.
            reset();
            ways[(r + k) % ways.size()]();
        }
    }
    engine.stop();

    std::printf("batch_write: %zu JPEGs (64x64), best of %zu rounds\n", n, rounds);
    // Seconds become milliseconds per file: 0.5 s for 200 files prints as 2.50 ms/file.
    std::printf("  run_each                 %8.3f s  %7.2f ms/file%s\n", best_each,
                1e3 * best_each / static_cast<double>(n),
                each_failed ? "  (some files failed)" : "");
    std::printf("  bare stay-open loop      %8.3f s  %7.2f ms/file%s\n", best_bare,
                1e3 * best_bare / static_cast<double>(n),
                bare_failed ? "  (some files failed)" : "");
    std::printf("  one exiftool process    %8.3f s  %7.2f ms/file%s\n", best_one,
                1e3 * best_one / static_cast<double>(n), one_rc ? "  (exit status non-zero)" : "");
    // The goal is only printed; missing it does not affect the exit status.
    std::printf("  run_each / bare loop     %8.3fx  (goal <= 1.10x)\n", best_each / best_bare);
    std::printf("  run_each / one process   %8.3fx\n", best_each / best_one);
    return (each_failed || bare_failed) ? 1 : 0;
}
