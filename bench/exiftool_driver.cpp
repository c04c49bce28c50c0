// Driver overhead: 1,000 small sequential reads through ExifTool::run against a bare stay-open
// loop (one pipe pair, no stderr reader, no escaping) sending the same arguments. Prints both
// times and their ratio; the driver should cost at most a few percent.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif_core/exiftool.hpp"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Timed requests for each of the three ways, split evenly over the rounds in main.
constexpr int kRequests = 1000;
constexpr int kWarmup = 20;

std::vector<std::string> request_args(const fs::path& jpg) {
    return {"-j",        "-n",          "-api",         "QuickTimeUTC=1",
            "-FileName", "-ImageWidth", "-ImageHeight", jpg.string()};
}

// The baseline: one ExifTool process in stay-open mode, driven by plain blocking pipe calls. Call
// start() once, then run() for one request at a time, then stop(), which waits for the process to
// end.
class BareLoop {
  public:
    // With `echo`, the loop asks for the same stderr marker as the driver (and throws it away).
    explicit BareLoop(bool echo) : echo_(echo) {}

    bool start() {
        // in feeds the child's stdin and out carries its stdout. Close-on-exec keeps the original
        // descriptors out of every child started later; the copies made by dup2 lose that flag, so
        // the child still has its 0 and 1.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<const char*> argv = {
            QUARLO_EXIFTOOL, "-stay_open",         "True",          "-@",       "-",
            "-common_args",  "-charset",           "filename=utf8", "-charset", "iptc=utf8",
            "-api",          "largefilesupport=1", nullptr};
        // posix_spawn returns the error number itself and does not report through errno, hence the
        // test against 0 at the end.
        int err = ::posix_spawn(&pid_, QUARLO_EXIFTOOL, &fa, nullptr,
                                const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's own ends are kept. With the write end of out closed here, read()
        // returns 0 once the child is gone, and run() fails instead of waiting forever.
        to_ = in[1];
        from_ = out[0];
        return err == 0;
    }

    // Sends one argument per line and closes the request with a numbered -execute. ExifTool ends
    // its answer with the same number: the third call sends -execute3 and reads until the output
    // ends in {ready3} and a newline. The number keeps answers and requests matched.
    bool run(const std::vector<std::string>& args, std::string& out) {
        ++n_;
        std::string text;
        for (const auto& a : args)
            text += a + "\n";
        // -echo4 writes its text to stderr after processing. Here stderr is /dev/null, so ExifTool
        // has the extra work but nothing is read back.
        if (echo_) text += "-echo4\n{ready" + std::to_string(n_) + "}\n";
        text += "-execute" + std::to_string(n_) + "\n";
        // A short write counts as failure, because the rest of the request would never be sent.
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return false;
        std::string marker = "{ready" + std::to_string(n_) + "}\n";
        out.clear();
        char buf[65536];
        // A read can end in the middle of the marker, so the test looks at the end of everything
        // gathered so far, not at the latest piece.
        while (!(out.size() >= marker.size() &&
                 out.compare(out.size() - marker.size(), marker.size(), marker) == 0)) {
            ssize_t got = ::read(from_, buf, sizeof buf);
            // 0 means the process closed its output, a negative value is a read error; in both
            // cases the marker can no longer be expected.
            if (got <= 0) return false;
            out.append(buf, static_cast<std::size_t>(got));
        }
        out.resize(out.size() - marker.size());
        return true;
    }

    void stop() {
        (void)!::write(to_, "-stay_open\nFalse\n", 17);
        ::close(to_);
        ::close(from_);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
    unsigned n_ = 0;
    bool echo_;
};

// Takes a copy, because sorting must not reorder the caller's list. For an even count it returns
// the upper of the two middle values: with 20 ratios, index 10, the eleventh smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main() {
    fs::path dir = fs::temp_directory_path() / ("quarlo-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The inner block closes the stream, so the image is flushed to disk before cjpeg opens
        // it. The pixel data is 16 x 16 x 3 = 768 bytes, as the header announces.
        std::ofstream ppm(dir / "in.ppm", std::ios::binary);
        ppm << "P6\n16 16\n255\n" << std::string(16 * 16 * 3, '\x40');
    }
    fs::path jpg = dir / "small.jpg";
    // The command goes through a shell, so the single quotes keep paths with spaces in one piece.
    std::string cmd = "cjpeg -outfile '" + jpg.string() + "' '" + (dir / "in.ppm").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the fixture with cjpeg\n");
        return 1;
    }
    const auto args = request_args(jpg);

    auto et = exif_core::ExifTool::start(exif_core::Locator{QUARLO_EXIFTOOL, {}, "PATH"});
    if (!et) {
        std::fprintf(stderr, "%s\n", et.error().message().c_str());
        return 1;
    }
    BareLoop bare(false), framed(true);
    if (!bare.start() || !framed.start()) {
        std::fprintf(stderr, "cannot start the bare loop\n");
        return 1;
    }

    std::string out;
    for (int i = 0; i < kWarmup; ++i) {
        // Untimed requests to all three processes, so that start-up cost stays out of the first
        // round.
        if (!et->run(args).ok() || !bare.run(args, out) || !framed.run(args, out)) return 1;
    }
    // Short alternating rounds, so that load changes on the machine hit both sides alike.
    constexpr int kRounds = 20;
    double driver = 0, plain = 0, plain_framed = 0;
    std::vector<double> ratios, framed_ratios;
    for (int round = 0; round < kRounds; ++round) {
        auto t = Clock::now();
        // 1000 requests over 20 rounds make 50 per way and round; the division must leave no
        // remainder, or fewer requests would run than the report states.
        for (int i = 0; i < kRequests / kRounds; ++i)
            if (!et->run(args).ok()) return 1;
        double d = seconds_since(t);
        t = Clock::now();
        for (int i = 0; i < kRequests / kRounds; ++i)
            if (!bare.run(args, out)) return 1;
        double p = seconds_since(t);
        t = Clock::now();
        for (int i = 0; i < kRequests / kRounds; ++i)
            if (!framed.run(args, out)) return 1;
        double f = seconds_since(t);
        driver += d;
        plain += p;
        plain_framed += f;
        // Each ratio compares times taken in the same round: 0.052 s against 0.050 s gives 1.04.
        // The ratio of the totals, printed beside the median, gives slow rounds more weight.
        ratios.push_back(d / p);
        framed_ratios.push_back(d / f);
    }
    et->stop();
    bare.stop();
    framed.stop();
    fs::remove_all(dir);

    // The median of the rounds' ratios shrugs off rounds disturbed by other load.
    std::printf(
        "exiftool_driver: %d small reads: driver %.3f s, bare stay-open loop %.3f s, "
        "ratio %.3f, median round ratio %.3f (goal <= 1.05)\n",
        kRequests, driver, plain, driver / plain, median(ratios));
    // The framed loop requests the stderr marker too, so this ratio leaves out what ExifTool
    // spends on printing it.
    std::printf(
        "exiftool_driver: bare loop asking for the same stderr marker %.3f s, ratio %.3f, median "
        "round ratio %.3f\n",
        plain_framed, driver / plain_framed, median(framed_ratios));
    return 0;
}
