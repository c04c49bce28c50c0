#pragma once
// The track preview: where the files would land on a GPS track before the geotagging batch
// writes anything. The track is parsed natively; the files' capture times come from one ExifTool
// request.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/write.hpp"
#include "core/context.hpp"
#include "exif_core/gpx.hpp"

namespace quarlo::commands {

struct TrackQuery {
    std::vector<std::string> paths;
    std::string track;
    std::int32_t tz_minutes = 0;    // camera clock's offset east of UTC, for dates without a zone
    std::int64_t sync_seconds = 0;  // added to every file time
    std::uint32_t max_gap_minutes = 0;
};

// The ExifTool arguments of the capture-time request.
std::vector<std::string> track_time_args(const std::vector<std::string>& paths);

// The [lat, lon] pairs drawn for the track: every point of a short track, every step-th point of a
// long one, so the page never draws more than about 4000 vertices.
std::vector<std::pair<double, double>> track_line(const std::vector<exif_core::TrackPoint>& points);

// The position of time `t` (seconds UTC) on points sorted by time: exact, interpolated between
// two points within the gap, or snapped to the nearer end or neighbour; none when too far.
std::optional<std::pair<double, double>> place_on_track(
    const std::vector<exif_core::TrackPoint>& points, std::int64_t t,
    std::uint32_t max_gap_minutes);

// The preview from parsed points and the standard output of the capture-time request (whatever
// it holds: output that is no JSON array counts as no files).
nlohmann::ordered_json track_preview_from(const std::vector<exif_core::TrackPoint>& points,
                                          std::string_view exiftool_json, const TrackQuery& q);

// Reads and parses the track, asks ExifTool for the capture times (not when `paths` is empty) and
// matches them. Fails with the track's I/O error text, "EXIFTOOL_NOT_FOUND" or the ExifTool error.
CommandResult track_preview(const EngineRun& run, const TrackQuery& q);

}  // namespace quarlo::commands
