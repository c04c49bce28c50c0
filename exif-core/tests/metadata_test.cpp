/*
 * Feeds ExifTool-style JSON through parse_json and checks the FileMetadata that comes out: how
 * keys split into groups and a name, which input kind, choices and write flag a tag gets, how
 * values become text, and the order of the tags. The first tests use hand-written JSON, often
 * through parse_one, and pick out results with find and group_runs. The last two run on real
 * images: Fixtures makes and tags them with external commands once, and both tests share its
 * results read-only. Those need convert, a writable /tmp and the ExifTool named by
 * QUARLO_EXIFTOOL.
 */
#include "exif_core/metadata.hpp"
#include "exif_core/tagdb.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using exif_core::FileMetadata;
using exif_core::InputKind;
using exif_core::Tag;
using exif_core::metadata::parse_json;
using exif_core::metadata::value_to_string;

// Returns the first match as a pointer into m.tags, or null when there is none. The pointer is
// good only while m lives and its tag list is not changed; one test also relies on it being the
// element's own address.
const Tag* find(const FileMetadata& m, const std::string& g0, const std::string& g1,
                const std::string& name) {
    for (const Tag& t : m.tags)
        if (t.group0 == g0 && t.group1 == g1 && t.name == name) return &t;
    return nullptr;
}

// The group0 sequence with repeats collapsed.
std::vector<std::string> group_runs(const FileMetadata& m) {
    // Only neighbouring repeats are merged, so a group that comes back after another one is listed
    // twice. Tags of EXIF, EXIF, File, EXIF would give EXIF, File, EXIF, which exposes a broken
    // grouping that a set of names would hide.
    std::vector<std::string> out;
    for (const Tag& t : m.tags)
        if (out.empty() || out.back() != t.group0) out.push_back(t.group0);
    return out;
}

FileMetadata parse_one(const std::string& object) {
    auto list = parse_json("[" + object + "]");
    EXPECT_EQ(list.size(), 1u);
    // An empty list has already been recorded as a failure above; the empty record keeps the test
    // running without reading list[0]. EXPECT is used there because ASSERT can only return from a
    // void function.
    return list.empty() ? FileMetadata{} : list[0];
}

TEST(MetadataModel, SplitsKeysAndLooksTagsUpInTheCatalogue) {
    // Three-part keys give both groups and the name. Two parts use the one group for both, as with
    // IPTC:Keywords, and a bare name goes under Other. Colons after the second stay in the name,
    // so Maker:Odd:Name:With:Colons ends as Name:With:Colons.
    auto m = parse_one(R"j({"SourceFile":"/x/a.jpg",
        "EXIF:IFD0:Make":"Canon",
        "EXIF:IFD0:Orientation":"Rotate 90 CW",
        "EXIF:IFD1:ThumbnailImage":"(Binary data 6812 bytes, use -b option to extract)",
        "XMP:XMP-dc:Subject":["a","b"],
        "IPTC:Keywords":"solo",
        "Composite:GPSPosition":"1, 2",
        "File:System:FileModifyDate":"2024:01:01 00:00:00+00:00",
        "File:System:FileSize":"4 kB",
        "System:FileName":"a.jpg",
        "Loose":1,
        "Maker:Odd:Name:With:Colons":"v",
        "XMP:XMP-x:Unknown":"u"})j");
    EXPECT_EQ(m.path, "/x/a.jpg");
    EXPECT_FALSE(m.read_only);

    const Tag* make = find(m, "EXIF", "IFD0", "Make");
    ASSERT_TRUE(make);
    EXPECT_EQ(make->value, "Canon");
    EXPECT_TRUE(make->writable);
    EXPECT_EQ(make->input, InputKind::Text);
    EXPECT_TRUE(make->basic);

    const Tag* orientation = find(m, "EXIF", "IFD0", "Orientation");
    ASSERT_TRUE(orientation);
    EXPECT_EQ(orientation->input, InputKind::SingleChoice);
    ASSERT_EQ(orientation->choices.size(), 8u);
    // A choice pairs the stored number with its printed text. The numbers start at 1, so index 5
    // holds "6".
    EXPECT_EQ(orientation->choices[5], (std::pair<std::string, std::string>{"6", "Rotate 90 CW"}));

    const Tag* thumb = find(m, "EXIF", "IFD1", "ThumbnailImage");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->binary, 6812u);
    EXPECT_EQ(thumb->input, InputKind::Thumbnail);

    const Tag* subject = find(m, "XMP", "XMP-dc", "Subject");
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->value, "a, b");
    EXPECT_TRUE(subject->is_list);
    // Being a list follows from the JSON value, not from the tag: Keywords can repeat, but a
    // single one arrives as a plain string.
    EXPECT_FALSE(find(m, "IPTC", "IPTC", "Keywords")->is_list);

    const Tag* position = find(m, "Composite", "Composite", "GPSPosition");
    ASSERT_TRUE(position);
    EXPECT_FALSE(position->writable);
    EXPECT_TRUE(position->basic);
    EXPECT_EQ(&m.tags.back(), position) << "Composite comes last";

    const Tag* modified = find(m, "File", "System", "FileModifyDate");
    EXPECT_TRUE(modified->writable);
    EXPECT_EQ(modified->input, InputKind::DateTime);
    const Tag* size = find(m, "File", "System", "FileSize");
    EXPECT_FALSE(size->writable);
    EXPECT_EQ(size->input, InputKind::Text);
    EXPECT_TRUE(size->basic);
    EXPECT_TRUE(find(m, "System", "System", "FileName")->writable);

    EXPECT_TRUE(find(m, "Other", "Other", "Loose"));
    EXPECT_TRUE(find(m, "Maker", "Odd", "Name:With:Colons"));
    const Tag* unknown = find(m, "XMP", "XMP-x", "Unknown");
    EXPECT_FALSE(unknown->writable);
    EXPECT_EQ(unknown->input, InputKind::Text);
}

TEST(MetadataModel, EveryCatalogueChoiceListReadsAsItsJson) {
    const auto& db = exif_core::tagdb::db();
    nlohmann::json object = nlohmann::json::object();
    std::map<std::string, nlohmann::json> expected;
    for (const auto& [key, entry] : db.map) {
        if (entry.choices.empty()) continue;
        std::string group = key.substr(0, key.find('\t'));
        if (group == "File") continue;
        std::string name = key.substr(key.find('\t') + 1);
        // The made-up second group G1 stands in for any real one, so the choices must be found by
        // the first group and the name alone. The catalogue key holds those two with a tab between
        // them.
        object[group + ":G1:" + name] = "v";
        expected[name + "@" + group] = nlohmann::json::parse(entry.choices);
    }
    ASSERT_FALSE(expected.empty());
    auto list = parse_json(nlohmann::json::array({object}).dump());
    ASSERT_EQ(list.size(), 1u);
    std::size_t checked = 0;
    for (const Tag& t : list[0].tags) {
        // at() throws on a tag that was not asked for, and the count after the loop catches one
        // that went missing.
        const auto& want = expected.at(t.name + "@" + t.group0);
        ASSERT_EQ(t.choices.size(), want.size()) << t.group0 << ":" << t.name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(t.choices[i].first, want[i][0].get<std::string>()) << t.name;
            ASSERT_EQ(t.choices[i].second, want[i][1].get<std::string>()) << t.name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, expected.size());
}

TEST(MetadataModel, BinaryValuesAndTheirCounts) {
    struct Case {
        const char* value;
        // Set only when a number can be read after the opening text. A plus sign and extra spaces
        // are accepted; the long row of nines does not fit in 64 bits and so counts as no number,
        // not as a wrapped value.
        std::optional<std::uint64_t> count;
    } cases[] = {
        {"(Binary data 6812 bytes, use -b option to extract)", 6812},
        {"(Binary data +12 bytes)", 12},
        {"(Binary data  7 bytes)", 7},
        {"(Binary data x bytes)", std::nullopt},
        {"(Binary data ", std::nullopt},
        {"(Binary data 99999999999999999999999 bytes)", std::nullopt},
        {"Binary data 5 bytes", std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = parse_one(std::string(R"j({"XMP:XMP-x:Blob":")j") + c.value + "\"}");
        ASSERT_EQ(m.tags.size(), 1u);
        EXPECT_EQ(m.tags[0].binary, c.count) << c.value;
        EXPECT_EQ(m.tags[0].input, c.count ? InputKind::Binary : InputKind::Text) << c.value;
    }
    auto m = parse_one(R"j({"PNG:Palette":"(Binary data 6 bytes)",
                           "QuickTime:CoverArt":"(Binary data 9 bytes)"})j");
    EXPECT_EQ(find(m, "PNG", "PNG", "Palette")->input, InputKind::Binary);
    EXPECT_EQ(find(m, "QuickTime", "QuickTime", "CoverArt")->input, InputKind::Thumbnail);
}

// Null becomes empty text but keeps its place in a list, hence "a, , b". Nested lists are
// flattened into one row, while an object is written out as JSON with its keys sorted, since
// nlohmann::json stores them that way. The two longest integers are the largest unsigned and the
// smallest signed 64-bit values, and must print without passing through a double.
TEST(MetadataModel, ValueTextOfEveryJsonType) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"200", "200"},
        {"true", "true"},
        {"false", "false"},
        {"null", ""},
        {"1.8", "1.8"},
        {"3.0", "3.0"},
        {"-0.5", "-0.5"},
        {"[[1,2],3]", "1, 2, 3"},
        {R"j(["a",null,"b"])j", "a, , b"},
        {"[]", ""},
        {R"j({"b":1,"a":[true]})j", R"j({"a":[true],"b":1})j"},
        {R"j("x\ty")j", "x\ty"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_to_string(nlohmann::json::parse(c.json)), c.text) << c.json;
}

TEST(MetadataModel, KeysInByteOrderAndARepeatedKeyKeepsItsLastValue) {
    auto m = parse_one(R"j({"XMP:XMP-dc:b":"1","XMP:XMP-dc:B":"2","XMP:XMP-dc:a":"first",
                           "XMP:XMP-dc:a":"last","XMP:XMP-dc:A":"3"})j");
    std::vector<std::string> got;
    for (const Tag& t : m.tags)
        got.push_back(t.name + "=" + t.value);
    // Lower-cased names decide; equal ones keep the keys' byte order (capitals first).
    EXPECT_EQ(got, (std::vector<std::string>{"A=3", "a=last", "B=2", "b=1"}));
}

TEST(MetadataModel, GroupOrderPutsCommonGroupsFirstAndCompositeLast) {
    auto m = parse_one(R"j({
        "Composite:ImageSize":"1x1", "File:System:FileName":"a", "System:Other:X":"x",
        "File:FileType":"JPEG", "JUMBF:JUMBF:A":"1", "JFIF:JFIF:B":"1", "MakerNotes:Canon:C":"1",
        "zeta:z:D":"1", "Apple:Apple:E":"1", "GIF:GIF:F":"1", "QuickTime:Track1:G":"1",
        "EXIF:SubIFD:H":"1", "EXIF:IFD1:I":"1", "EXIF:IFD0:J":"1", "EXIF:MakerIFD:K":"1",
        "EXIF:AnotherIFD:L":"1", "XMP:XMP-dc:M":"1", "IPTC:IPTC:N":"1", "PDF:PDF:O":"1",
        "ExifTool:ExifTool:P":"1", "ICC_Profile:ICC-header:Q":"1"})j");
    // File shows up twice because the System tag sorts between the two File tags and group_runs
    // merges neighbours only.
    EXPECT_EQ(group_runs(m),
              (std::vector<std::string>{"EXIF", "XMP", "IPTC", "QuickTime", "PDF", "GIF", "Apple",
                                        "ExifTool", "zeta", "JFIF", "ICC_Profile", "MakerNotes",
                                        "JUMBF", "File", "System", "File", "Composite"}));
    std::vector<std::string> exif;
    for (const Tag& t : m.tags)
        if (t.group0 == "EXIF") exif.push_back(t.group1);
    EXPECT_EQ(exif, (std::vector<std::string>{"IFD0", "IFD1", "SubIFD", "AnotherIFD", "MakerIFD"}));
}

TEST(MetadataModel, NonArraysAndBrokenTextGiveNothing) {
    EXPECT_TRUE(parse_json("").empty());
    EXPECT_TRUE(parse_json("{\"SourceFile\":\"a\"}").empty());
    EXPECT_TRUE(parse_json("[{\"a\":1}").empty());
    EXPECT_TRUE(parse_json(std::string(1000, '[') + std::string(1000, ']')).empty());
    auto list = parse_json(R"j([1, {"SourceFile":7, "EXIF:IFD0:Make":"x"}, "s", {}])j");
    // The number and the string are dropped, while both objects are kept, the empty one too. A
    // SourceFile that isn't text leaves the path empty and does not cost the record its tags.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "");
    EXPECT_EQ(list[0].tags.size(), 1u);
    EXPECT_TRUE(list[1].tags.empty());
}

TEST(MetadataModel, ListsKeepTheirItemsBesideTheJoinedText) {
    auto m = parse_one(
        R"j({"SourceFile":"a.jpg","XMP:XMP-dc:Subject":["Waco, Texas","dog",7],"IPTC:IPTC:Keywords":"Waco, Texas"})j");
    const Tag* subject = find(m, "XMP", "XMP-dc", "Subject");
    ASSERT_TRUE(subject);
    // The joined text can't be split back: the comma in "Waco, Texas" looks just like a separator,
    // and three items would read as four. The separate items keep that difference; the number 7
    // becomes text in both.
    EXPECT_EQ(subject->value, "Waco, Texas, dog, 7");
    EXPECT_EQ(subject->items, (std::vector<std::string>{"Waco, Texas", "dog", "7"}));
    EXPECT_TRUE(find(m, "IPTC", "IPTC", "Keywords")->items.empty())
        << "one keyword is a plain text";
    nlohmann::ordered_json j = *subject;
    EXPECT_EQ(j["items"], nlohmann::ordered_json::array({"Waco, Texas", "dog", "7"}));
}

TEST(MetadataModel, JsonRecordsKeepDeclarationOrder) {
    auto m = parse_one(R"j({"SourceFile":"a.jpg","EXIF:IFD0:Orientation":"Horizontal (normal)"})j");
    // ordered_json keeps keys as they were added; plain nlohmann::json would sort them and hide a
    // changed order.
    nlohmann::ordered_json j = m;
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "tags", "readOnly"}));
    keys.clear();
    for (const auto& [k, v] : j["tags"][0].items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"group0", "group1", "name", "value", "isList", "binary",
                                        "writable", "input", "choices", "basic", "items"}));
    EXPECT_EQ(j["tags"][0]["input"], "singleChoice");
    EXPECT_EQ(j["tags"][0]["choices"][0],
              nlohmann::ordered_json::array({"1", "Horizontal (normal)"}));
    EXPECT_TRUE(j["tags"][0]["binary"].is_null());
}

// Files made by the real encoders and tagged by the real ExifTool, once per test process.
class Fixtures {
  public:
    static const Fixtures& get() {
        static Fixtures f;
        return f;
    }
    std::string jpeg_json, png_json;
    std::filesystem::path dir;

    ~Fixtures() {
        // The error_code form keeps a failed delete from throwing out of a destructor. If no
        // folder was made, dir is empty and nothing is removed.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

  private:
    Fixtures() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/quarlo-meta-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) return;
        dir = made;
        const std::string d = dir.string();
        const std::string et = QUARLO_EXIFTOOL;
        run("convert -size 64x48 xc:red '" + d + "/a.jpg'");
        // Becomes the embedded thumbnail, so it has to exist before the ExifTool command below
        // reads it with <=.
        run("convert -size 16x12 xc:blue '" + d + "/t.jpg'");
        run("convert -size 8x8 xc:green '" + d + "/p.png'");
        // The # after a tag name writes the stored number directly: Orientation 6 is read back as
        // "Rotate 90 CW". Subject is given twice to get a two-item list, Keywords once to get a
        // plain string.
        run("'" + et + "' -q -q -overwrite_original -Make=Canon '-Model=EOS R5' -Orientation#=6 " +
            "-ColorSpace#=1 -ISO=200 -FNumber=1.8 '-DateTimeOriginal=2023:07:14 18:02:11' " +
            "-GPSLatitude=48.1 -GPSLatitudeRef=N -GPSLongitude=11.5 -GPSLongitudeRef=E " +
            "-XMP-dc:Subject=a -XMP-dc:Subject=b -IPTC:Keywords=solo '-ThumbnailImage<=" + d +
            "/t.jpg' '" + d + "/a.jpg'");
        run("'" + et + "' -q -q -overwrite_original -XMP-dc:Title=Hello -PNG:Comment=hi '" + d +
            "/p.png'");
        // Begins with the quote that closes the ExifTool path and ends with the one that opens the
        // file name. -G0:1 yields the group0:group1:name keys that parse_json splits, and -a keeps
        // tags that share a name.
        const std::string read = "' -j -a -G0:1 -s -x ExifTool:all -api QuickTimeUTC=1 '";
        jpeg_json = run("'" + et + read + d + "/a.jpg' 2>/dev/null");
        png_json = run("'" + et + read + d + "/p.png' 2>/dev/null");
    }

    // Collects standard output until the command closes it, and returns empty text if the pipe
    // can't be opened. The exit status is not reported, so a failed step shows up later as missing
    // output or tags.
    static std::string run(const std::string& command) {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    }
};

TEST(MetadataModelOnExifTool, JpegTagsComeInTheInspectorOrder) {
    const auto& f = Fixtures::get();
    auto list = parse_json(f.jpeg_json);
    ASSERT_EQ(list.size(), 1u) << f.jpeg_json;
    const FileMetadata& m = list[0];
    EXPECT_EQ(m.path, (f.dir / "a.jpg").string());
    EXPECT_EQ(group_runs(m),
              (std::vector<std::string>{"EXIF", "XMP", "IPTC", "JFIF", "File", "Composite"}));

    std::vector<std::string> sub, ifd0;
    for (const Tag& t : m.tags) {
        if (t.group0 != "EXIF") continue;
        if (sub.empty() || sub.back() != t.group1) sub.push_back(t.group1);
        if (t.group1 == "IFD0") ifd0.push_back(t.name);
    }
    EXPECT_EQ(sub, (std::vector<std::string>{"IFD0", "ExifIFD", "GPS", "IFD1"}));
    EXPECT_EQ(ifd0, (std::vector<std::string>{"Make", "Model", "Orientation", "ResolutionUnit",
                                              "XResolution", "YCbCrPositioning", "YResolution"}));

    const Tag* orientation = find(m, "EXIF", "IFD0", "Orientation");
    ASSERT_TRUE(orientation);
    EXPECT_EQ(orientation->value, "Rotate 90 CW");
    EXPECT_EQ(orientation->input, InputKind::SingleChoice);
    EXPECT_EQ(find(m, "EXIF", "ExifIFD", "FNumber")->input, InputKind::Decimal);
    EXPECT_EQ(find(m, "EXIF", "ExifIFD", "FNumber")->value, "1.8");
    EXPECT_EQ(find(m, "EXIF", "ExifIFD", "ISO")->value, "200");
    EXPECT_EQ(find(m, "EXIF", "ExifIFD", "DateTimeOriginal")->input, InputKind::DateTime);
    EXPECT_EQ(find(m, "EXIF", "GPS", "GPSLatitude")->input, InputKind::Map);
    EXPECT_EQ(find(m, "EXIF", "IFD1", "ThumbnailImage")->input, InputKind::Thumbnail);
    EXPECT_GT(find(m, "EXIF", "IFD1", "ThumbnailImage")->binary.value_or(0), 0u);
    EXPECT_TRUE(find(m, "XMP", "XMP-dc", "Subject")->is_list);
    EXPECT_EQ(find(m, "XMP", "XMP-dc", "Subject")->value, "a, b");
    EXPECT_FALSE(find(m, "Composite", "Composite", "GPSPosition")->writable);
    EXPECT_TRUE(find(m, "File", "System", "FileModifyDate")->writable);
}

TEST(MetadataModelOnExifTool, PngTagsComeInTheInspectorOrder) {
    const auto& f = Fixtures::get();
    auto list = parse_json(f.png_json);
    ASSERT_EQ(list.size(), 1u) << f.png_json;
    const FileMetadata& m = list[0];
    EXPECT_EQ(group_runs(m), (std::vector<std::string>{"XMP", "PNG", "File", "Composite"}));
    EXPECT_EQ(find(m, "XMP", "XMP-dc", "Title")->value, "Hello");
    EXPECT_TRUE(find(m, "XMP", "XMP-dc", "Title")->writable);
    EXPECT_EQ(find(m, "PNG", "PNG", "Comment")->value, "hi");
    EXPECT_EQ(find(m, "PNG", "PNG", "Palette")->input, InputKind::Binary);
    // Within PNG, names by their lower-cased form.
    std::vector<std::string> png;
    for (const Tag& t : m.tags)
        if (t.group0 == "PNG") png.push_back(t.name);
    auto lower = png;
    for (auto& s : lower)
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(std::is_sorted(lower.begin(), lower.end()));
}

}  // namespace
