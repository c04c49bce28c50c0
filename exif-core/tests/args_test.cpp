/*
 * Pins down the ExifTool arguments built for setting dates and locations, erasing and restoring
 * metadata, and the rules for the input they are built from. Whole argument lists are compared, so
 * the order counts as much as the content, and a new or moved argument has to be changed here too.
 * The other tests cover JSON reading, write options, the check on tag names, and the separator for
 * list values. Most work through tables of cases, and their failure messages often carry the input
 * of the row that failed.
 */
#include "exif_core/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace exif_core;
using Args = std::vector<std::string>;

namespace {

// Case does not matter, and without a dot the whole text is taken: "mov" is a video, "/tmp/mov" is
// not. In "/v.mov/photo" the text after the last dot is "mov/photo", which is no known extension.
TEST(Args, video_extension_is_the_text_after_the_last_dot) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/a/b/CLIP.MOV", true},   {"clip.m2ts", true},
        {"x.Mp4", true},           {"x.insv", true},
        {"x.3g2", true},           {"photo.jpg", false},
        {"movie.mp4.json", false}, {"mov", true},
        {"/tmp/mov", false},       {"", false},
        {"archive.", false},       {"/v.mov/photo", false},
    };
    for (const auto& [path, video] : cases)
        EXPECT_EQ(args::is_video_ext(path), video) << path;
}

// The third argument limits the change to the date taken, and the fourth selects the form for
// videos.
TEST(Args, set_date_for_photos_and_videos) {
    // The offset goes into three tags of its own, one for each date that AllDates covers.
    EXPECT_EQ(args::set_date("2024:05:01 10:00:00", "+02:00", false, false),
              (Args{"-m", "-AllDates=2024:05:01 10:00:00", "-OffsetTimeOriginal=+02:00",
                    "-OffsetTimeDigitized=+02:00", "-OffsetTime=+02:00"}));
    // With only the date taken being set, only its own offset tag may follow; the other two would
    // describe dates that were not changed.
    EXPECT_EQ(args::set_date("2024:05:01 10:00:00", "+02:00", true, false),
              (Args{"-m", "-DateTimeOriginal=2024:05:01 10:00:00", "-OffsetTimeOriginal=+02:00"}));
    EXPECT_EQ(args::set_date("2024:05:01 10:00:00", std::nullopt, true, false),
              (Args{"-m", "-DateTimeOriginal=2024:05:01 10:00:00"}));
    // Videos hold the date in many places, and all of them are written. QuickTimeUTC comes before
    // the dates because QuickTime times are stored in UTC and have to be converted.
    EXPECT_EQ(
        args::set_date("2024:05:01 10:00:00", std::nullopt, false, true),
        (Args{"-m", "-api", "QuickTimeUTC=1", "-AllDates=2024:05:01 10:00:00",
              "-QuickTime:CreateDate=2024:05:01 10:00:00",
              "-QuickTime:ModifyDate=2024:05:01 10:00:00", "-TrackCreateDate=2024:05:01 10:00:00",
              "-TrackModifyDate=2024:05:01 10:00:00", "-MediaCreateDate=2024:05:01 10:00:00",
              "-MediaModifyDate=2024:05:01 10:00:00", "-Keys:CreationDate=2024:05:01 10:00:00"}));
    // For a video the offset is joined to each date value, and no OffsetTime tags are written.
    EXPECT_EQ(
        args::set_date("2024:05:01 10:00:00", "+02:00", true, true),
        (Args{"-m", "-api", "QuickTimeUTC=1", "-QuickTime:CreateDate=2024:05:01 10:00:00+02:00",
              "-Keys:CreationDate=2024:05:01 10:00:00+02:00",
              "-DateTimeOriginal=2024:05:01 10:00:00+02:00"}));
}

TEST(Args, set_location_with_and_without_altitude) {
    // The EXIF altitude is written without its sign, as 5 with the reference "Below Sea Level".
    // The combined coordinates have no reference tag, so they keep -5.
    EXPECT_EQ(args::set_location(-33.8688, 151.2093, -5.0),
              (Args{"-m", "-GPSLatitude=-33.8688", "-GPSLatitudeRef=S", "-GPSLongitude=151.2093",
                    "-GPSLongitudeRef=E", "-GPSAltitude=5", "-GPSAltitudeRef=Below Sea Level",
                    "-ItemList:GPSCoordinates#=-33.8688 151.2093 -5",
                    "-UserData:GPSCoordinates#=-33.8688 151.2093 -5",
                    "-Keys:GPSCoordinates#=-33.8688 151.2093 -5"}));
    // Without an altitude the two GPSAltitude tags are left out, but the combined coordinates
    // still need a third number and get 0. Latitude 0 counts as north.
    EXPECT_EQ(args::set_location(0.0, -0.5, std::nullopt),
              (Args{"-m", "-GPSLatitude=0", "-GPSLatitudeRef=N", "-GPSLongitude=-0.5",
                    "-GPSLongitudeRef=W", "-ItemList:GPSCoordinates#=0 -0.5 0",
                    "-UserData:GPSCoordinates#=0 -0.5 0", "-Keys:GPSCoordinates#=0 -0.5 0"}));
    // Index 6 is the altitude reference: "-m", two arguments each for latitude and longitude, then
    // the altitude itself. An altitude of exactly 0 is given, not missing, and counts as above sea
    // level.
    EXPECT_EQ(args::set_location(1, 2, 0.0)[6], "-GPSAltitudeRef=Above Sea Level");
}

TEST(Args, numbers_are_shortest_round_trip_decimals_without_exponent) {
    // Very small and very large values are written out in full, with no exponent. Negative zero
    // loses its sign, and 0.1 + 0.2 needs all 17 digits to read back as the same double.
    const std::vector<std::pair<double, std::string>> cases = {
        {48.8566, "48.8566"},
        {2.0, "2"},
        {0.0000001, "0.0000001"},
        {-5.0, "-5"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000"},
        {-122.4194155, "-122.4194155"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(args::number(v), text);
}

TEST(Args, erase_everything_or_groups_in_fixed_order) {
    const Args everything = {"-all=",
                             "-IFD0:Artist=",
                             "-IFD0:Copyright=",
                             "-IFD0:ImageDescription=",
                             "-IFD0:Make=",
                             "-IFD0:Model=",
                             "-IFD0:Software=",
                             "-IFD0:DateTime=",
                             "-IFD0:HostComputer=",
                             "-IFD0:XP*=",
                             "-IFD0:Rating=",
                             "-IFD0:RatingPercent=",
                             "-IFD0:CameraSerialNumber="};
    // The first flag overrides the rest: location and groups are set as well, yet add nothing to
    // the list.
    EXPECT_EQ(args::erase({true, true, {"EXIF"}}), everything);
    // Groups come out in a fixed order, not the order asked for, and names differing only in case
    // count once: three entries give two arguments.
    EXPECT_EQ(args::erase({false, false, {"XMP", "EXIF", "exif"}}),
              (Args{"-EXIF:all=", "-XMP:all="}));
    // The location flag adds its own deletions behind the groups. They name single tags in XMP,
    // ItemList, UserData and Keys, so the other contents of those groups stay.
    EXPECT_EQ(
        args::erase({false, true, {"MakerNotes", "QuickTime", "IPTC"}}),
        (Args{"-IPTC:all=", "-QuickTime:all=", "-MakerNotes:all=", "-gps:all=", "-XMP-exif:GPS*=",
              "-ItemList:GPSCoordinates=", "-UserData:GPSCoordinates=", "-Keys:GPSCoordinates="}));
    // Neither name gives an argument when passed as a group: location has its own flag, and "all"
    // must not become a way to erase everything.
    EXPECT_EQ(args::erase({false, false, {"GPS", "all"}}), Args{});
}

TEST(Args, restore_replaces_all_dates_and_guards_existing_values) {
    // One stored date fills three date tags and one offset fills three offset tags. There is no
    // altitude, so the coordinates end in 0 and no altitude tags appear.
    Restore r;
    r.date = "2020:01:02 03:04:05";
    r.offset = "+01:00";
    r.lat = 1.5;
    r.lon = -2;
    EXPECT_EQ(args::restore(r, false, false),
              (Args{"-m", "-DateTimeOriginal=2020:01:02 03:04:05",
                    "-CreateDate=2020:01:02 03:04:05", "-ModifyDate=2020:01:02 03:04:05",
                    "-OffsetTimeOriginal=+01:00", "-OffsetTimeDigitized=+01:00",
                    "-OffsetTime=+01:00", "-GPSLatitude=1.5", "-GPSLatitudeRef=N",
                    "-GPSLongitude=-2", "-GPSLongitudeRef=W", "-ItemList:GPSCoordinates#=1.5 -2 0",
                    "-UserData:GPSCoordinates#=1.5 -2 0", "-Keys:GPSCoordinates#=1.5 -2 0"}));

    // With the last argument true, each assignment is preceded by "-TAG-=" for the same tag, which
    // makes ExifTool write the value only where the tag does not exist yet. People are a list, so
    // there the name itself is removed and added again, which keeps other names and avoids a
    // duplicate.
    Restore g;
    g.lat = 1.5;
    g.lon = -2;
    g.alt = 3;
    g.description = "Beach";
    g.people = {"Ann"};
    EXPECT_EQ(args::restore(g, false, true), (Args{"-m",
                                                   "-GPSLatitude-=",
                                                   "-GPSLatitude=1.5",
                                                   "-GPSLatitudeRef-=",
                                                   "-GPSLatitudeRef=N",
                                                   "-GPSLongitude-=",
                                                   "-GPSLongitude=-2",
                                                   "-GPSLongitudeRef-=",
                                                   "-GPSLongitudeRef=W",
                                                   "-GPSAltitude-=",
                                                   "-GPSAltitude=3",
                                                   "-GPSAltitudeRef-=",
                                                   "-GPSAltitudeRef=Above Sea Level",
                                                   "-ItemList:GPSCoordinates-=",
                                                   "-ItemList:GPSCoordinates#=1.5 -2 3",
                                                   "-UserData:GPSCoordinates-=",
                                                   "-UserData:GPSCoordinates#=1.5 -2 3",
                                                   "-Keys:GPSCoordinates-=",
                                                   "-Keys:GPSCoordinates#=1.5 -2 3",
                                                   "-ImageDescription-=",
                                                   "-ImageDescription=Beach",
                                                   "-XMP-dc:Description-=",
                                                   "-XMP-dc:Description=Beach",
                                                   "-XMP-iptcExt:PersonInImage-=Ann",
                                                   "-XMP-iptcExt:PersonInImage+=Ann"}));
}

TEST(Args, restore_edge_cases) {
    // Each person gets a remove and add pair of their own, in the order given.
    Restore people;
    people.people = {"Ann", "Bo"};
    EXPECT_EQ(args::restore(people, false, true),
              (Args{"-m", "-XMP-iptcExt:PersonInImage-=Ann", "-XMP-iptcExt:PersonInImage+=Ann",
                    "-XMP-iptcExt:PersonInImage-=Bo", "-XMP-iptcExt:PersonInImage+=Bo"}));

    Restore half;
    // A latitude alone is dropped without an error, which leaves only the general "-m".
    half.lat = 10;  // no longitude: no location
    EXPECT_EQ(args::restore(half, false, false), Args{"-m"});

    // For a video the offset is part of every date value, so no OffsetTime tags are expected, and
    // the description goes into Keys as well.
    Restore video;
    video.date = "2020:01:02 03:04:05";
    video.offset = "+01:00";
    video.description = "D";
    const std::string v = "2020:01:02 03:04:05+01:00";
    EXPECT_EQ(args::restore(video, true, false),
              (Args{"-m", "-api", "QuickTimeUTC=1", "-DateTimeOriginal=" + v, "-CreateDate=" + v,
                    "-ModifyDate=" + v, "-QuickTime:CreateDate=" + v, "-QuickTime:ModifyDate=" + v,
                    "-TrackCreateDate=" + v, "-TrackModifyDate=" + v, "-MediaCreateDate=" + v,
                    "-MediaModifyDate=" + v, "-Keys:CreationDate=" + v, "-ImageDescription=D",
                    "-XMP-dc:Description=D", "-Keys:Description=D"}));
    auto guarded = args::restore(video, true, true);
    // Must be an ASSERT: with fewer than 6 elements, begin() + 6 below would be an invalid
    // iterator, so the test has to stop here.
    ASSERT_GE(guarded.size(), 6u);
    // The three general arguments carry no guard; the pairs of guard and value start at index 3.
    EXPECT_EQ((Args(guarded.begin(), guarded.begin() + 6)),
              (Args{"-m", "-api", "QuickTimeUTC=1", "-DateTimeOriginal-=", "-DateTimeOriginal=" + v,
                    "-CreateDate-="}));
}

TEST(WriteOptions, derived_folders_and_arguments) {
    struct Case {
        WriteOptions opts;
        std::optional<std::filesystem::path> output, backup;
        Args args;
    };
    // "-overwrite_original" is expected when there is no output folder and either no backup is
    // wanted or the backup has a folder of its own. Folders made only of blanks count as unset,
    // while " /bak " is kept with its blanks. A backup folder is ignored when backups are switched
    // off, as the row with only "/bak" set shows.
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt, {"-overwrite_original"}},
        {{false, true, "/out", std::nullopt}, "/out", std::nullopt, {"-P"}},
        {{true, false, "/out", "/bak"}, "/out", "/bak", {}},
        {{true, false, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, {}},
        {{true, true, "  ", "   "}, std::nullopt, std::nullopt, {"-P"}},
        {{true, false, std::nullopt, " /bak "}, std::nullopt, " /bak ", {"-overwrite_original"}},
        {{false, false, std::nullopt, "/bak"}, std::nullopt, std::nullopt, {"-overwrite_original"}},
        {{false, true, "", std::nullopt},
         std::nullopt,
         std::nullopt,
         {"-overwrite_original", "-P"}},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.opts.output(), k.output);
        EXPECT_EQ(k.opts.backup_folder(), k.backup);
        EXPECT_EQ(k.opts.args(), k.args);
    }
}

TEST(ArgsJson, records_read_from_json) {
    using nlohmann::json;
    // Unknown keys such as "x" are ignored, null means unset, and missing keys keep their
    // defaults. A value of the wrong type is refused, not converted.
    auto opts = json::parse(R"({"keepBackup":true,"backupDir":"/b","outputDir":null,"x":1})")
                    .get<WriteOptions>();
    EXPECT_EQ(opts, (WriteOptions{true, false, std::nullopt, "/b"}));
    EXPECT_EQ(json::parse("{}").get<WriteOptions>(), WriteOptions{});
    EXPECT_THROW(json::parse(R"({"keepBackup":"yes"})").get<WriteOptions>(), json::exception);
    EXPECT_THROW(json::parse(R"({"outputDir":3})").get<WriteOptions>(), json::exception);

    EXPECT_EQ(json("taken").get<DateScope>(), DateScope::Taken);
    EXPECT_EQ(json("all").get<DateScope>(), DateScope::All);
    // Scope names are matched exactly, including case; an unknown one throws instead of falling
    // back to a default.
    EXPECT_THROW(json("Taken").get<DateScope>(), json::exception);

    EXPECT_EQ(json::parse(R"({"everything":false,"location":true,"groups":["XMP"],"z":0})")
                  .get<EraseScope>(),
              (EraseScope{false, true, {"XMP"}}));
    // Unlike WriteOptions, an erase scope has no defaults: a missing key is an error, and the
    // message must name that key. ADD_FAILURE covers the case that nothing is thrown.
    try {
        (void)json::parse(R"({"everything":false,"groups":[]})").get<EraseScope>();
        ADD_FAILURE() << "a missing key must be refused";
    } catch (const json::exception& e) {
        EXPECT_NE(std::string(e.what()).find("location"), std::string::npos) << e.what();
    }

    // In a restore record null reads like a missing key, for single values and for the list of
    // people alike, while text in place of a number still throws.
    auto r = json::parse(R"({"date":"2020:01:02 03:04:05","lat":1.5,"lon":null,"people":null})")
                 .get<Restore>();
    EXPECT_EQ(r.date, "2020:01:02 03:04:05");
    EXPECT_EQ(r.lat, 1.5);
    EXPECT_FALSE(r.lon);
    EXPECT_TRUE(r.people.empty());
    EXPECT_EQ(json::parse(R"({"people":["Ann"]})").get<Restore>().people, Args{"Ann"});
    EXPECT_THROW(json::parse(R"({"lat":"north"})").get<Restore>(), json::exception);
}

}  // namespace

// key_problem returns nothing for an accepted key and a message for a refused one. Each key is
// tried in both modes, because tags that rename, move or re-date the file itself are allowed only
// in the editor.
TEST(Args, tag_keys_name_tags_only) {
    using exif_core::args::FileTags;
    using exif_core::args::key_problem;
    struct Case {
        const char* key;
        bool in_editor;  // accepted with the editor's file tags
        bool in_batch;   // accepted with none
    };
    // File tags are recognised by their whole name, in any case and with or without a group:
    // "directory" is refused in a batch, "DirectoryName" is not. Names such as "csv" and "j" are
    // refused because ExifTool reads them as options. A trailing "-", "+" or "<" is refused
    // because TAG-=, TAG+= and TAG<= are different operations from TAG=, while a dash inside a
    // name, as in "Title-de", is fine.
    const Case cases[] = {
        {"EXIF:Artist", true, true},
        {"Artist", true, true},
        {"XMP-dc:Subject", true, true},
        {"Title-de", true, true},
        {"XMP:XMP-dc:Caption-Abstract", true, true},
        {"Comment", true, true},
        {"DirectoryName", true, true},
        {"System:FileName", true, false},
        {"directory", true, false},
        {"FileModifyDate", true, false},
        {"File:FilePermissions", true, false},
        {"FileCreateDate", true, false},
        {"HardLink", false, false},
        {"symlink", false, false},
        {"TestName", false, false},
        {"Geotag", false, false},
        {"Geotime", false, false},
        {"Geosync", false, false},
        {"FileUserID", false, false},
        {"FileGroupID", false, false},
        {"csv", false, false},
        {"JSON", false, false},
        {"j", false, false},
        {"tagsFromFile", false, false},
        {"addTagsFromFile", false, false},
        {"Comment<", false, false},
        {"Artist-", false, false},
        {"-Artist", false, false},
        {"Artist+", false, false},
        {"Artist#", false, false},
        {"Title=x", false, false},
        {"XP*", false, false},
        {"All Dates", false, false},
        {"EXIF:", false, false},
        {":Artist", false, false},
        {"a::b", false, false},
        {"", false, false},
        {"Titl\xC3\xA9", false, false},
    };
    for (const auto& c : cases) {
        auto editor = key_problem(c.key, FileTags::Editable);
        auto batch = key_problem(c.key, FileTags::Refused);
        EXPECT_EQ(!editor, c.in_editor) << c.key << ": " << editor.value_or("");
        EXPECT_EQ(!batch, c.in_batch) << c.key << ": " << batch.value_or("");
        // The message has to quote the key as it was typed. The empty key is left out, as there is
        // nothing to quote.
        if (batch && *c.key) {
            EXPECT_NE(batch->find("\"" + std::string(c.key) + "\""), std::string::npos);
        }
    }
    // For Directory the message must also mention moving, since writing that tag moves the file.
    EXPECT_NE(key_problem("Directory", FileTags::Refused)->find("move"), std::string::npos);
}

// Date keys match by tag name, in any case and under any group. "Keys:CreationDate2" shows that a
// longer name does not match, and "Date:x" that the group part does not count.
TEST(Args, quicktime_date_keys_and_list_separators) {
    using exif_core::args::is_quicktime_date_key;
    using exif_core::args::list_separator;
    for (const char* key : {"QuickTime:CreateDate", "Track1:TrackModifyDate", "MediaCreateDate",
                            "alldates", "CREATEDATE"})
        EXPECT_TRUE(is_quicktime_date_key(key)) << key;
    for (const char* key : {"EXIF:DateTimeOriginal", "Artist", "Keys:CreationDate2", "Date:x"})
        EXPECT_FALSE(is_quicktime_date_key(key)) << key;

    struct Case {
        std::vector<std::string> items, plain;
        std::string sep;
    };
    // The plain texts matter only once a list item holds a comma: "Hello, world" alone leaves ", "
    // in place. After that a separator is chosen that occurs in no item and no plain text: ";" is
    // taken in "x;y", so "|" follows. When ";", "|" and "/" all occur, the semicolon is repeated,
    // to ";;" and then ";;;", until the result is not found in any text.
    const Case cases[] = {
        {{"a", "b"}, {"Hello, world"}, ", "},  // no item holds a comma: as ever
        {{}, {}, ", "},
        {{"Waco, Texas", "dog"}, {}, ";"},
        {{"Waco, Texas"}, {"x;y"}, "|"},
        {{"a,b;c", "d|e"}, {"f/g"}, ";;"},
        {{"a,;;b", "|", "/"}, {}, ";;;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_separator(c.items, c.plain), c.sep) << testing::PrintToString(c.items);
}
