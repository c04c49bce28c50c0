// The tag writes of the page (write_tag, delete_tags, the setMany and restore batches) through the
// dispatcher and the real ExifTool, on files made here and read back with ExifTool.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using fixtures::quote;
using fixtures::sh;
using nlohmann::json;

// The dispatcher over an application state whose ExifTool is the real one, started on the first
// request with the environment of that moment.
class Harness {
  public:
    // Each environment lookup comes back empty and each program lookup gives the ExifTool path
    // fixed at build time, so settings on the machine that runs the tests cannot change which
    // ExifTool answers.
    Harness()
        : state_(std::nullopt, LocateEnv{[](const char*) { return std::nullopt; },
                                         [](std::string_view) -> std::optional<fs::path> {
                                             return fs::path(QUARLO_EXIFTOOL);
                                         }}),
          runtime_(2, 1),
          ctx_{state_, nullptr, events_, runtime_} {}

    CommandResult call(std::string name, json args) {
        return quarlo::commands::testing::call_known(ctx_, std::move(name), std::move(args));
    }

    // The results of a write command that must succeed as a command.
    json write(std::string name, json args) {
        // The object is set here for each write, so callers leave "opts" out of their arguments;
        // one they passed would be replaced.
        args["opts"] = json::object();
        auto r = call(std::move(name), std::move(args));
        // A failed command is recorded without ending the test, and the null returned below has
        // size 0. Callers therefore assert a size of 1 before they look at the first result.
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        // The trip through text gives a plain json value, which compares with the expected values
        // whatever the key order of the answer was.
        return r.ok() ? json::parse(r.value().dump()) : json();
    }

  private:
    // Members are built in the order they are declared, so ctx_ has to stay last: its initializer
    // uses the three above it.
    AppState state_;
    NoEvents events_;
    Runtime runtime_;
    Context ctx_;
};

// One tag as ExifTool's JSON gives it (an array for a list), null when the file has none.
json read_tag(const fs::path& file, const std::string& tag, const std::string& extra = "") {
    // -j asks for JSON and -n for values without print conversion, so ratings and the like come
    // back as numbers. extra goes into the shell command unquoted and may hold several options;
    // tag is unquoted too, so it must be free of shell characters.
    std::string out = fixtures::capture(quote(fixtures::exiftool()) + " -j -n " + extra + " -" +
                                        tag + " " + quote(file.string()) + " 2>/dev/null");
    // Parsing without exceptions turns empty or broken output into a discarded value. That is no
    // array, so the next line answers null, just as for a tag the file does not have.
    auto j = json::parse(out, nullptr, false);
    if (!j.is_array() || j.empty()) return nullptr;
    // Without a -G option ExifTool's JSON names a tag without its group: "XMP-dc:Subject" is
    // looked up as "Subject". For a tag without a colon rfind gives npos, npos + 1 wraps to 0, and
    // the whole name is used.
    std::string name = tag.substr(tag.rfind(':') + 1);
    return j[0].contains(name) ? j[0][name] : json(nullptr);
}

// Makes a one-colour picture with ImageMagick, so the tags the tests look for are there only once
// a test has written them. The # needs no quoting because it stands inside a word, where the shell
// does not start a comment.
fs::path jpeg(const fixtures::TempDir& d, const std::string& name) {
    fs::path p = d.path / name;
    sh("convert -size 16x16 xc:#3366aa " + quote(p.string()));
    return p;
}

// Sets TZ for this process and the ExifTool it starts; the zone before is restored.
struct Zone {
    // Empty means that TZ was not set at all, which differs from a TZ set to an empty text. The
    // value is copied because the pointer from getenv may no longer hold after setenv.
    std::optional<std::string> before;
    explicit Zone(const char* tz) {
        if (const char* b = std::getenv("TZ")) before = b;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An unset TZ is unset again rather than made empty, and tzset makes the C library of this
    // process take up the zone put back.
    ~Zone() {
        if (before) {
            ::setenv("TZ", before->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
};

TEST(TagWritesOnExifTool, quicktime_dates_mean_what_the_reads_show) {
    // This must come before the first request to the harness, because ExifTool takes its
    // environment when it starts. Berlin is two hours ahead of UTC in June, so 12:30 stored is
    // 14:30 shown, and a conversion that is skipped or done twice gives a different hour.
    Zone berlin("Europe/Berlin");
    fixtures::TempDir d;
    fs::path clip = d.path / "clip.mp4";
    sh("ffmpeg -loglevel error -y -f lavfi -i color=red:s=32x32:d=0.2 -c:v libx264 -pix_fmt "
       "yuv420p " +
       quote(clip.string()));
    // With QuickTimeUTC on and a value ending in Z, the number stored in the clip is 12:30 UTC
    // whatever the local zone is. The option is given here only, and the read of the stored value
    // below goes without it.
    sh(quote(fixtures::exiftool()) +
       " -q -overwrite_original -api QuickTimeUTC=1 '-QuickTime:CreateDate=2024:06:01 12:30:00Z' " +
       quote(clip.string()));
    // These bytes are put back before each case and are also what a save without a change is
    // compared with.
    const auto original = fixtures::read_file(clip);

    Harness h;
    auto meta = h.call("read_metadata", {{"path", clip.string()}});
    ASSERT_TRUE(meta.ok()) << meta.error();
    std::string key, shown;
    // The key is built from the group1 the read reported, as the write has to use the name the
    // reader was given. If nothing matches, both strings stay empty and the assertion below ends
    // the test.
    for (const auto& t : meta.value()["tags"])
        if (t["group0"] == "QuickTime" && t["name"] == "CreateDate") {
            key = t["group1"].get<std::string>() + ":CreateDate";
            shown = t["value"];
        }
    ASSERT_EQ(shown, "2024:06:01 14:30:00+02:00") << "read in the local zone";

    struct Case {
        const char* how;
        std::string value;
        const char* stored;  // as ExifTool reads it without converting: UTC
    };
    // Both write paths get the same two values. The first is the text just read and must lead back
    // to the stored 12:30; the second is a real change, where 18:00 at +02:00 has to be stored as
    // 16:00.
    const Case cases[] = {
        {"write_tag", shown, "2024:06:01 12:30:00"},
        {"write_tag", "2024:06:01 18:00:00+02:00", "2024:06:01 16:00:00"},
        {"setMany", shown, "2024:06:01 12:30:00"},
        {"setMany", "2024:06:01 18:00:00+02:00", "2024:06:01 16:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.value);
        fixtures::write_file(clip, original);
        // json::array is needed around the pair: from bare braces the library would make an object
        // out of a list of pairs that start with a string, and setMany is given a list of [key,
        // value].
        json r =
            std::string(c.how) == "write_tag"
                ? h.write("write_tag", {{"paths", {clip.string()}},
                                        {"key", key},
                                        {"value", c.value},
                                        {"raw", false},
                                        {"isList", false}})
                : h.write("run_batch",
                          {{"op", {{"type", "setMany"}, {"fields", json::array({{key, c.value}})}}},
                           {"paths", {clip.string()}}});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0]["ok"]) << r[0];
        // -s3 prints the bare value, and with no QuickTimeUTC option the stored time comes out
        // unconverted. ExifTool ends it with a newline, hence the "\n" in the comparison.
        std::string stored = fixtures::capture(
            quote(fixtures::exiftool()) + " -s3 -QuickTime:CreateDate " + quote(clip.string()));
        EXPECT_EQ(stored, std::string(c.stored) + "\n");
        // Equal dates would not be enough here: the bytes must match too, so even a rewrite of the
        // clip with the same date would fail.
        if (c.value == shown) {
            EXPECT_TRUE(fixtures::read_file(clip) == original)
                << "an unchanged save changes nothing";
        }
    }
}

TEST(TagWritesOnExifTool, list_items_holding_a_comma_stay_one_item) {
    fixtures::TempDir d;
    fs::path a = jpeg(d, "a.jpg");
    // Two assignments to a list tag in one command add two items. The first holds a comma, so code
    // that joins and splits at commas would turn the two items into three.
    sh(quote(fixtures::exiftool()) +
       " -q -overwrite_original '-XMP-dc:Subject=Waco, Texas' -XMP-dc:Subject=dog " +
       quote(a.string()));
    const auto original = fixtures::read_file(a);
    Harness h;

    auto meta = h.call("read_metadata", {{"path", a.string()}});
    ASSERT_TRUE(meta.ok()) << meta.error();
    // Stays null when no Subject row turns up, and then the comparison below fails instead of
    // passing on an empty list.
    json items;
    for (const auto& t : meta.value()["tags"])
        if (t["name"] == "Subject") items = t["items"];
    EXPECT_EQ(items, json({"Waco, Texas", "dog"})) << "the page gets the items, not only the text";

    const json added = {"Waco, Texas", "dog", "Barney"};
    auto set_many = [](json fields) {
        return json{{"op", {{"type", "setMany"}, {"fields", fields}}}};
    };
    struct Case {
        const char* how;
        const char* command;
        json args;
        // Read back by a separate ExifTool run, so the check does not lean on the application's
        // own reader.
        std::vector<std::pair<std::string, json>> expected;  // tag, what ExifTool reads back
    };
    // An ungrouped "Keywords" is expected in both XMP-dc:Subject and IPTC:Keywords. Text next to a
    // list keeps its comma, as "Ann, Bob" does for the creator, while a lone text "a, b" for the
    // subject becomes two items. Restored people go to PersonInImage and leave the two subjects as
    // they were.
    const Case cases[] = {
        {"tag editor",
         "write_tag",
         {{"key", "XMP-dc:Subject"}, {"value", added}, {"raw", false}, {"isList", true}},
         {{"XMP-dc:Subject", added}}},
        {"edit fields, keywords and a title with a comma",
         "run_batch",
         set_many(json::array({{"Keywords", added}, {"XMP-dc:Title", "Hello, world"}})),
         {{"XMP-dc:Subject", added}, {"IPTC:Keywords", added}, {"XMP-dc:Title", "Hello, world"}}},
        {"preset with a list and plain keywords text",
         "run_batch",
         set_many(json::array({{"XMP-dc:Subject", added}, {"XMP-dc:Creator", "Ann, Bob"}})),
         {{"XMP-dc:Subject", added}, {"XMP-dc:Creator", "Ann, Bob"}}},
        {"a preset saved as one text still splits at the comma",
         "run_batch",
         set_many(json::array({{"XMP-dc:Subject", "a, b"}})),
         {{"XMP-dc:Subject", json({"a", "b"})}}},
        {"takeout people",
         "run_batch",
         {{"op",
           {{"type", "restore"},
            {"onlyMissing", false},
            {"items", json::array({{a.string(), {{"people", {"Smith, John", "Ann"}}}}})}}}},
         {{"XMP-iptcExt:PersonInImage", json({"Smith, John", "Ann"})},
          {"XMP-dc:Subject", json({"Waco, Texas", "dog"})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case starts from the two subjects again; the last one expects exactly those to be
        // still there.
        fixtures::write_file(a, original);
        json args = c.args;
        args["paths"] = {a.string()};
        json r = h.write(c.command, args);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0]["ok"].get<bool>() && r[0]["changed"].get<bool>()) << r[0];
        for (const auto& [tag, want] : c.expected)
            EXPECT_EQ(read_tag(a, tag), want) << tag;
    }
}

TEST(TagWritesOnExifTool, a_value_exiftool_refuses_is_reported_with_the_file) {
    fixtures::TempDir d;
    fs::path a = jpeg(d, "a.jpg");
    Harness h;
    auto set_many = [](json fields) {
        return json{{"op", {{"type", "setMany"}, {"fields", fields}}}};
    };
    struct Case {
        const char* how;
        const char* command;
        json args;
        // Tells whether the file was written, which is separate from "ok": a refused value leaves
        // "ok" true and is told through the message.
        bool changed;
        const char* reason;  // part of the message
    };
    // The first case mixes a refused value with a good one: the artist still has to be written, so
    // "changed" is true while the message names the rating. The other two hold a single bad value,
    // so nothing changes.
    const Case cases[] = {
        {"edit fields: rating refused, artist written", "run_batch",
         set_many(json::array({{"Rating", "five stars"}, {"Artist", "Ann"}})), true, "Rating"},
        {"tag editor: a bad date",
         "write_tag",
         {{"key", "ExifIFD:DateTimeOriginal"},
          {"value", "yesterday"},
          {"raw", false},
          {"isList", false}},
         false,
         "Invalid date/time"},
        {"tag editor: a rating that is no number",
         "write_tag",
         {{"key", "IFD0:Rating"}, {"value", "five stars"}, {"raw", false}, {"isList", false}},
         false,
         "Rating"},
    };
    // The file is not put back between the cases, so the reads after the loop see the sum of all
    // three.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        json args = c.args;
        args["paths"] = {a.string()};
        json r = h.write(c.command, args);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0]["ok"]) << r[0];
        EXPECT_EQ(r[0]["changed"], c.changed) << r[0];
        EXPECT_NE(r[0]["message"].get<std::string>().find(c.reason), std::string::npos) << r[0];
    }
    EXPECT_EQ(read_tag(a, "IFD0:Artist"), "Ann");
    // Null means that the tag is missing, so neither attempt at "five stars" left a rating behind.
    EXPECT_EQ(read_tag(a, "IFD0:Rating"), nullptr);
}

TEST(TagWritesOnExifTool, keys_that_are_no_tag_names_write_nothing) {
    fixtures::TempDir d;
    fs::path a = jpeg(d, "a.jpg");
    // A real file with content, so that a key which made ExifTool load a value from this path
    // would have something to put into the photo.
    fs::path secret = d.path / "secret.txt";
    fixtures::write_file(secret, {'s', '3', 'c', 'r', '3', 't'});
    const auto original = fixtures::read_file(a);
    const fs::path away = d.path / "away";
    Harness h;

    struct Case {
        const char* command;
        json args;
        const char* arg;  // the argument the error names
    };
    auto tag = [&](const char* key, std::string value) {
        return json{{"key", key}, {"value", value}, {"raw", false}, {"isList", false}};
    };
    // A valid artist goes ahead of the key under test. If the batch wrote fields one by one until
    // it met the bad one, the byte comparison after the loop would show it.
    auto set_many = [](const char* key, std::string value) {
        return json{
            {"op",
             {{"type", "setMany"}, {"fields", json::array({{"Artist", "Ann"}, {key, value}})}}}};
    };
    // These keys are more than plain tag names in an ExifTool argument. "Comment<" followed by =
    // and a path reads the value from that file, "Artist-" followed by = removes a matching value,
    // tagsFromFile and csv are options, and HardLink, SymLink, FileName and Directory act on the
    // file itself.
    const Case cases[] = {
        {"write_tag", tag("HardLink", (d.path / "link.jpg").string()), "key"},
        {"write_tag", tag("SymLink", (d.path / "sym.jpg").string()), "key"},
        {"write_tag", tag("TestName", (d.path / "t.jpg").string()), "key"},
        {"write_tag", tag("Comment<", secret.string()), "key"},
        {"write_tag", tag("tagsFromFile", secret.string()), "key"},
        {"write_tag", tag("csv", secret.string()), "key"},
        {"write_tag", tag("Geotag", secret.string()), "key"},
        {"write_tag", tag("Artist-", "x"), "key"},
        {"delete_tags", {{"keys", {"Artist", "Comment<"}}}, "keys"},
        {"run_batch", set_many("Directory", away.string()), "op"},
        {"run_batch", set_many("FileName", "renamed.jpg"), "op"},
        {"run_batch", set_many("SymLink", (d.path / "sym.jpg").string()), "op"},
        {"run_batch", set_many("Comment<", secret.string()), "op"},
        {"run_batch",
         {{"op", {{"type", "replaceBinary"}, {"key", "Directory"}, {"image", away.string()}}}},
         "op"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        json args = c.args;
        args["paths"] = {a.string()};
        args["opts"] = json::object();
        // The plain call is used because write expects success; that is why "paths" and "opts" are
        // both filled in by hand above.
        auto r = h.call(c.command, args);
        ASSERT_FALSE(r.ok()) << r.value().dump();
        // The message has to name the argument in backquotes and, on the next line, say that a tag
        // is the matter.
        EXPECT_NE(r.error().find(std::string("`") + c.arg + "`"), std::string::npos) << r.error();
        EXPECT_NE(r.error().find("tag"), std::string::npos) << r.error();
    }
    // One comparison after the loop covers all the cases, since nothing restores the photo between
    // them.
    EXPECT_TRUE(fixtures::read_file(a) == original) << "the photo is byte for byte as it was";
    EXPECT_FALSE(fs::exists(away));
    // symlink_status looks at the link itself. A plain exists on the path would follow it and miss
    // a link whose target is gone.
    for (const char* n : {"link.jpg", "sym.jpg", "t.jpg", "renamed.jpg"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(d.path / n))) << n;

    // The tag editor renames a file on purpose: its System:FileName row is editable.
    json r = h.write("write_tag", {{"paths", {a.string()}},
                                   {"key", "System:FileName"},
                                   {"value", "b.jpg"},
                                   {"raw", false},
                                   {"isList", false}});
    // This write has to stay at the end, because it moves a.jpg to b.jpg and the path in a then
    // leads nowhere.
    EXPECT_TRUE(r[0]["ok"].get<bool>() && r[0]["changed"].get<bool>()) << r[0];
    EXPECT_TRUE(fs::exists(d.path / "b.jpg"));
}

}  // namespace
}  // namespace quarlo::commands
