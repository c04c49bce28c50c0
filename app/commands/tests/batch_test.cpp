/*
 * Checks how batch edits become ExifTool command lines, without running ExifTool. An operation
 * arrives as JSON, `parse_batch_op` turns it into a typed value or throws `DecodeError`, and
 * `batch_jobs` combines that value with the selected paths into one job per file, holding the path
 * and its arguments. The tests compare argument lists in exact order, since ExifTool gives meaning
 * to position as well as content. The last test covers `write_tag_args` and `delete_tags_args`,
 * which build the arguments of tag edits without an operation around them.
 */
#include "commands/batch.hpp"

#include <gtest/gtest.h>

#include "commands/tags.hpp"

using namespace quarlo::commands;
using nlohmann::json;
using Args = std::vector<std::string>;

namespace {
// Takes the same two steps for each test, so a failure may come from parsing or from building.
// Operations that carry their own paths are given a list that should have no effect.
std::vector<Job> jobs_of(const char* op_json, std::vector<std::string> paths = {"/p/a.jpg"}) {
    return batch_jobs(parse_batch_op(json::parse(op_json)), paths);
}
}  // namespace

TEST(BatchOps, build_the_arguments_of_every_operation) {
    struct Case {
        // For setMany, a bare Keywords in any letter case is written a second time as
        // XMP-dc:Subject, while IPTC:Keywords with its group is not. The UTF-8 charset mark goes
        // with a bare Keywords that has a value; clearing it adds none. Plain text keeps the ", "
        // separator, so "a, b" is two keywords, but the list item "a, b" is one, and the separator
        // moves on to a character that no item holds: ";" or, as "x;y" in another field already
        // uses that, "|".
        const char* op;
        // The extension decides which date tags are used, in any letter case. Shifting the taken
        // date of clip.MOV names QuickTime:CreateDate, Keys:CreationDate and DateTimeOriginal.
        // Geotagging starts from CreateDate for v.mp4 and from DateTimeOriginal for a.jpg; with an
        // empty `tz` the video gets +00:00, as its dates are UTC, and the photo gets no zone.
        std::vector<std::string> paths;
        // Numbers are turned into ExifTool's forms. A shift of -93784 seconds is 86400 + 7200 +
        // 180 + 4, so "0:0:1 2:3:4" with the sign moved into `-=`; zero counts as positive. A sync
        // of 3725 becomes +1:02:05, and zero leaves the argument out. A gap of 30 minutes is 1800
        // seconds for both limits. A latitude below zero gives the reference S. For copyFrom, an
        // empty `sets` or one that contains "all" copies everything, whatever else it lists.
        Args expected;
    };
    const Case cases[] = {
        {R"({"type":"setMany","fields":[["keywords","a, b"],["IPTC:Keywords","x"],["Keywords",""]]})",
         {"/p/a.jpg"},
         {"-m", "-sep", ", ", "-keywords=a, b", "-XMP-dc:Subject=a, b",
          "-IPTC:CodedCharacterSet=UTF8", "-IPTC:Keywords=x", "-Keywords=", "-XMP-dc:Subject="}},
        // Items travel as items: joined with a separator none of them holds, texts left whole.
        {R"({"type":"setMany","fields":[["XMP-dc:Subject",["Waco, Texas","dog"]],["Title","Hello, world"]]})",
         {"/p/a.jpg"},
         {"-m", "-sep", ";", "-XMP-dc:Subject=Waco, Texas;dog", "-Title=Hello, world"}},
        {R"({"type":"setMany","fields":[["Keywords",["a, b"]],["Artist","x;y"]]})",
         {"/p/a.jpg"},
         {"-m", "-sep", "|", "-Keywords=a, b", "-XMP-dc:Subject=a, b",
          "-IPTC:CodedCharacterSet=UTF8", "-Artist=x;y"}},
        {R"({"type":"setMany","fields":[["Keywords",[]],["XMP-dc:Subject",["a","b"]]]})",
         {"/p/a.jpg"},
         {"-m", "-sep", ", ", "-Keywords=", "-XMP-dc:Subject=", "-XMP-dc:Subject=a, b"}},
        // QuickTime dates are read as UTC, so they are written that way.
        {R"({"type":"setMany","fields":[["Artist","A"],["QuickTime:CreateDate","2024:06:01 18:00:00+02:00"]]})",
         {"/p/v.mp4"},
         {"-m", "-sep", ", ", "-api", "QuickTimeUTC=1", "-Artist=A",
          "-QuickTime:CreateDate=2024:06:01 18:00:00+02:00"}},
        {R"({"type":"shiftDate","seconds":-93784,"scope":"all"})",
         {"/p/a.jpg"},
         {"-m", "-AllDates-=0:0:1 2:3:4"}},
        {R"({"type":"shiftDate","seconds":0,"scope":"taken"})",
         {"/p/clip.MOV"},
         {"-m", "-QuickTime:CreateDate+=0:0:0 0:0:0", "-Keys:CreationDate+=0:0:0 0:0:0",
          "-DateTimeOriginal+=0:0:0 0:0:0"}},
        {R"({"type":"geotag","options":{"track":"/t.gpx","tz":"+02:00","syncSeconds":3725,"maxGapMinutes":30}})",
         {"/p/a.jpg"},
         {"-geotag=/t.gpx", "-geotime<${DateTimeOriginal}+02:00", "-geosync=+1:02:05", "-api",
          "GeoMaxIntSecs=1800", "-api", "GeoMaxExtSecs=1800"}},
        {R"({"type":"geotag","options":{"track":"/t.gpx","tz":"","syncSeconds":-61,"maxGapMinutes":0}})",
         {"/p/v.mp4"},
         {"-geotag=/t.gpx", "-geotime<${CreateDate}+00:00", "-geosync=-0:01:01", "-api",
          "GeoMaxIntSecs=0", "-api", "GeoMaxExtSecs=0"}},
        {R"({"type":"geotag","options":{"track":"t","tz":"","syncSeconds":0,"maxGapMinutes":1}})",
         {"/p/a.jpg"},
         {"-geotag=t", "-geotime<${DateTimeOriginal}", "-api", "GeoMaxIntSecs=60", "-api",
          "GeoMaxExtSecs=60"}},
        {R"({"type":"copyFrom","source":"/s.jpg","sets":["gps","dates"]})",
         {"/p/a.jpg"},
         {"-m", "-tagsFromFile", "/s.jpg", "-gps:all", "-GPSLatitude", "-GPSLatitudeRef",
          "-GPSLongitude", "-GPSLongitudeRef", "-GPSAltitude", "-GPSAltitudeRef",
          "-Keys:GPSCoordinates<GPSPosition", "-UserData:GPSCoordinates<GPSPosition",
          "-ItemList:GPSCoordinates<GPSPosition", "-AllDates", "-OffsetTime", "-OffsetTimeOriginal",
          "-OffsetTimeDigitized", "-SubSecTimeOriginal"}},
        {R"({"type":"copyFrom","source":"/s.jpg","sets":["dates","all"]})",
         {"/p/a.jpg"},
         {"-m", "-tagsFromFile", "/s.jpg", "-all:all"}},
        {R"({"type":"copyFrom","source":"/s.jpg","sets":[]})",
         {"/p/a.jpg"},
         {"-m", "-tagsFromFile", "/s.jpg", "-all:all"}},
        {R"({"type":"replaceBinary","key":"EXIF:ThumbnailImage","image":"/i.jpg"})",
         {"/p/a.jpg"},
         {"-EXIF:ThumbnailImage<=/i.jpg"}},
        {R"({"type":"removeLocation"})",
         {"/p/a.jpg"},
         {"-gps:all=", "-XMP-exif:GPS*=", "-ItemList:GPSCoordinates=", "-UserData:GPSCoordinates=",
          "-Keys:GPSCoordinates="}},
        {R"({"type":"setLocation","lat":-33.8688,"lon":151.2093})",
         {"/p/a.jpg"},
         {"-m", "-GPSLatitude=-33.8688", "-GPSLatitudeRef=S", "-GPSLongitude=151.2093",
          "-GPSLongitudeRef=E", "-ItemList:GPSCoordinates#=-33.8688 151.2093 0",
          "-UserData:GPSCoordinates#=-33.8688 151.2093 0",
          "-Keys:GPSCoordinates#=-33.8688 151.2093 0"}},
        {R"({"type":"setDate","value":"2024:05:01 10:00:00","offset":"+02:00","scope":"all"})",
         {"/p/a.jpg"},
         {"-m", "-AllDates=2024:05:01 10:00:00", "-OffsetTimeOriginal=+02:00",
          "-OffsetTimeDigitized=+02:00", "-OffsetTime=+02:00"}},
    };
    for (const auto& c : cases) {
        auto jobs = jobs_of(c.op, c.paths);
        // The assertion has to stop the test here, since the next lines index the first job. The
        // operation is printed because the cases have no names of their own.
        ASSERT_EQ(jobs.size(), 1u) << c.op;
        EXPECT_EQ(jobs[0].path, c.paths[0]) << c.op;
        EXPECT_EQ(jobs[0].args, c.expected) << c.op;
    }
}

TEST(BatchOps, choose_the_files_they_write) {
    auto copy = jobs_of(R"({"type":"copyFrom","source":"/s.jpg","sets":[]})",
                        {"/a.jpg", "/s.jpg", "/b.jpg", "/s.jpg/"});
    ASSERT_EQ(copy.size(), 3u);  // the source is dropped; only an exact match counts
    EXPECT_EQ(copy[0].path, "/a.jpg");
    // "/s.jpg/" is kept with its slash, so paths are compared as text and not normalised first.
    EXPECT_EQ(copy[2].path, "/s.jpg/");

    // setDates brings a path, date and offset in each item, so the list passed beside it is
    // ignored. A null offset writes the date alone and leaves the offset tags untouched.
    auto dates = jobs_of(
        R"({"type":"setDates","scope":"taken","items":[["/x.jpg","2020:01:01 00:00:00",null],["/y.mov","2021:02:02 02:02:02","+01:00"]]})",
        {"/ignored.jpg"});
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0].path, "/x.jpg");
    EXPECT_EQ(dates[0].args, (Args{"-m", "-DateTimeOriginal=2020:01:01 00:00:00"}));
    EXPECT_EQ(dates[1].path, "/y.mov");
    // For the .mov file an API option comes right after "-m", ahead of the date it applies to.
    EXPECT_EQ(dates[1].args[1], "-api");

    // People are added to a list tag. Each name is removed and then added again, so a name that
    // the file already has ends up there once, not twice. The files again come from the items: the
    // path list is empty.
    auto restore = jobs_of(
        R"({"type":"restore","onlyMissing":true,"items":[["/r.jpg",{"people":["Ann"]}]]})", {});
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(restore[0].args,
              (Args{"-m", "-XMP-iptcExt:PersonInImage-=Ann", "-XMP-iptcExt:PersonInImage+=Ann"}));
}

TEST(BatchOps, malformed_operations_are_rejected_before_anything_runs) {
    // Each entry must fail in parsing, before a job exists. Values are not converted: 1.5 and "10"
    // are no whole seconds, and 4294967296 is one more than 32 bits hold. A setDates item needs
    // its third element even when that is null. One bad key rejects the whole operation, as with
    // Artist beside Directory. A key ending in "<" or "-" would join the "=" after it into another
    // operator, `<=` reading the value from a file and `-=` removing it.
    const char* bad[] = {
        R"({})",
        R"({"type":"nope"})",
        R"({"type":"shiftDate","scope":"all"})",
        R"({"type":"shiftDate","seconds":1.5,"scope":"all"})",
        R"({"type":"shiftDate","seconds":"10","scope":"all"})",
        R"({"type":"shiftDate","seconds":10,"scope":"some"})",
        R"({"type":"geotag","options":{"track":"t","tz":"","syncSeconds":0,"maxGapMinutes":-1}})",
        R"({"type":"geotag","options":{"track":"t","tz":"","syncSeconds":0,"maxGapMinutes":4294967296}})",
        R"({"type":"setDates","scope":"all","items":[["/x.jpg","2020:01:01 00:00:00"]]})",
        R"({"type":"setLocation","lat":"1","lon":2})",
        R"({"type":"copyFrom","source":"/s","sets":["everything"]})",
        R"({"type":"setMany","fields":[["a"]]})",
        R"({"type":"setMany","fields":[["Artist",5]]})",
        R"({"type":"setMany","fields":[["Artist",["a",5]]]})",
        // Keys that are no tag names, or file-system pseudo tags, write nothing at all.
        R"({"type":"setMany","fields":[["Artist","Ann"],["Directory","/tmp/x"]]})",
        R"({"type":"setMany","fields":[["System:FileName","x.jpg"]]})",
        R"({"type":"setMany","fields":[["FileModifyDate","2020:01:01 00:00:00"]]})",
        R"({"type":"setMany","fields":[["HardLink","/tmp/l"]]})",
        R"({"type":"setMany","fields":[["Comment<","/etc/hostname"]]})",
        R"({"type":"setMany","fields":[["tagsFromFile","/etc/hostname"]]})",
        R"({"type":"setMany","fields":[["Artist-","Ann"]]})",
        R"({"type":"replaceBinary","key":"Directory","image":"/tmp/x"})",
        R"({"type":"replaceBinary","key":"ThumbnailImage<","image":"/i.jpg"})",
        R"([1,2])",
    };
    for (const char* b : bad)
        EXPECT_THROW(parse_batch_op(json::parse(b)), DecodeError) << b;
    // The user sees this text, so it has to name the field that is missing and not just say that
    // the operation is malformed.
    try {
        parse_batch_op(json::parse(R"({"type":"setLocation","lon":2})"));
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("lat"), std::string::npos);
    }
}

TEST(BatchOps, shift_of_the_smallest_integer_does_not_overflow) {
    // Built directly as a struct to reach the extreme value. Its magnitude, 9223372036854775808,
    // is one more than a signed 64-bit integer holds, so negating it as signed would overflow; the
    // size has to be formed as unsigned, with the sign carried by `-=`.
    auto jobs = batch_jobs(op::ShiftDate{INT64_MIN, exif_core::DateScope::Taken}, {"/a.jpg"});
    EXPECT_EQ(jobs[0].args[1], "-DateTimeOriginal-=" + shift_text(9223372036854775808ull));
}

TEST(TagWrites, build_assignments_lists_and_the_iptc_charset) {
    EXPECT_EQ(write_tag_args("EXIF:Artist", "Ann", false, false), (Args{"-EXIF:Artist=Ann"}));
    // With both flags set, the first adds "#", which makes ExifTool take 6 as the stored number
    // and not as a label, and the second adds the list separator.
    EXPECT_EQ(write_tag_args("EXIF:Orientation", "6", true, true),
              (Args{"-sep", ", ", "-EXIF:Orientation#=6"}));
    // The charset mark depends on two things: the group is IPTC in any letter case, and the text
    // goes beyond ASCII. The next two lines each drop one of them, XMP with "Köln" and IPTC with
    // "Bonn", and get no mark.
    EXPECT_EQ(write_tag_args("Iptc:Caption-Abstract", "Köln", false, false),
              (Args{"-Iptc:Caption-Abstract=Köln", "-IPTC:CodedCharacterSet=UTF8"}));
    EXPECT_EQ(write_tag_args("XMP-dc:Title", "Köln", false, false), (Args{"-XMP-dc:Title=Köln"}));
    EXPECT_EQ(write_tag_args("iptc:City", "Bonn", false, false), (Args{"-iptc:City=Bonn"}));
    using Items = std::vector<std::string>;
    // A list of items brings its own separator even with the list flag off. "Waco, Texas" holds
    // the usual ", ", so ";" is used and the place stays one item.
    EXPECT_EQ(write_tag_args("XMP-dc:Subject", Items{"Waco, Texas", "dog", "Barney"}, false, false),
              (Args{"-sep", ";", "-XMP-dc:Subject=Waco, Texas;dog;Barney"}));
    EXPECT_EQ(write_tag_args("IPTC:Keywords", Items{"Köln", "Bonn"}, false, true),
              (Args{"-sep", ", ", "-IPTC:Keywords=Köln, Bonn", "-IPTC:CodedCharacterSet=UTF8"}));
    // An empty list is not a no-op: it assigns nothing, which clears the tag.
    EXPECT_EQ(write_tag_args("XMP-dc:Subject", Items{}, false, true),
              (Args{"-sep", ", ", "-XMP-dc:Subject="}));
    EXPECT_EQ(write_tag_args("QuickTime:CreateDate", "2024:06:01 18:00:00+02:00", false, false),
              (Args{"-api", "QuickTimeUTC=1", "-QuickTime:CreateDate=2024:06:01 18:00:00+02:00"}));
    // Deleting uses the same empty assignment, one argument per tag in the order given.
    EXPECT_EQ(delete_tags_args({"EXIF:Artist", "XMP-dc:Creator"}),
              (Args{"-EXIF:Artist=", "-XMP-dc:Creator="}));
}
