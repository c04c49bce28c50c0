#pragma once
// GPS track files (GPX points, KML's gx:Track, NMEA RMC sentences) turned into points ordered by
// time, for the track preview. Read by plain substring search, not as XML: the rules here decide
// exactly which files are understood. Nothing fails; malformed input only yields fewer points.
// Every parser runs in time linear in the text, whatever the text holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exif_core {

struct TrackPoint {
    std::int64_t time = 0;  // seconds since 1970-01-01 00:00:00 UTC
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;

    bool operator==(const TrackPoint&) const = default;
};

namespace gpx {

// The format is chosen from the text ("<gpx"/"<trkpt", then "<kml"/"<gx:Track", then "RMC,");
// the points are sorted by time, equal times keeping file order.
std::vector<TrackPoint> parse(std::string_view text);

// In file order: track points, then route points, then waypoints.
std::vector<TrackPoint> parse_gpx(std::string_view text);
std::vector<TrackPoint> parse_kml(std::string_view text);
std::vector<TrackPoint> parse_nmea(std::string_view text);

// An NMEA (d)ddmm.mmmm coordinate in degrees, negative for the hemispheres "S" and "W".
std::optional<double> nmea_coord(std::string_view field, std::string_view hemisphere);

// The number in attribute `name` of an element's head (name="value" or name='value').
std::optional<double> attr(std::string_view head, std::string_view name);

// The trimmed body of the first element `tag` (attributes allowed).
std::optional<std::string_view> inner(std::string_view text, std::string_view tag);

// The trimmed bodies of successive <tag>...</tag> elements without attributes, one per next().
class AllInner {
  public:
    AllInner(std::string_view text, std::string_view tag);
    std::optional<std::string_view> next();

  private:
    std::string_view text_;
    std::string open_;
    std::string close_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

inline AllInner all_inner(std::string_view text, std::string_view tag) {
    return {text, tag};
}

}  // namespace gpx
}  // namespace exif_core
