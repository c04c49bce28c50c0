// Takeout sidecars: the names exports give them (a table over folder listings), what is read
// from them, and whole scans over folder trees made here.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/takeout.hpp"
#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"
#include "tests/support.hpp"

namespace quarlo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Names = std::vector<std::string>;

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-takeout-test-") {}
    // Makes the missing parent folders, replaces a file that is there, and returns the full path
    // as the text a scan takes. Binary mode keeps odd bytes as given.
    std::string write(const fs::path& rel, const std::string& text) const {
        fs::create_directories((path / rel).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is returned.
        std::ofstream(path / rel, std::ios::binary) << text;
        return (path / rel).string();
    }
};

// Each row gives a photo name and a folder listing as plain strings, so no file is needed to check
// which sidecar name wins.
TEST(FindSidecar, NamingVariantsOfExports) {
    const std::string long47 = "PXL_20240501_120000123.MP.COVER_ORIGINAL_XY.jpg";  // 47 characters
    // The cuts in the table are counted from this length: the name without ".jpg" has 43
    // characters, so a cut at 44 keeps the dot and one at 46 ends in ".jp". Another length would
    // quietly move each of them.
    ASSERT_EQ(long47.size(), 47u);
    std::string long_accented;  // 45 two-byte characters, a cut must not split one
    // With ".jpg" the name has 49 characters in 94 bytes. The table cuts it at 41 * 2 = 82 bytes,
    // which is 41 whole characters.
    for (int i = 0; i < 45; ++i)
        long_accented += "é";
    long_accented += ".jpg";
    // A cut name counts from 40 characters up: 40 matches, 39 does not, and "IMG_12.json" is far
    // too short. A beginning of "supplemental-metadata" may follow the full name, down to a bare
    // dot, but "suppx" is no such beginning.
    struct Case {
        const char* what;
        // A counter moves behind the extension: "IMG_1234(1).jpg" belongs to
        // "IMG_1234.jpg(1).json" and gets nothing rather than the plain "IMG_1234.jpg.json". An
        // edited copy such as "IMG_1234-edited.jpg" looks for its own sidecar first and then for
        // that of "IMG_1234.jpg"; the suffix must match in case, while the rest of the name need
        // not.
        std::string file;
        // The order of the listing matters only between equals: of two shortened names the first
        // one wins. A full "supplemental-metadata" name beats a shortened one listed before it,
        // and "IMG_1234.jpg.supp.json" beats "IMG_1234.json" although it is listed after it.
        Names folder;
        // Spelled as in the listing and not as in the photo's name, so "IMG_1234.JPG.JSON" comes
        // back in capitals; nullopt means that no name in the folder fits.
        std::optional<std::string> expected;
    } cases[] = {
        {"plain", "IMG_1234.jpg", {"other.json", "IMG_1234.jpg.json"}, "IMG_1234.jpg.json"},
        {"letter case ignored", "IMG_1234.jpg", {"IMG_1234.JPG.JSON"}, "IMG_1234.JPG.JSON"},
        {"supplemental",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.supplemental-metadata.json"},
         "IMG_1234.jpg.supplemental-metadata.json"},
        {"supplemental cut short",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.supplemental-met.json"},
         "IMG_1234.jpg.supplemental-met.json"},
        {"supplemental cut to supp",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.supp.json"},
         "IMG_1234.jpg.supp.json"},
        {"a bare dot after the name", "IMG_1234.jpg", {"IMG_1234.jpg..json"}, "IMG_1234.jpg..json"},
        {"not a beginning of supplemental",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.suppx.json"},
         std::nullopt},
        {"long name cut to 46 characters",
         long47,
         {long47.substr(0, 46) + ".json"},
         long47.substr(0, 46) + ".json"},
        {"short prefixes are no match", "IMG_1234.jpg", {"IMG_12.json", "IMG.json"}, std::nullopt},
        {"a cut of 39 characters is too short",
         long47,
         {long47.substr(0, 39) + ".json"},
         std::nullopt},
        {"a cut of 40 characters",
         long47,
         {long47.substr(0, 40) + ".json"},
         long47.substr(0, 40) + ".json"},
        {"a long name in other scripts cut by characters",
         long_accented,
         {long_accented.substr(0, 41 * 2) + ".json"},
         long_accented.substr(0, 41 * 2) + ".json"},
        {"of two shortened names the first listed wins",
         long47,
         {long47.substr(0, 44) + ".json", long47 + ".supp.json", long47.substr(0, 42) + ".json"},
         long47.substr(0, 44) + ".json"},
        {"a cut long name keeps the duplicate's counter",
         "PXL_20240501_120000123.MP.COVER_ORIGINAL_XY(3).jpg",
         {long47.substr(0, 43) + ".json", long47.substr(0, 43) + "(3).json"},
         long47.substr(0, 43) + "(3).json"},
        {"duplicate counter",
         "IMG_1234(1).jpg",
         {"IMG_1234.jpg.json", "IMG_1234.jpg(1).json"},
         "IMG_1234.jpg(1).json"},
        {"duplicate counter with supplemental",
         "IMG_1234(1).jpg",
         {"IMG_1234.jpg.json", "IMG_1234.jpg.supplemental-metadata(1).json"},
         "IMG_1234.jpg.supplemental-metadata(1).json"},
        {"duplicate never takes the original's sidecar",
         "IMG_1234(1).jpg",
         {"IMG_1234.jpg.json", "IMG_1234.jpg.supplemental-metadata.json"},
         std::nullopt},
        {"duplicate with shortened supplemental",
         "IMG_1234(2).jpg",
         {"IMG_1234.jpg.suppl(2).json"},
         "IMG_1234.jpg.suppl(2).json"},
        {"empty counter", "IMG_1234().jpg", {"IMG_1234.jpg().json"}, "IMG_1234.jpg().json"},
        {"letters in parentheses are part of the name",
         "IMG(a).jpg",
         {"IMG(a).jpg.json"},
         "IMG(a).jpg.json"},
        {"edited copy uses the original's",
         "IMG_1234-edited.jpg",
         {"IMG_1234.jpg.json"},
         "IMG_1234.jpg.json"},
        {"edited in German", "IMG_1234-bearbeitet.jpg", {"IMG_1234.jpg.json"}, "IMG_1234.jpg.json"},
        {"edited in Japanese", "IMG_1234-編集済み.jpg", {"IMG_1234.jpg.json"}, "IMG_1234.jpg.json"},
        {"edited suffix is case-sensitive",
         "IMG_1234-EDITED.jpg",
         {"IMG_1234.jpg.json"},
         std::nullopt},
        {"edited copy with its own sidecar",
         "IMG_1234-edited.jpg",
         {"IMG_1234.jpg.json", "IMG_1234-edited.jpg.json"},
         "IMG_1234-edited.jpg.json"},
        {"name without extension", "IMG_1234.jpg", {"IMG_1234.json"}, "IMG_1234.json"},
        {"exact name beats an earlier shortened one",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.s.json", "IMG_1234.jpg.supplemental-metadata.json"},
         "IMG_1234.jpg.supplemental-metadata.json"},
        {"earlier variant beats later",
         "IMG_1234.jpg",
         {"IMG_1234.json", "IMG_1234.jpg.supp.json"},
         "IMG_1234.jpg.supp.json"},
        {"shortened names compare in any case",
         "ÉTÉ_À_PARIS.jpg",
         {"été_à_paris.jpg.supp.json"},
         "été_à_paris.jpg.supp.json"},
        {"no dot in the name", "README", {"README.json"}, "README.json"},
        {"nothing beside it", "IMG_1234.jpg", {}, std::nullopt},
        {"non-JSON names are not candidates",
         "IMG_1234.jpg",
         {"IMG_1234.jpg.json.bak"},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_sidecar(c.file, c.folder), c.expected) << c.what;
}

// The sidecar is handed over already parsed, so the rows cover only how fields are read; text that
// does not parse is left to the scan test below.
TEST(TakeoutInfo, FieldsReadFromTheSidecar) {
    struct Case {
        const char* what;
        const char* sidecar;
        // A position of 0, 0 counts as none and the EXIF position is tried next; the altitude
        // comes from the one that is used, so the 12 of the first is not carried over. A single
        // zero coordinate is still a position, half a position is not, and an altitude of 0 is
        // left null.
        const char* fields;  // the record without "path" and "json"
    } cases[] = {
        {"everything",
         R"({"description":"  Beach day \n","photoTakenTime":{"timestamp":"1714564800"},
             "geoData":{"latitude":48.8566,"longitude":2.3522,"altitude":35.5},
             "people":[{"name":"Ana "},{"nick":"x"},"Bo",{"name":7},{"name":"Cy"}]})",
         R"({"taken":1714564800,"lat":48.8566,"lon":2.3522,"alt":35.5,"description":"Beach day","people":["Ana ","Cy"]})"},
        {"timestamp as a number", R"({"photoTakenTime":{"timestamp":1714564800}})",
         R"({"taken":1714564800,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"timestamp with a fraction", R"({"photoTakenTime":{"timestamp":"1714564800.9"}})",
         R"({"taken":1714564800,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"zero timestamp", R"({"photoTakenTime":{"timestamp":"0"}})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"negative timestamp", R"({"photoTakenTime":{"timestamp":-5}})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"huge timestamp saturates", R"({"photoTakenTime":{"timestamp":1e300}})",
         R"({"taken":9223372036854775807,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"timestamp of text", R"({"photoTakenTime":{"timestamp":"soon"}})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"zero position falls through to the EXIF one",
         R"({"geoData":{"latitude":0,"longitude":0,"altitude":12},
             "geoDataExif":{"latitude":"-33.86","longitude":"151.21","altitude":0}})",
         R"({"taken":null,"lat":-33.86,"lon":151.21,"alt":null,"description":null,"people":[]})"},
        {"both positions zero", R"({"geoData":{"latitude":0.0,"longitude":0.0},
             "geoDataExif":{"latitude":0,"longitude":0}})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"half a position is none", R"({"geoData":{"latitude":10,"longitude":"east"},
             "geoDataExif":{"latitude":"nan","longitude":5}})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"one zero coordinate is a position", R"({"geoData":{"latitude":0,"longitude":"+7.5"}})",
         R"({"taken":null,"lat":0.0,"lon":7.5,"alt":null,"description":null,"people":[]})"},
        {"blank description", R"({"description":" \t\u3000 "})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"wrong types everywhere",
         R"({"description":5,"people":{"name":"A"},"photoTakenTime":7,"geoData":[1,2]})",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
        {"not an object", R"([1, 2, 3])",
         R"({"taken":null,"lat":null,"lon":null,"alt":null,"description":null,"people":[]})"},
    };
    for (const auto& c : cases) {
        auto info = takeout_info("/m/a.jpg", "/m/a.jpg.json", json::parse(c.sidecar));
        // These two are handed through as given, so they are checked once here and taken out
        // before the rest is compared with the row.
        ASSERT_EQ(info["path"], "/m/a.jpg");
        ASSERT_EQ(info["json"], "/m/a.jpg.json");
        info.erase("path");
        info.erase("json");
        // Comparing the text also checks the order of the keys and the kind of number: a latitude
        // of 0 has to come out as 0.0.
        EXPECT_EQ(info.dump(), nlohmann::ordered_json::parse(c.fields).dump()) << c.what;
    }
}

TEST(TakeoutScan, FolderTreeWithBrokenAndHostileSidecars) {
    Dir d;
    // The photos below are empty files; the scan goes by their names and reads only the JSON
    // beside them.
    const std::string good = R"({"photoTakenTime":{"timestamp":"1714564800"},"people":[]})";
    auto a = d.write("2024/IMG_1.jpg", "");
    d.write("2024/IMG_1.jpg.supplemental-metadata.json", good);
    // The counter stands before ".jpg" in the photo and before ".json" in the sidecar. The zero
    // timestamp has to come out as missing, so only the description is expected.
    auto dup = d.write("2024/IMG_1(1).jpg", "");
    d.write("2024/IMG_1.jpg.supplemental-metadata(1).json",
            R"({"description":"second","photoTakenTime":{"timestamp":0}})");
    // It has no sidecar of its own and shares the one of IMG_1.jpg, which is therefore reported
    // for two photos.
    auto edited = d.write("2024/IMG_1-edited.jpg", "");
    auto broken = d.write("2024/broken.jpg", "");
    // The JSON ends in the middle of a value, so it cannot be parsed and the photo gets no record.
    d.write("2024/broken.jpg.json", R"({"photoTakenTime": {"timestamp": )");
    auto latin1 = d.write("2024/latin1.jpg", "");
    // A lone \xe9 is the Latin-1 form of é and not valid UTF-8, so the parse fails and no record
    // is expected.
    d.write("2024/latin1.jpg.json", "{\"description\":\"caf\xe9\"}");
    auto huge = d.write("2024/huge.jpg", "");
    // Five times 2^20 is 5,242,880 letters of valid JSON, so it is the size alone that keeps this
    // photo out of the result.
    d.write("2024/huge.jpg.json",
            "{\"description\":\"" + std::string(5u << 20, 'x') + "\"}");  // past the ceiling
    auto deep = d.write("2024/deep.jpg", "");
    // This is valid JSON of 200,000 bytes, nested 100,000 levels deep. Code that called itself
    // once per level could run out of stack. The outermost value is an array, so the record holds
    // nothing but the two paths.
    d.write("2024/deep.jpg.json", std::string(100000, '[') + std::string(100000, ']'));
    auto looped = d.write("2024/looped.jpg", "");
    // The link points at its own name, so opening it fails; the photo is left out and the scan
    // goes on.
    fs::create_symlink("looped.jpg.json", d.path / "2024/looped.jpg.json");
    auto piped = d.write("2024/piped.jpg", "");
    // A plain open of a pipe for reading waits until someone writes to it, and nobody does here. A
    // scan that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((d.path / "2024/piped.jpg.json").c_str(), 0600), 0);
    auto linked = d.write("2024/linked.jpg", "");
    // A link to a regular file is followed, and the record names the link and not the file it
    // leads to.
    fs::create_symlink("IMG_1.jpg.supplemental-metadata.json", d.path / "2024/linked.jpg.json");
    auto folder_named = d.write("2024/album.jpg", "");
    // The folder has the better name for album.jpg but holds no JSON, so the shortened name
    // written next has to be taken instead of giving up.
    fs::create_directory(d.path / "2024/album.jpg.json");
    d.write("2024/album.jpg.supp.json", R"({"description":"album"})");
    auto other = d.write("2023/x/IMG_1.jpg", "");
    // No name in its folder fits, so this photo does not appear in the result at all, not even as
    // an empty record.
    auto none = d.write("2023/x/lonely.jpg", "");
    // The same photo name exists under 2024 with another sidecar, which must not be picked here: a
    // sidecar is looked for only in the photo's own folder.
    d.write("2023/x/IMG_1.json", R"({"geoData":{"latitude":1.5,"longitude":-2}})");
    // A folder that loops back to its parent: listed like any other, nothing runs away.
    fs::create_directory_symlink("..", d.path / "2023/x/up");
    // "up" leads to 2023, so "up/x" is 2023/x again and this path reaches the same photo after two
    // rounds. The record has to keep the long spelling and not the resolved one.
    auto through_loop = (d.path / "2023/x/up/x/up/x/IMG_1.jpg").string();

    auto side = [&](const char* rel) { return (d.path / rel).string(); };
    // Rows follow the order of the paths in the call and give only the fields that are set; the
    // loop below fills in the rest.
    json expected = json::array({
        {{"path", a},
         {"json", side("2024/IMG_1.jpg.supplemental-metadata.json")},
         {"taken", 1714564800}},
        {{"path", dup},
         {"json", side("2024/IMG_1.jpg.supplemental-metadata(1).json")},
         {"description", "second"}},
        {{"path", edited},
         {"json", side("2024/IMG_1.jpg.supplemental-metadata.json")},
         {"taken", 1714564800}},
        {{"path", deep}, {"json", side("2024/deep.jpg.json")}},
        {{"path", linked}, {"json", side("2024/linked.jpg.json")}, {"taken", 1714564800}},
        {{"path", folder_named},
         {"json", side("2024/album.jpg.supp.json")},
         {"description", "album"}},
        {{"path", other}, {"json", side("2023/x/IMG_1.json")}, {"lat", 1.5}, {"lon", -2.0}},
        {{"path", through_loop},
         {"json", (d.path / "2023/x/up/x/up/x/IMG_1.json").string()},
         {"lat", 1.5},
         {"lon", -2.0}},
        // A sidecar for a file that is not there is still that name's sidecar.
        {{"path", side("2024/missing.jpg")}, {"json", side("2024/missing.jpg.json")}},
    });
    d.write("2024/missing.jpg.json", "{}");
    // Seventeen paths go in and nine records come out. The broken, Latin-1, huge, looped and piped
    // sidecars drop out, and so do the photo without one, the relative path and the path that ends
    // in a slash.
    auto out = takeout_scan({a, dup, edited, broken, latin1, huge, deep, looped, piped, linked,
                             folder_named, other, none, "relative.jpg", through_loop,
                             side("2024/missing.jpg"), (d.path / "2024/").string()});
    // A wrong count ends the test here, as the loop below would otherwise index past the records.
    ASSERT_EQ(out.size(), expected.size()) << out.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A field that a row leaves out is expected to be null, or an empty list for the people,
        // so a value that turns up unasked fails the comparison.
        json want = {{"path", nullptr},        {"json", nullptr},        {"taken", nullptr},
                     {"lat", nullptr},         {"lon", nullptr},         {"alt", nullptr},
                     {"description", nullptr}, {"people", json::array()}};
        for (auto& [k, v] : expected[i].items())
            want[k] = v;
        // Parsing into plain json drops the key order, so this compares content only; the order is
        // checked on the first record below.
        EXPECT_EQ(json::parse(out[i].dump()), want) << i;
    }
    // Keys in record order.
    std::vector<std::string> keys;
    for (auto& [k, v] : out[0].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "json", "taken", "lat", "lon", "alt",
                                              "description", "people"}));
}

// The lister passed in takes the place of the real folder listing and notes each folder it is
// asked for.
TEST(TakeoutScan, EachFolderIsListedOncePerCall) {
    std::vector<fs::path> listed;
    FolderLister list = [&](const fs::path& folder) {
        listed.push_back(folder);
        return Names{"a.jpg.json", "b.jpg.json"};
    };
    // Nothing is readable here; the listings are what counts.
    (void)takeout_scan({"/nowhere/a.jpg", "/nowhere/b.jpg", "/else/a.jpg", "/nowhere/c.jpg"}, list);
    // Four paths lie in two folders. The last goes back to /nowhere after /else, so the first
    // listing has to be kept for the whole call and not just until the folder changes.
    EXPECT_EQ(listed, (std::vector<fs::path>{"/nowhere", "/else"}));
    listed.clear();
    (void)takeout_scan({"/nowhere/a.jpg"}, list);
    // The folder is listed anew in a second call: nothing is carried over, so a sidecar added in
    // between can be found.
    EXPECT_EQ(listed, (std::vector<fs::path>{"/nowhere"}));
}

TEST(FolderJsonNames, ListsJsonFilesOnly) {
    Dir d;
    d.write("a.json", "{}");
    d.write("B.JSON", "{}");
    d.write("c.jpg", "");
    // The byte \xff cannot occur in UTF-8, so this name has to be left out of the list although it
    // ends in .json.
    d.write("\xff.json", "{}");
    fs::create_directory(d.path / "dir.json");
    // A link that leads nowhere is still listed, while the folder above is not, so a name in this
    // list is no promise that the file can be read.
    fs::create_symlink("nowhere.json", d.path / "dangling.json");
    auto names = folder_json_names(d.path);
    // A folder is read in no fixed order. After sorting, "B.JSON" comes first because capitals
    // sort before small letters.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"B.JSON", "a.json", "dangling.json"}));
    // A folder that is missing gives an empty list and no exception.
    EXPECT_EQ(folder_json_names(d.path / "missing"), Names{});
}

TEST(TakeoutScanCommand, AnswersThroughTheDispatcher) {
    Dir d;
    auto photo = d.write("p.jpg", "");
    d.write("p.jpg.json", R"({"people":[{"name":"Ana"}]})");
    // Reading sidecars needs no ExifTool, so the command has to work in a state without one.
    AppState state = quarlo::testing::state_without_exiftool();
    NoEvents events;
    Runtime runtime(1, 1);
    Context ctx{state, nullptr, events, runtime};
    auto got =
        quarlo::commands::testing::call_command(ctx, "takeout_scan", json{{"paths", {photo}}});
    // The answer has two layers, an optional around the command's result. Both are checked before
    // the value is read.
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(*got) << got->error();
    ASSERT_EQ(got->value().size(), 1u);
    EXPECT_EQ(got->value()[0]["people"], json::array({"Ana"}));
}

}  // namespace
}  // namespace quarlo::commands
