// Clean-copy speed: MB/s for one 20 MB JPEG and time per file for 500 small ones, against ExifTool
// writing a stripped copy (all metadata removed, orientation and colour profile put back) in the
// same run. Also checks that both copies carry byte-identical image data. The clean-copy command
// itself (file to file, through its own reading and writing) is measured against a plain `cp` of
// the same file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "commands/clean.hpp"
#include "exif_core/strip.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

int sh(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, cmd.c_str());
    return rc;
}

std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Sizes the buffer from the file system, then cuts it to what fread delivered, so a short read
// leaves no zero bytes at the end. A file that cannot be opened gives an empty result, but
// file_size throws first if the file does not exist.
Bytes read_file(const fs::path& p) {
    Bytes b(fs::file_size(p));
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return {};
    std::size_t n = std::fread(b.data(), 1, b.size(), f);
    std::fclose(f);
    b.resize(n);
    return b;
}

void write_file(const fs::path& p, const Bytes& b) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Random pixels compress badly, which is what makes the JPEG large. The fixed seed gives the same
// picture on every run, so results can be compared.
void write_noise_ppm(const fs::path& p, int w, int h) {
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    std::mt19937 rng(42);
    std::vector<char> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (auto& c : row)
            c = static_cast<char>(rng() & 0xFF);
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// A regular pattern for the small picture. Values wrap to a byte: x = 100 and y = 50 give a blue
// of 5000 >> 4 = 312, stored as 56.
void write_pattern_ppm(const fs::path& p, int w, int h) {
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.put(static_cast<char>(x))
                .put(static_cast<char>(y))
                .put(static_cast<char>((x * y) >> 4));
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// From the first start-of-scan marker to the end: the entropy-coded image data.
Bytes scan_data(const Bytes& b) {
    // Starts after the two-byte start-of-image marker. Testing i + 1 against the size, rather than
    // i against size - 1, avoids unsigned wrap-around on an empty buffer.
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
    // Without a marker the result is empty, and two empty results compare equal; main therefore
    // also checks that the source has scan data.
    return {};
}

// The native side of a clean copy as the command does it: read, clean, write.
bool clean_file(const fs::path& in, const fs::path& out) {
    auto r = exif_core::strip::clean(read_file(in));
    // When cleaning fails nothing is written, so no output file appears for that input.
    if (!r.ok()) return false;
    write_file(out, *r);
    return true;
}

// The spaces at both ends let the command and the file paths be joined on directly.
const std::string kTag =
    " -q -q -overwrite_original '-DateTimeOriginal=2023:07:14 18:02:11' -GPSLatitude=48.5 "
    "-GPSLatitudeRef=N"
    " -GPSLongitude=2.25 -GPSLongitudeRef=E -Orientation#=6 -Make=BenchCam -Model=B1 "
    "-XMP-dc:Title=Bench"
    " -IPTC:Keywords=bench -Comment=bench ";
// The order matters: -all= clears everything first, then -tagsfromfile @ copies the two named tags
// back from the source file. The other way round they would be deleted too.
const std::string kStrip = " -q -q -all= -tagsfromfile @ -Orientation -ICC_Profile ";

}  // namespace

int main() {
    char tmpl[] = "/tmp/quarlo-bench-strip-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const std::string et = QUARLO_EXIFTOOL;

    // One 20 MB JPEG.
    write_noise_ppm(dir / "big.ppm", 4800, 3600);
    write_pattern_ppm(dir / "small.ppm", 640, 480);
    if (sh("cjpeg -quality 95 -outfile " + q(dir / "big.jpg") + " " + q(dir / "big.ppm")) != 0 ||
        sh("cjpeg -quality 85 -outfile " + q(dir / "small.jpg") + " " + q(dir / "small.ppm")) !=
            0 ||
        sh(et + kTag + q(dir / "big.jpg") + " " + q(dir / "small.jpg")) != 0)
        return 1;
    // The raw picture takes about 52 MB (4800 x 3600 x 3 bytes) and is not needed once the JPEG
    // exists.
    fs::remove(dir / "big.ppm");
    const Bytes big = read_file(dir / "big.jpg");
    // Megabytes here are 10^6 bytes, and every MB/s figure below divides this by a time in
    // seconds.
    const double mb = static_cast<double>(big.size()) / 1e6;

    // Two times are kept: cleaning a buffer already in memory, and the whole trip from file to
    // file.
    double native_mem = 1e9, native_file = 1e9;
    for (int i = 0; i < 10; ++i) {
        auto t0 = Clock::now();
        auto r = exif_core::strip::clean(big);
        native_mem = std::min(native_mem, seconds_since(t0));
        // Checked after the clock has been read, so the test is not part of the time.
        if (!r.ok()) return 1;
        // Removing the previous 20 MB copy is no part of the copy being measured.
        fs::remove(dir / "big-native.jpg");
        t0 = Clock::now();
        clean_file(dir / "big.jpg", dir / "big-native.jpg");
        native_file = std::min(native_file, seconds_since(t0));
    }
    // The command's path: the file read, cleaned and written as a new file, against `cp`.
    double command = 1e9, plain_copy = 1e9;
    {
        // Declared before the context that is given it, so it outlives the context.
        std::atomic<bool> cancel{false};
        // The runner stands in for ExifTool and reports it as not found, so no ExifTool process
        // started through it can slip into the command's time.
        quarlo::commands::WriteContext ctx{
            [](const std::vector<std::string>&) {
                return quarlo::commands::RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
            },
            cancel, [](const quarlo::commands::Progress&) {}};
        const std::string src = (dir / "big.jpg").string();
        const fs::path out = dir / "out-command";
        for (int i = 0; i < 10; ++i) {
            std::error_code ec;
            // The output folder is emptied before the clock starts, so each round creates a new
            // file and never pays for removing the old one.
            fs::remove_all(out, ec);
            fs::create_directories(out);
            auto t0 = Clock::now();
            auto r = quarlo::commands::clean_copies(ctx, nullptr, {src},
                                                    quarlo::commands::CleanMode::All, out.string());
            command = std::min(command, seconds_since(t0));
            // One source must give exactly one successful result; otherwise the time would
            // describe a copy that was not made.
            if (!r || r.value().size() != 1 || !r.value()[0].ok) return 1;
            fs::remove(dir / "big-cp.jpg", ec);
            t0 = Clock::now();
            // cp is started through a shell, so its time includes launching both processes.
            sh("cp " + q(dir / "big.jpg") + " " + q(dir / "big-cp.jpg"));
            plain_copy = std::min(plain_copy, seconds_since(t0));
        }
    }
    double exiftool_big = 1e9;
    for (int i = 0; i < 3; ++i) {
        // ExifTool's -o does not overwrite an existing file, so the copy of the previous round has
        // to go first.
        fs::remove(dir / "big-et.jpg");
        auto t0 = Clock::now();
        sh(et + kStrip + "-o " + q(dir / "big-et.jpg") + " " + q(dir / "big.jpg"));
        exiftool_big = std::min(exiftool_big, seconds_since(t0));
    }
    // Compares the native copy with ExifTool's, from the first scan marker on. The last condition
    // keeps two empty results from counting as a match.
    bool same_big =
        scan_data(read_file(dir / "big-native.jpg")) == scan_data(read_file(dir / "big-et.jpg")) &&
        !scan_data(big).empty();

    // 500 small ones.
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out-native");
    std::vector<fs::path> small;
    for (int i = 0; i < 500; ++i) {
        auto p = dir / "in" / ("s" + std::to_string(i) + ".jpg");
        fs::copy_file(dir / "small.jpg", p);
        small.push_back(p);
    }
    // An untimed pass first, so the source files are in the page cache. The timed pass below then
    // overwrites the copies made here.
    for (const auto& p : small)
        clean_file(p, dir / "out-native" / p.filename());  // warm
    auto t0 = Clock::now();
    for (const auto& p : small)
        clean_file(p, dir / "out-native" / p.filename());
    double native_small = seconds_since(t0) / static_cast<double>(small.size());
    t0 = Clock::now();
    // The slash after the folder name makes ExifTool treat it as a directory, and one process
    // handles all 500 files. Its start-up cost is therefore divided by 500, which favours ExifTool
    // over one process per file.
    sh(et + kStrip + "-o " + q(dir / "out-et") + "/ " + q(dir / "in"));
    double exiftool_small = seconds_since(t0) / static_cast<double>(small.size());
    // Stays true only if every pair matches; after the first mismatch the && skips reading the
    // remaining files.
    bool same_small = true;
    for (const auto& p : small)
        same_small = same_small && scan_data(read_file(dir / "out-native" / p.filename())) ==
                                       scan_data(read_file(dir / "out-et" / p.filename()));

    std::printf("clean copies (JPEG)\n");
    std::printf("  %.1f MB JPEG, strip::clean in memory : %8.0f MB/s\n", mb, mb / native_mem);
    std::printf("  %.1f MB JPEG, read + clean + write   : %8.0f MB/s\n", mb, mb / native_file);
    std::printf("  %.1f MB JPEG, exiftool -all= -o      : %8.1f MB/s\n", mb, mb / exiftool_big);
    // Uses the file-to-file time, not the in-memory one, because ExifTool also reads and writes
    // files.
    std::printf("  ratio (file to file): %.0fx  (goal: at least 50x); image data identical: %s\n",
                exiftool_big / native_file, same_big ? "yes" : "NO");
    std::printf("  %.1f MB JPEG, clean copy command      : %8.0f MB/s\n", mb, mb / command);
    std::printf("  %.1f MB JPEG, plain cp                : %8.0f MB/s\n", mb, mb / plain_copy);
    // Here cp is on top, so higher is better for the command: 0.020 s for cp and 0.025 s for the
    // command give 0.80x.
    std::printf("  ratio (command to cp): %.2fx  (goal: at least 0.7x)\n", plain_copy / command);
    std::printf("  500 small JPEGs (%zu bytes), native : %8.1f us/file\n",
                fs::file_size(dir / "small.jpg"), native_small * 1e6);
    std::printf("  500 small JPEGs, one exiftool process: %8.1f us/file\n", exiftool_small * 1e6);
    std::printf("  ratio: %.0fx; image data identical: %s\n", exiftool_small / native_small,
                same_small ? "yes" : "NO");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
