/*
 * Feeds GPX, KML and NMEA text to one parse entry point and checks the points that come back. The
 * result is ordered by time whatever the order in the text, so expected points often stand in a
 * different order from their source. Records that lack a usable time or position are dropped
 * without spoiling their neighbours, while an unreadable elevation only leaves that field empty.
 * The attribute, element and coordinate helpers are also tested directly.
 */
#include "exif_core/gpx.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif_core/dates.hpp"

namespace {

using exif_core::ExifDate;
using exif_core::TrackPoint;
namespace gpx = exif_core::gpx;

// The text must be a valid date, because the parse result is dereferenced unchecked. It carries no
// zone, so callers write the time already converted to UTC.
std::int64_t utc(const char* text) {
    return ExifDate::parse(text)->naive_seconds();
}

TEST(GpxTrack, ReadsPointsWithZonesElevationAndQuotes) {
    // Of the seven track points three survive. The others fail on spaces around the equals sign, a
    // missing time, a latitude of x and an unreadable date; the waypoint has no time.
    const char* text = R"(<?xml version="1.0"?>
<gpx version="1.1"><trk><trkseg>
  <trkpt lat="48.1" lon="11.5"><ele> 520.5 </ele><time>2024-05-01T10:00:00+02:00</time></trkpt>
  <trkpt lat='48.2' lon='11.6'><time>2024-05-01T10:00:00</time></trkpt>
  <trkpt lat="48.3" lon="11.7"><ele>high</ele><time>2024-05-01T09:00:00Z</time></trkpt>
  <trkpt lat = "1" lon = "2"><time>2024-05-01T09:00:00Z</time></trkpt>
  <trkpt lat="1" lon="2"></trkpt>
  <trkpt lat="x" lon="2"><time>2024-05-01T09:00:00Z</time></trkpt>
  <trkpt lat="1" lon="2"><time>not a date</time></trkpt>
</trkseg></trk>
<wpt lat="5" lon="6"/>
</gpx>)";
    auto points = gpx::parse(text);
    ASSERT_EQ(points.size(), 3u);
    // 10:00 at +02:00 is 08:00 UTC. The second point has no zone and is taken as UTC, so its 10:00
    // sorts last.
    EXPECT_EQ(points[0], (TrackPoint{utc("2024-05-01 08:00:00"), 48.1, 11.5, 520.5}));
    EXPECT_EQ(points[1], (TrackPoint{utc("2024-05-01 09:00:00"), 48.3, 11.7, std::nullopt}));
    EXPECT_EQ(points[2], (TrackPoint{utc("2024-05-01 10:00:00"), 48.2, 11.6, std::nullopt}));
}

TEST(GpxTrack, KeepsTrackRouteWaypointOrderForEqualTimes) {
    // The kinds stand in reverse of the expected order. Equal times must come out as track, route,
    // waypoint, while the track point one second earlier still goes first.
    const char* text = R"(<gpx>
<wpt lat="3" lon="3"><time>2024-01-01T00:00:00Z</time></wpt>
<rtept lat="2" lon="2"><time>2024-01-01T00:00:00Z</time></rtept>
<trkpt lat="1" lon="1"><time>2024-01-01T00:00:00Z</time></trkpt>
<trkpt lat="0" lon="0"><time>2023-12-31T23:59:59Z</time></trkpt>
</gpx>
$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A)";
    auto points = gpx::parse(text);
    ASSERT_EQ(points.size(), 4u) << "read as GPX only, the RMC sentence ignored";
    EXPECT_EQ(points[0].lat, 0);
    EXPECT_EQ(points[1].lat, 1);
    EXPECT_EQ(points[2].lat, 2);
    EXPECT_EQ(points[3].lat, 3);
}

TEST(GpxTrack, UnclosedAndOverlappingElementsYieldWhatIsReadable) {
    // Thousands of unclosed open markers before one real point: every element searches for a
    // close marker that is not there, and the answer must still be that one point.
    std::string text = "<gpx>";
    for (int i = 0; i < 20000; ++i)
        text += "<trkpt lat=\"1\" lon=\"2\" ";
    text += "><time>2024-01-01T00:00:00Z</time></trkpt>";
    auto points = gpx::parse(text);
    // They share one head end and one body, so each reads that body's time.
    ASSERT_EQ(points.size(), 20000u);
    EXPECT_EQ(points.back().time, utc("2024-01-01 00:00:00"));

    // With no closing trkpt tag anywhere, nothing is returned, however many elements were opened.
    std::string noclose = "<gpx>";
    for (int i = 0; i < 20000; ++i)
        noclose += "<trkpt lat=\"1\" lon=\"2\"><time>2024</time>";
    EXPECT_TRUE(gpx::parse(noclose).empty());
}

TEST(GpxTrack, AttributeAndInnerRules) {
    EXPECT_EQ(gpx::attr(R"( lat="1.5" lon="2")", "lat"), 1.5);
    EXPECT_EQ(gpx::attr(R"(lat="1.5")", "lat"), 1.5);
    EXPECT_EQ(gpx::attr(R"( minlat="9" lat="3")", "lat"), 3) << "not inside a longer name";
    EXPECT_EQ(gpx::attr(R"( minlat="9")", "lat"), std::nullopt);
    // Whatever character follows the equals sign is the delimiter, and the value runs to its next
    // occurrence; without one there is no value.
    EXPECT_EQ(gpx::attr(" lat=|4|", "lat"), 4) << "any delimiter";
    EXPECT_EQ(gpx::attr(R"( lat=" 7 ")", "lat"), 7);
    EXPECT_EQ(gpx::attr(R"( lat="7)", "lat"), std::nullopt);
    EXPECT_EQ(gpx::attr(" lat=", "lat"), std::nullopt);
    // Unlike all_inner below, inner accepts attributes in the open tag. Both trim the text.
    EXPECT_EQ(gpx::inner("<a><time x=1> t </time></a>", "time"), "t");
    EXPECT_EQ(gpx::inner("<time>t", "time"), std::nullopt);
    auto seq = gpx::all_inner("<when>a</when><when x>b</when><when> c </when><when>d", "when");
    EXPECT_EQ(seq.next(), "a");
    EXPECT_EQ(seq.next(), "c") << "open tags with attributes are not matched";
    EXPECT_EQ(seq.next(), std::nullopt);
    // Asking again after the end is allowed and gives nothing again.
    EXPECT_EQ(seq.next(), std::nullopt);
}

TEST(KmlTrack, PairsWhensWithCoordsByPosition) {
    // An unreadable entry still uses up its place, so the third time meets the third coordinate.
    // The fourth time has no partner and is dropped. A coordinate lists longitude first, then
    // latitude.
    const char* text = R"(<kml><gx:Track>
<when>2024-01-01T00:00:00Z</when><when>bad</when><when>2024-01-01T00:00:10+01:00</when>
<when>2024-01-01T00:00:20Z</when>
<gx:coord>11.5 48.1 500</gx:coord><gx:coord>11.6</gx:coord><gx:coord>11.7 48.3 x extra</gx:coord>
</gx:Track></kml>)";
    auto points = gpx::parse(text);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (TrackPoint{utc("2023-12-31 23:00:10"), 48.3, 11.7, std::nullopt}));
    EXPECT_EQ(points[1], (TrackPoint{utc("2024-01-01 00:00:00"), 48.1, 11.5, 500.0}));
    EXPECT_TRUE(
        gpx::parse("<kml><Placemark><coordinates>1,2</coordinates></Placemark></kml>").empty());
}

TEST(NmeaTrack, ReadsRecommendedMinimumSentences) {
    // The skipped lines are a V status, a GGA sentence, 30 February, a five-digit time, a latitude
    // without degrees and a sentence cut off before its date. The GNRMC line has no checksum and
    // is still read.
    auto points = gpx::parse(
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*00\r\n"
        "$GPRMC,123520,V,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\n"
        "$GNRMC,000000.50,A,3350.000,S,15112.000,W,0,0,010179,,\n"
        "$GPRMC,000000,A,3350.000,s,15112.000,w,0,0,010180,,\n"
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n"
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,300294\n"
        "$GPRMC,12351,A,4807.038,N,01131.000,E,022.4,084.4,230394\n"
        "$GPRMC,123519,A,07.038,N,01131.000,E,022.4,084.4,230394\n"
        "  $GPRMC,123519,A,4807.038,N,01131.000,E  ");
    ASSERT_EQ(points.size(), 3u);
    // Two-digit years from 80 belong to the 1900s: 80 gives 1980 and 94 gives 1994, but 79 gives
    // 2079 and so sorts last.
    EXPECT_EQ(points[0].time, utc("1980-01-01 00:00:00"));
    EXPECT_DOUBLE_EQ(points[0].lat, 33 + 50.0 / 60) << "lower-case hemisphere keeps the sign";
    EXPECT_DOUBLE_EQ(points[0].lon, 151 + 12.0 / 60);
    EXPECT_EQ(points[1].time, utc("1994-03-23 12:35:19"));
    EXPECT_NEAR(points[1].lat, 48.1173, 1e-9);
    EXPECT_NEAR(points[1].lon, 11.516666666666667, 1e-12);
    EXPECT_FALSE(points[1].ele);
    // The half second in 000000.50 is dropped.
    EXPECT_EQ(points[2].time, utc("2079-01-01 00:00:00"));
    // Only capital S and W make a coordinate negative.
    EXPECT_DOUBLE_EQ(points[2].lat, -(33 + 50.0 / 60));
    EXPECT_DOUBLE_EQ(points[2].lon, -(151 + 12.0 / 60));

    // The two digits before the point are whole minutes and those ahead of them degrees: 01131.000
    // splits into 11 and 31. So 31.000 has no degrees left and fails, as does a value without a
    // point.
    EXPECT_EQ(gpx::nmea_coord("01131.000", "E"), 11 + 31.0 / 60);
    EXPECT_EQ(gpx::nmea_coord("131.000", ""), 1 + 31.0 / 60);
    EXPECT_EQ(gpx::nmea_coord("31.000", "N"), std::nullopt);
    EXPECT_EQ(gpx::nmea_coord("4807", "N"), std::nullopt);
    EXPECT_EQ(gpx::nmea_coord("48x7.0", "N"), std::nullopt);
}

TEST(GpxTrack, UnknownTextGivesNoPoints) {
    EXPECT_TRUE(gpx::parse("").empty());
    EXPECT_TRUE(gpx::parse("lat,lon,time\n1,2,3\n").empty());
}

}  // namespace
