/*
 * Turns opened files and folders into browser records in two passes. collect_open_paths expands
 * folders into a flat file list, and read_parallel reads files natively in chunks. To complete
 * records, fill_info_with sends one ExifTool request for the files ExifTool may read, and
 * merge_fill_output reads each answered file natively again and lays the tag values over that
 * record. The second pass can return fewer records than paths, so its results have to be matched
 * by path, not by position.
 */
#include "commands/browse.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <thread>

#include "commands/read.hpp"
#include "exif_core/dates.hpp"
#include "exif_core/json.hpp"
#include "exif_core/metadata.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;
using exif_core::QuickInfo;
using nlohmann::json;

std::atomic<std::int32_t> LOCAL_OFFSET{0};

namespace {

// A file whose read fails (memory running out) still gets its record, with only its name: every
// path keeps its place in the answer, and the page lets ExifTool fill the rest.
QuickInfo read_one(const std::string& path) {
    try {
        return exif_core::quick::read(path);
    } catch (const std::exception&) {
        QuickInfo q;
        q.path = exif_core::text::utf8_lossy(path);
        q.name = exif_core::text::utf8_lossy(fs::path(path).filename().native());
        q.kind = exif_core::quick::kind_of(path);
        return q;
    }
}

}  // namespace

std::vector<QuickInfo> read_parallel(const std::vector<std::string>& paths) {
    const std::size_t n = paths.size();
    if (n == 0) return {};
    std::size_t threads = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, and the chunk size below would
    // then divide by zero.
    if (threads == 0) threads = 4;
    threads = std::min<std::size_t>(threads, 8);
    // Rounded up so that no more than `threads` tasks are made: 10 paths on 8 threads give (10 +
    // 7) / 8 = 2 per chunk, so 5 tasks.
    const std::size_t chunk = std::max<std::size_t>(1, (n + threads - 1) / threads);

    std::vector<std::future<std::vector<QuickInfo>>> parts;
    for (std::size_t start = 0; start < n; start += chunk) {
        std::size_t end = std::min(n, start + chunk);
        // Without a thread to spare the chunk runs here, when its records are collected.
        parts.push_back(
            std::async(std::launch::async | std::launch::deferred, [&paths, start, end] {
                std::vector<QuickInfo> out;
                out.reserve(end - start);
                for (std::size_t i = start; i < end; ++i)
                    out.push_back(read_one(paths[i]));
                return out;
            }));
    }
    std::vector<QuickInfo> all;
    all.reserve(n);
    // Parts are collected by start index, not as they finish, which keeps the records in input
    // order. get() also rethrows whatever its chunk threw.
    for (auto& part : parts) {
        auto records = part.get();
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    return all;
}

std::vector<std::string> collect_open_paths(const std::vector<std::string>& paths, bool recursive) {
    std::vector<fs::path> found;
    for (const auto& p : paths) {
        struct stat st {};
        // stat follows symbolic links, so a link counts as what it points to; a path that cannot
        // be examined is dropped without an error.
        if (::stat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                exif_core::quick::walk(p, recursive, found);
            } else if (S_ISREG(st.st_mode)) {
                found.emplace_back(p);
            }
        }
        // Checked after each path because one folder can add many files at once; the paths after
        // it are then not looked at.
        if (found.size() >= exif_core::quick::walk_limit) {
            found.resize(exif_core::quick::walk_limit);
            break;
        }
    }
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& f : found)
        out.push_back(f.string());
    return out;
}

// Tied to merge_one: "-n" yields signed decimal coordinates and a numeric orientation, which
// decimal can read, and a tag added here has no effect until merge_one looks it up. "-api" and its
// value must stay adjacent.
std::vector<std::string> fill_info_args(const std::vector<std::string>& paths) {
    std::vector<std::string> a{"-j",
                               "-n",
                               "-api",
                               "QuickTimeUTC=1",
                               "-DateTimeOriginal",
                               "-CreateDate",
                               "-CreationDate",
                               "-GPSLatitude",
                               "-GPSLongitude",
                               "-ImageWidth",
                               "-ImageHeight",
                               "-Make",
                               "-Model",
                               "-Orientation"};
    a.insert(a.end(), paths.begin(), paths.end());
    return a;
}

namespace {

std::string two(unsigned v) {
    return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

std::string exif_layout(const exif_core::ExifDate& d) {
    std::string year = std::to_string(d.year());
    // Pads to EXIF's four-digit year, so 987 becomes "0987"; a negative year is left as it is.
    if (d.year() >= 0 && year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return year + ":" + two(d.month()) + ":" + two(d.day()) + " " + two(d.hour()) + ":" +
           two(d.minute()) + ":" + two(d.second());
}

std::string offset_text(std::int32_t minutes) {
    // Widened before negating, since the lowest int32 has no positive counterpart. For -210
    // minutes, 210 / 60 = 3 and 210 % 60 = 30 give "-03:30".
    unsigned a = static_cast<unsigned>(minutes < 0 ? -static_cast<std::int64_t>(minutes) : minutes);
    return std::string(minutes < 0 ? "-" : "+") + two(a / 60) + ":" + two(a % 60);
}

std::optional<double> decimal(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        double out = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole string has to be a number: "12.5" passes, while "12.5 m" stops short of the
        // end and is refused. from_chars also accepts "inf" and "nan", hence the finite check.
        if (ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(out)) return out;
    }
    return std::nullopt;
}

// Brings the value into T's range before the cast, because converting a NaN or out-of-range double
// to an integer is undefined. For uint16_t, 70000 becomes 65535, -3 becomes 0 and 6.9 becomes 6.
template <class T>
std::optional<T> clamped(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    auto v = decimal(*it);
    if (!v || std::isnan(*v)) return std::nullopt;
    double max = static_cast<double>(std::numeric_limits<T>::max());
    double x = std::trunc(std::clamp(*v, 0.0, max));
    return static_cast<T>(x);
}

std::optional<QuickInfo> merge_one(const json& el) {
    if (!el.is_object()) return std::nullopt;
    auto src = el.find("SourceFile");
    if (src == el.end() || !src->is_string()) return std::nullopt;
    QuickInfo q = exif_core::quick::read(src->get<std::string>());

    // The first key whose text parses as a date wins and replaces the native date; an empty or
    // unparsable text falls through to the next key.
    for (const char* key : {"DateTimeOriginal", "CreationDate", "CreateDate"}) {
        auto it = el.find(key);
        if (it == el.end()) continue;
        std::string text = exif_core::metadata::value_to_string(*it);
        if (text.empty()) continue;
        if (auto d = exif_core::ExifDate::parse(text)) {
            q.dateTaken = exif_layout(*d);
            // Replaced together with the date, even by nothing: the native offset may not belong
            // to the date ExifTool reported.
            q.offset =
                d->offset() ? std::optional<std::string>(offset_text(*d->offset())) : std::nullopt;
            break;
        }
    }

    auto lat = el.find("GPSLatitude");
    auto lon = el.find("GPSLongitude");
    if (lat != el.end() && lon != el.end()) {
        auto a = decimal(*lat), b = decimal(*lon);
        // Two zeros count as no position and leave the native coordinates alone; a single zero, as
        // on the equator, is accepted.
        if (a && b && !(*a == 0 && *b == 0)) {
            q.lat = *a;
            q.lon = *b;
        }
    }

    // From here on ExifTool only fills gaps: a size, orientation, make or model found natively is
    // kept, unlike the date and position above.
    if (!q.width) q.width = clamped<std::uint32_t>(el, "ImageWidth");
    if (!q.height) q.height = clamped<std::uint32_t>(el, "ImageHeight");
    if (!q.orientation) q.orientation = clamped<std::uint16_t>(el, "Orientation");

    for (auto [key, field] : {std::pair{"Make", &q.make}, std::pair{"Model", &q.model}}) {
        if (*field) continue;
        auto it = el.find(key);
        if (it == el.end()) continue;
        std::string text = exif_core::metadata::value_to_string(*it);
        if (!text.empty()) *field = text;
    }
    q.native = true;
    return q;
}

}  // namespace

std::vector<QuickInfo> merge_fill_output(const std::string& stdout_text) {
    json arr = exif_core::parse_json_or_discarded(exif_core::text::utf8_lossy(stdout_text));
    std::vector<QuickInfo> out;
    // An answer that is no JSON array gives an empty list, not an error; elements without a text
    // SourceFile are skipped below.
    if (!arr.is_array()) return out;
    for (const auto& el : arr)
        if (auto q = merge_one(el)) out.push_back(std::move(*q));
    return out;
}

exif_core::Result<std::vector<QuickInfo>, std::string> fill_info_with(
    const EngineRun& run, const std::vector<std::string>& paths) {
    // The others get no record, as files ExifTool cannot read.
    std::vector<std::string> readable;
    for (const auto& p : paths)
        if (engine_may_read(p)) readable.push_back(p);
    if (readable.empty()) return std::vector<QuickInfo>{};
    FileArgs files;
    auto names = files.names(readable);
    if (!names) return exif_core::fail(names.error());
    RunOutcome o = run(fill_info_args(names.value()));
    if (!o.output) return exif_core::fail(o.error);
    auto records = merge_fill_output(o.output->stdout_bytes);
    // SourceFile repeats the name ExifTool was given, so it is mapped back to the path the caller
    // knows.
    for (auto& r : records)
        r.path = files.original(r.path);
    return records;
}

nlohmann::ordered_json to_json(const std::vector<QuickInfo>& records) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& r : records)
        a.push_back(exif_core::to_json(r));
    return a;
}

}  // namespace quarlo::commands
