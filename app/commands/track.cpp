/*
 * Matches files to a GPS track by capture time and returns the drawn line, the track's time range
 * and the matched positions as JSON. track_preview reads and parses the track, then runs one
 * ExifTool request through the engine and hands both results to track_preview_from. That turns
 * each reported date into UTC seconds and looks it up by binary search, so the points must be
 * sorted by time. The names ExifTool reports are mapped back to the caller's paths last.
 */
#include "commands/track.hpp"

#include <algorithm>
#include <limits>

#include "core/bounded_read.hpp"
#include "exif_core/args.hpp"
#include "exif_core/dates.hpp"
#include "exif_core/json.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace {

using J = nlohmann::ordered_json;
using exif_core::TrackPoint;
// Differences of 64-bit times (a file time pushed far by the clock correction, a track point in
// year -200000) overflow 64 bits; in 128 they are exact.
__extension__ typedef __int128 Wide;

// Far above any real track (a day at one point a second is a few dozen megabytes), low enough
// that a wrongly chosen disk image cannot exhaust memory.
constexpr std::size_t kTrackLimit = std::size_t{512} << 20;

std::int64_t saturate(Wide v) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    return v < lo ? lo : v > hi ? hi : static_cast<std::int64_t>(v);
}

// The file time in seconds UTC; a date without its own zone is camera-clock time for photos and
// UTC for videos (QuickTime stores creation times in UTC).
std::int64_t file_time(const exif_core::ExifDate& date, bool video, const TrackQuery& q) {
    // The date's own offset wins, even for a video. A photo at 12:00 without a zone and with
    // tz_minutes 120 becomes 10:00 UTC, and sync_seconds is added after that.
    std::int32_t zone = date.offset().value_or(video ? 0 : q.tz_minutes);
    return saturate(static_cast<Wide>(date.naive_seconds()) - Wide{60} * zone + q.sync_seconds);
}

J pos(double lat, double lon) {
    return J::array({lat, lon});
}

}  // namespace

std::vector<std::string> track_time_args(const std::vector<std::string>& paths) {
    // Without a group option, -j prints plain tag names, so the QuickTime date comes back under
    // the key "CreateDate".
    std::vector<std::string> a{"-j", "-DateTimeOriginal", "-QuickTime:CreateDate"};
    a.insert(a.end(), paths.begin(), paths.end());
    return a;
}

std::vector<std::pair<double, double>> track_line(const std::vector<TrackPoint>& points) {
    // The division rounds down: 3999 points give step 1 and are all kept, 4000 give step 2 and
    // 2000 vertices. The minimum of 1 keeps a short track from getting step 0, which would never
    // advance the loop.
    std::size_t step = std::max<std::size_t>(points.size() / 2000, 1);
    std::vector<std::pair<double, double>> line;
    line.reserve(points.size() / step + 1);
    for (std::size_t i = 0; i < points.size(); i += step)
        line.emplace_back(points[i].lat, points[i].lon);
    return line;
}

std::optional<std::pair<double, double>> place_on_track(const std::vector<TrackPoint>& points,
                                                        std::int64_t t,
                                                        std::uint32_t max_gap_minutes) {
    if (points.empty()) return std::nullopt;
    const Wide gap = Wide{max_gap_minutes} * 60;
    // Finds the first point strictly later than t, so a point at exactly t is the one before it;
    // among points with equal times, the last one is used.
    auto after = std::upper_bound(points.begin(), points.end(), t,
                                  [](std::int64_t v, const TrackPoint& p) { return v < p.time; });
    auto at = [](const TrackPoint& p) { return std::pair{p.lat, p.lon}; };
    if (after == points.begin()) {
        if (Wide{after->time} - t <= gap) return at(*after);
        return std::nullopt;
    }
    const TrackPoint& before = *std::prev(after);
    // Tested ahead of the gap checks, so an exact hit counts even with a gap of 0.
    if (before.time == t) return at(before);
    if (after == points.end()) {
        if (Wide{t} - before.time <= gap) return at(before);
        return std::nullopt;
    }
    // Here before.time < t < after->time, so both distances are positive and the divisor below
    // cannot be zero.
    Wide d1 = Wide{t} - before.time;
    Wide d2 = Wide{after->time} - t;
    if (d1 <= gap && d2 <= gap) {
        // With points at 100 and 200 and t = 125, f is 0.25: a quarter of the way from the earlier
        // point.
        double f = static_cast<double>(d1) / static_cast<double>(Wide{after->time} - before.time);
        return std::pair{before.lat + f * (after->lat - before.lat),
                         before.lon + f * (after->lon - before.lon)};
    }
    if (d1 > gap && d2 > gap) return std::nullopt;
    // Just one neighbour is within the gap here, and it is necessarily the nearer one.
    return d1 <= d2 ? at(before) : at(*after);
}

J track_preview_from(const std::vector<TrackPoint>& points, std::string_view exiftool_json,
                     const TrackQuery& q) {
    J line = J::array();
    for (auto [lat, lon] : track_line(points))
        line.push_back(pos(lat, lon));

    J matches = J::array();
    std::uint64_t without_date = 0;
    if (!q.paths.empty()) {
        auto files = exif_core::parse_json_or_discarded(exif_core::text::utf8_lossy(exiftool_json));
        if (files.is_array()) {
            for (const auto& f : files) {
                if (!f.is_object()) continue;
                auto source = f.find("SourceFile");
                if (source == f.end() || !source->is_string()) continue;
                const std::string& path = source->get_ref<const std::string&>();
                bool video = exif_core::args::is_video_ext(path);
                auto value = f.find(video ? "CreateDate" : "DateTimeOriginal");
                std::optional<exif_core::ExifDate> date;
                if (value != f.end() && value->is_string())
                    date = exif_core::ExifDate::parse(value->get_ref<const std::string&>());
                // Only files without a readable date are counted; a dated file too far from the
                // track appears neither here nor in the matches.
                if (!date) {
                    ++without_date;
                    continue;
                }
                if (auto p = place_on_track(points, file_time(*date, video, q), q.max_gap_minutes))
                    matches.push_back(J::array({path, p->first, p->second}));
            }
        }
    }

    J out = J::object();
    out["line"] = std::move(line);
    out["points"] = points.size();
    // An empty track has no front or back to read, so both times are null.
    out["start"] = points.empty() ? J(nullptr) : J(points.front().time);
    out["end"] = points.empty() ? J(nullptr) : J(points.back().time);
    out["matches"] = std::move(matches);
    out["withoutDate"] = without_date;
    return out;
}

CommandResult track_preview(const EngineRun& run, const TrackQuery& q) {
    auto bytes = read_regular_file(q.track, kTrackLimit);
    if (!bytes) return exif_core::fail(exif_core::text::errno_text(bytes.error()));
    auto points = exif_core::gpx::parse(exif_core::text::utf8_lossy(bytes.value()));
    // The engine is held for the one request only; parsing and matching need no lock.
    std::string output;
    // Lives outside the block because the names it handed out are translated back after matching.
    FileArgs files;
    if (!q.paths.empty()) {
        auto names = files.names(q.paths);
        if (!names) return exif_core::fail(names.error());
        RunOutcome o = run(track_time_args(names.value()));
        if (!o.output) return exif_core::fail(o.error);
        output = std::move(o.output->stdout_bytes);
    }
    auto preview = track_preview_from(points, output, q);
    for (auto& m : preview["matches"])
        m[0] = files.original(m[0].get<std::string>());
    return preview;
}

}  // namespace quarlo::commands
