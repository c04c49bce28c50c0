// Track preview: placing file times on a track (pure), and the whole command through the
// dispatcher against the real ExifTool on photos and a video made here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/tests/call_command.hpp"
#include "commands/track.hpp"
#include "dispatch/dispatch.hpp"
#include "exif_core/dates.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using exif_core::TrackPoint;
using nlohmann::json;

// Seconds UTC of a wall-clock time on 2024-05-01.
std::int64_t at(unsigned h, unsigned m, unsigned s = 0) {
    // The optional from make is dereferenced without a check, so callers must pass a real time of
    // day. No zone is applied: the wall-clock digits are counted as they stand, which is what
    // makes the result usable as UTC.
    return exif_core::ExifDate::make(2024, 5, 1, h, m, s)->naive_seconds();
}

// Turns seconds into a GPX timestamp by patching the EXIF text in place: the colons at positions 4
// and 7 become dashes and the space at 10 becomes T, so 2024:05:01 09:00:00 ends up as
// 2024-05-01T09:00:00Z. The trailing Z marks the time as UTC, matching what at() produces.
std::string iso(std::int64_t t) {
    auto d = exif_core::ExifDate::from_naive_seconds(t);
    std::string e = d->to_exif();  // YYYY:MM:DD HH:MM:SS
    e[4] = '-';
    e[7] = '-';
    e[10] = 'T';
    return e + "Z";
}

// Writes the points as a single track segment in the order given. std::to_string prints six
// decimals, so the whole-number coordinates of minute_track() come back from the parser exactly.
std::string gpx_of(const std::vector<TrackPoint>& points) {
    std::string s = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>\n";
    for (const auto& p : points)
        s += "<trkpt lat=\"" + std::to_string(p.lat) + "\" lon=\"" + std::to_string(p.lon) +
             "\"><ele>5</ele><time>" + iso(p.time) + "</time></trkpt>\n";
    return s + "</trkseg></trk></gpx>\n";
}

// One point a minute from 09:00 to 12:00 UTC; the latitude counts the minutes, so a position
// tells the time it was matched at.
std::vector<TrackPoint> minute_track() {
    std::vector<TrackPoint> pts;
    // The upper bound is inclusive: minutes 0 to 180 make 181 points, the count the preview tests
    // expect, and the last one falls on 12:00 itself.
    for (unsigned m = 0; m <= 180; ++m)
        pts.push_back({at(9, 0) + 60 * std::int64_t(m), double(m), 10.0, std::nullopt});
    return pts;
}
// Gives the latitude minute_track() has at that time, for example 2 * 60 + 31 = 151 for 11:31. The
// hour must be 9 or later, because the subtraction is unsigned and would wrap.
double minute_of(unsigned h, unsigned m) {
    return double((h - 9) * 60 + m);
}

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-track-test-") {}
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is returned. Binary mode keeps bytes such as \xff as given.
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return path / name;
    }
};

// True only when the command exits with status 0. The text goes through a shell, so callers must
// quote paths themselves, and the tool's output is discarded to keep the test log readable.
bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PlaceOnTrack, GapRulesAroundAndBetweenPoints) {
    // The same end positions ten and twenty minutes apart. In the short track 10:05 is five
    // minutes from both ends; in the long one 10:02 is two minutes from the first point but
    // eighteen from the second, so a limit of 5 accepts just one neighbour.
    const std::vector<TrackPoint> ten{{at(10, 0), 40, 10, {}}, {at(10, 10), 41, 12, {}}};
    const std::vector<TrackPoint> twenty{{at(10, 0), 40, 10, {}}, {at(10, 20), 41, 12, {}}};
    using Pos = std::optional<std::pair<double, double>>;
    struct Case {
        const char* what;
        const std::vector<TrackPoint>* points;
        std::int64_t t;
        // In minutes, while t is in seconds. The limit is inclusive: 30 minutes away passes with a
        // limit of 30, and one second away fails with a limit of 0.
        std::uint32_t gap;
        // Latitude and longitude, or nothing when no point is close enough. Halfway between the
        // ends of the short track this is (40 + 41) / 2 = 40.5 and (10 + 12) / 2 = 11.
        Pos expected;
    } cases[] = {
        {"halfway, both within the gap", &ten, at(10, 5), 10, std::pair{40.5, 11.0}},
        {"both neighbours beyond the gap", &ten, at(10, 5), 3, std::nullopt},
        {"only the earlier point within: snapped to it", &twenty, at(10, 2), 5,
         std::pair{40., 10.}},
        {"only the later point within: snapped to it", &twenty, at(10, 18), 5, std::pair{41., 12.}},
        {"30 minutes before the first point, limit 30", &ten, at(9, 30), 30, std::pair{40., 10.}},
        {"31 minutes before the first point, limit 30", &ten, at(9, 29), 30, std::nullopt},
        {"30 minutes after the last point, limit 30", &ten, at(10, 40), 30, std::pair{41., 12.}},
        {"31 minutes after the last point, limit 30", &ten, at(10, 41), 30, std::nullopt},
        {"exactly on a point, limit 0", &ten, at(10, 10), 0, std::pair{41., 12.}},
        {"exactly on the first point, limit 0", &ten, at(10, 0), 0, std::pair{40., 10.}},
        {"between points, limit 0", &ten, at(10, 0, 1), 0, std::nullopt},
        {"far future does not overflow", &ten, INT64_MAX, UINT32_MAX, std::nullopt},
        {"far past does not overflow", &ten, INT64_MIN, UINT32_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        Pos got = place_on_track(*c.points, c.t, c.gap);
        // Has to be an ASSERT: with a mismatch the code below could dereference an empty
        // expectation.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (got) {
            EXPECT_DOUBLE_EQ(got->first, c.expected->first) << c.what;
            EXPECT_DOUBLE_EQ(got->second, c.expected->second) << c.what;
        }
    }
    // With no points there is nothing to snap to, so even the widest limit gives no position.
    EXPECT_FALSE(place_on_track({}, at(10, 0), UINT32_MAX));
}

TEST(PlaceOnTrack, InterpolatesInProportionToTime) {
    // 10:01 is a quarter of the way through the four minutes: 0 + 8 / 4 = 2 and 100 - 4 / 4 = 99.
    // The longitude falls while the latitude rises, so a swapped pair or a wrong sign shows up.
    const std::vector<TrackPoint> pts{{at(10, 0), 0, 100, {}}, {at(10, 4), 8, 96, {}}};
    auto p = place_on_track(pts, at(10, 1), 60);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->first, 2.0);
    EXPECT_DOUBLE_EQ(p->second, 99.0);
}

TEST(TrackLine, LongTracksAreThinnedToAStep) {
    struct Case {
        // Below 4000 points all are kept. 4000 points keep every second one, indexes 0 to 3998,
        // and 6001 keep every third, 0 to 6000. The final point can therefore be dropped: with
        // 4000 points index 3999 is not in the line.
        std::size_t points, pairs, last_index;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {3999, 3999, 3998}, {4000, 2000, 3998}, {6001, 2001, 6000}};
    for (const auto& c : cases) {
        // Time and latitude both equal the index, so the first value of the last pair tells which
        // point the thinning ended on.
        std::vector<TrackPoint> pts;
        for (std::size_t i = 0; i < c.points; ++i)
            pts.push_back({std::int64_t(i), double(i), -double(i), {}});
        auto line = track_line(pts);
        ASSERT_EQ(line.size(), c.pairs) << c.points;
        if (!line.empty()) {
            // The first longitude is the negation of 0.0, and negative and positive zero compare
            // equal.
            EXPECT_EQ(line.front(), (std::pair{0.0, -0.0})) << c.points;
            EXPECT_EQ(line.back().first, double(c.last_index)) << c.points;
        }
    }
}

// The preview from a hand-written ExifTool answer: which date each file contributes, and how.
TEST(TrackPreviewFrom, DatesZonesAndClockCorrection) {
    auto pts = minute_track();
    // Covers the date choice per file type. Videos are read from CreateDate, whatever the case of
    // the extension: CLIP.MOV is matched at 10:45 although its DateTimeOriginal says 09:00, and
    // the video that has just DateTimeOriginal counts as undated.
    json files = json::array({
        {{"SourceFile", "/p/noon.jpg"}, {"DateTimeOriginal", "2024:05:01 12:00:00"}},
        {{"SourceFile", "/p/zoned.jpg"}, {"DateTimeOriginal", "2024:05:01 12:00:00+01:00"}},
        {{"SourceFile", "/p/clip.mp4"}, {"CreateDate", "2024:05:01 10:30:00"}},
        {{"SourceFile", "/p/CLIP.MOV"},
         {"DateTimeOriginal", "2024:05:01 09:00:00"},
         {"CreateDate", "2024:05:01 10:45:00"}},
        {{"SourceFile", "/p/video-without-createdate.mp4"},
         {"DateTimeOriginal", "2024:05:01 10:00:00"}},
        {{"SourceFile", "/p/none.jpg"}},
        {{"SourceFile", "/p/zero.jpg"}, {"DateTimeOriginal", "0000:00:00 00:00:00"}},
        {{"SourceFile", "/p/number.jpg"}, {"DateTimeOriginal", 2024}},
        {{"DateTimeOriginal", "2024:05:01 10:00:00"}},
        {{"SourceFile", 5}, {"DateTimeOriginal", "2024:05:01 10:00:00"}},
        "not an object",
    });
    struct Case {
        const char* what;
        // Minutes east of UTC, subtracted from photo dates that carry no zone: noon at 120 becomes
        // 10:00. A zone in the value wins, so 12:00+01:00 is 11:00 in every case, and video dates
        // are taken as UTC already.
        std::int32_t tz;
        // Seconds added to each date after the zone is settled, zoned photos and videos included.
        // 600 moves the zoned photo from 11:00 to 11:10.
        std::int64_t sync;
        std::vector<std::pair<std::string, double>> matches;  // path, minute on the track
    } cases[] = {
        {"camera two hours east of UTC",
         120,
         0,
         {{"/p/noon.jpg", minute_of(10, 0)},
          {"/p/zoned.jpg", minute_of(11, 0)},
          {"/p/clip.mp4", minute_of(10, 30)},
          {"/p/CLIP.MOV", minute_of(10, 45)}}},
        {"camera on UTC",
         0,
         0,
         {{"/p/noon.jpg", minute_of(12, 0)},
          {"/p/zoned.jpg", minute_of(11, 0)},
          {"/p/clip.mp4", minute_of(10, 30)},
          {"/p/CLIP.MOV", minute_of(10, 45)}}},
        {"clock ten minutes behind, west of UTC",
         -60,
         600,
         {{"/p/zoned.jpg", minute_of(11, 10)},
          {"/p/clip.mp4", minute_of(10, 40)},
          {"/p/CLIP.MOV", minute_of(10, 55)}}},
    };
    for (const auto& c : cases) {
        // A gap of 0 accepts only times on the track or exactly at its ends. That is why noon.jpg
        // drops out of the last case: 12:00 at -60 is 13:00, plus ten minutes is 13:10, past the
        // end of the track.
        TrackQuery q{{"/p/any.jpg"}, "t.gpx", c.tz, c.sync, 0};
        auto out = track_preview_from(pts, files.dump(), q);
        ASSERT_EQ(out["matches"].size(), c.matches.size()) << c.what << out["matches"].dump();
        for (std::size_t i = 0; i < c.matches.size(); ++i) {
            EXPECT_EQ(out["matches"][i][0], c.matches[i].first) << c.what;
            EXPECT_DOUBLE_EQ(out["matches"][i][1].get<double>(), c.matches[i].second) << c.what;
            EXPECT_DOUBLE_EQ(out["matches"][i][2].get<double>(), 10.0) << c.what;
        }
        // Missing, unreadable or non-text dates; elements without a path are not files at all.
        EXPECT_EQ(out["withoutDate"], 4) << c.what;
    }
}

TEST(TrackPreviewFrom, ResultShapeAndUnusableAnswers) {
    auto pts = minute_track();
    TrackQuery q{{"/p/a.jpg"}, "t.gpx", 0, 0, 30};
    // Broken text, a bare object and null are all treated like an answer with no files: the track
    // part of the result is still delivered and nothing throws.
    for (const char* answer : {"", "garbage", "{\"SourceFile\": \"/p/a.jpg\"}", "[", "null"}) {
        auto out = track_preview_from(pts, answer, q);
        EXPECT_EQ(out["matches"], json::array()) << answer;
        EXPECT_EQ(out["withoutDate"], 0) << answer;
        EXPECT_EQ(out["points"], 181) << answer;
    }
    auto out = track_preview_from(pts, "[]", q);
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items())
        keys.push_back(k);
    // Compares the order of the keys too. It is not alphabetical, so the result has to be a JSON
    // type that keeps insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"line", "points", "start", "end", "matches",
                                              "withoutDate"}));
    EXPECT_EQ(out["start"], at(9, 0));
    EXPECT_EQ(out["end"], at(12, 0));
    // 181 points are too few to be thinned, so index 3 is still minute 3. Line entries are
    // latitude first.
    EXPECT_EQ(out["line"][3], json::array({3.0, 10.0}));

    // No points: files with dates are neither placed nor counted, files without still count.
    auto empty = track_preview_from(
        {}, R"([{"SourceFile":"/p/a.jpg","DateTimeOriginal":"2024:05:01 10:00:00"},
               {"SourceFile":"/p/b.jpg"}])",
        q);
    // b.jpg is the one counted; a.jpg has a date but no track to be placed on. Comparing the
    // dumped text also pins start and end as null instead of 0 or absent.
    EXPECT_EQ(empty.dump(),
              R"({"line":[],"points":0,"start":null,"end":null,"matches":[],"withoutDate":1})");
}

TEST(TrackPreview, EmptyPathsNeverAskExifTool) {
    Dir d;
    auto track = d.write("walk.gpx", gpx_of(minute_track()));
    bool asked = false;
    // Notes that it was called and then fails, so a needless request would be caught twice: by the
    // flag and by the failed result.
    EngineRun run = [&](const std::vector<std::string>&) {
        asked = true;
        return RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
    };
    auto r = track_preview(run, {{}, track.string(), 0, 0, 30});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(asked);
    EXPECT_EQ(r.value()["points"], 181);
    EXPECT_EQ(r.value()["line"].size(), 181u);

    // With files the engine's failure is the command's.
    auto failed = track_preview(run, {{"/p/a.jpg"}, track.string(), 0, 0, 30});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "EXIFTOOL_NOT_FOUND");
}

TEST(TrackPreview, UnreadableTracksFailWithTheSystemError) {
    Dir d;
    // Answers successfully with no files, so any failure in this test must come from opening or
    // reading the track.
    EngineRun run = [](const std::vector<std::string>&) {
        return RunOutcome{exif_core::Output{"[]", ""}, "", true};
    };
    fs::create_directory(d.path / "folder.gpx");
    ASSERT_EQ(::mkfifo((d.path / "fifo.gpx").c_str(), 0600), 0);
    // The link points at itself, so following it can never reach a file.
    fs::create_symlink(d.path / "loop.gpx", d.path / "loop.gpx");
    struct Case {
        const char* name;
        const char* error;
    } cases[] = {
        {"missing.gpx", "No such file or directory (os error 2)"},
        {"folder.gpx", "Is a directory (os error 21)"},
        // A FIFO would block the task forever; it is refused instead.
        {"fifo.gpx", "Invalid argument (os error 22)"},
        {"loop.gpx", "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& c : cases) {
        auto r = track_preview(run, {{}, (d.path / c.name).string(), 0, 0, 30});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // Text that is no track is not a failure.
    auto r =
        track_preview(run, {{"/p/a.jpg"}, d.write("notes.txt", "hello\xff").string(), 0, 0, 30});
    ASSERT_TRUE(r) << r.error();
    // The text is neither GPX nor valid UTF-8, yet it gives an empty track, and the photo simply
    // finds no match.
    EXPECT_EQ(r.value()["points"], 0);
    EXPECT_TRUE(r.value()["start"].is_null());
}

// Runs calls through the dispatcher with the real ExifTool as the one the state locates.
class Harness {
  public:
    explicit Harness(bool with_exiftool)
        : state_(std::nullopt,
                 LocateEnv{[with_exiftool](const char* name) -> std::optional<std::string> {
                               // Answers for this one variable and reports all others as unset, so
                               // neither the environment nor an ExifTool installed on the machine
                               // affects the outcome. With the flag off nothing is found, which
                               // the tests use to get EXIFTOOL_NOT_FOUND.
                               if (with_exiftool && std::string_view(name) == "EXIFTOOL_PATH")
                                   return QUARLO_EXIFTOOL;
                               return std::nullopt;
                           },
                           [](std::string_view) { return std::nullopt; }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    CommandResult call(std::string name, json args) {
        return quarlo::commands::testing::call_known(ctx_, std::move(name), std::move(args));
    }
    AppState& state() { return state_; }

  private:
    AppState state_;
    NoEvents events_;
    Runtime runtime_;
    // Built from the members above, so it must stay last: members are initialised in declaration
    // order and destroyed in reverse.
    Context ctx_;
};

// Builds the arguments under the names the command expects. The defaults mean a camera on UTC, no
// clock correction and a limit of 30 minutes.
json query(const std::vector<std::string>& paths, const fs::path& track, int tz = 0,
           std::int64_t sync = 0, std::uint32_t gap = 30) {
    return {{"paths", paths},
            {"track", track.string()},
            {"tzMinutes", tz},
            {"syncSeconds", sync},
            {"maxGapMinutes", gap}};
}

TEST(TrackPreviewCommand, TrackIsAllowedEvenWhenUnreadable) {
    Harness h(false);
    Dir d;
    auto missing = d.path / "gone.gpx";
    auto r = h.call("track_preview", query({"/p/a.jpg"}, missing));
    ASSERT_FALSE(r);
    // No ExifTool is available here either, so getting the track's error shows that the track is
    // read before the engine is needed.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(h.state().is_allowed(missing));

    auto track = d.write("walk.gpx", gpx_of(minute_track()));
    auto not_found = h.call("track_preview", query({"/p/a.jpg"}, track));
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(), "EXIFTOOL_NOT_FOUND");
    // The permission covers the track alone; being named in a query does not open up the photos.
    EXPECT_FALSE(h.state().is_allowed("/p/a.jpg"));
}

// Photos and a video made here, dated by ExifTool itself, matched through the dispatcher.
TEST(TrackPreviewCommand, RealFilesAgainstAGpxTrack) {
    Dir d;
    const std::string et = std::string("'") + QUARLO_EXIFTOOL + "' -q -overwrite_original ";
    // Returns the path as text, to be compared with the paths in the result. The checks inside are
    // EXPECT because ASSERT cannot be used in a lambda that returns a value.
    auto photo = [&](const std::string& name, const std::string& tags) {
        fs::path p = d.path / name;
        EXPECT_TRUE(sh("convert -size 16x16 xc:#3366aa '" + p.string() + "'"));
        if (!tags.empty()) {
            EXPECT_TRUE(sh(et + tags + " '" + p.string() + "'"));
        }
        return p.string();
    };
    auto local = photo("local.jpg", "'-DateTimeOriginal=2024:05:01 12:00:00'");
    // XMP keeps the zone with the date, and ExifTool reports it with the value.
    auto zoned = photo("zoned.jpg", "'-XMP-exif:DateTimeOriginal=2024:05:01 12:00:00+01:00'");
    // The space and the percent sign must reach ExifTool and come back unchanged for the match to
    // carry the same path.
    auto late = photo("late 100%.jpg", "'-DateTimeOriginal=2024:05:01 13:31:00'");
    auto undated = photo("undated.jpg", "");
    std::string clip = (d.path / "clip.mp4").string();
    ASSERT_TRUE(
        sh("ffmpeg -y -f lavfi -i color=c=black:s=16x16:d=0.2 -pix_fmt yuv420p "
           "-metadata creation_time=2024-05-01T10:30:00Z '" +
           clip + "'"));
    // Never created. ExifTool has nothing to report for it, so it shows up neither as a match nor
    // in withoutDate, and the other files are still answered.
    auto gone = (d.path / "gone.jpg").string();
    auto track = d.write("walk.gpx", gpx_of(minute_track()));

    Harness h(true);
    auto r = h.call("track_preview",
                    query({local, zoned, late, undated, gone, clip}, track, 120, 0, 30));
    ASSERT_TRUE(r) << r.error();
    const auto& out = r.value();
    EXPECT_EQ(out["points"], 181);
    EXPECT_EQ(out["start"], at(9, 0));
    EXPECT_EQ(out["end"], at(12, 0));
    // 13:31 local is 11:31 UTC with the camera two hours east: inside the track.
    json expected = json::array({json::array({local, minute_of(10, 0), 10.0}),
                                 json::array({zoned, minute_of(11, 0), 10.0}),
                                 json::array({late, minute_of(11, 31), 10.0}),
                                 json::array({clip, minute_of(10, 30), 10.0})});
    // Dumping and parsing again gives the value the same JSON type as the expectation. Matches are
    // compared in query order, and the clip stays at 10:30 because the camera's two hours do not
    // apply to videos.
    EXPECT_EQ(json::parse(out["matches"].dump()), expected);
    EXPECT_EQ(out["withoutDate"], 1);
    EXPECT_FALSE(h.state().is_allowed(local));

    // A camera on UTC puts the late photo 91 minutes after the end; then 60 minutes slow puts it
    // 31 minutes after, one minute beyond the gap, and 61 minutes slow within it.
    struct Case {
        // Added to the photo's time: -3600 moves 13:31 to 12:31, and -3660 moves it to 12:30,
        // exactly 30 minutes after the end and therefore still accepted.
        std::int64_t sync;
        bool placed;
    } shifts[] = {{0, false}, {-3600, false}, {-3660, true}};
    for (const auto& s : shifts) {
        auto shifted = h.call("track_preview", query({late}, track, 0, s.sync, 30));
        ASSERT_TRUE(shifted) << shifted.error();
        EXPECT_EQ(shifted.value()["matches"].size(), s.placed ? 1u : 0u) << s.sync;
    }
}

}  // namespace
}  // namespace quarlo::commands
