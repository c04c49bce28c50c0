// Metadata export through the real ExifTool into each format, read back field by field, and the
// map report written natively.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/engine_slot.hpp"
#include "commands/export.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::quote;
using StrList = std::vector<std::string>;

namespace {

// The slot is a function-local static, so it is built on the first call and later calls take their
// runner from that same slot.
EngineRun engine() {
    static EngineSlot e(QUARLO_EXIFTOOL);
    return e.runner();
}

// Takes the bytes by iterator range, so line ends, zero bytes and invalid UTF-8 reach the
// comparisons as they were read.
std::string text_of(const fs::path& p) {
    Bytes b = fixtures::read_file(p);
    return {b.begin(), b.end()};
}

// Tagged photos with names that ExifTool and CSV both have to take literally.
struct Photos {
    // Must stay declared before the two paths: members are initialised in this order, and the
    // constructor builds both paths from it.
    fixtures::TempDir dir{"quarlo-export-"};
    fs::path first, second;
    // One value with a comma, double quotes and a line feed, so a CSV listing has to quote the
    // field and double its inner quotes to bring it back intact.
    static constexpr const char* kArtist = "Doe, \"JJ\"\nsecond line";
    Photos() {
        // "%f" is a file name code in ExifTool's output options, so this name would be rewritten
        // if it were passed there as it stands. The space and the non-ASCII letters test argument
        // passing too.
        first = dir.path / "50%fOFF ünï.jpg";
        second = dir.path / "plain.png";
        // The shared fixtures are copied because the Artist and Comment edits below change the
        // file in place.
        fs::copy_file(fixtures::tagged().files.at("jpg"), first);
        fs::copy_file(fixtures::tagged().files.at("png"), second);
        // A line feed cannot travel in an argument file: the shell's printf makes it.
        fixtures::sh(fixtures::exiftool() +
                     " -overwrite_original -Artist=\"$(printf 'Doe, \"JJ\"\\nsecond line')\"" +
                     " '-Comment=bad\xff\xfe byte' " + quote(first.string()));
    }
};

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line ends.
std::vector<StrList> parse_csv(const std::string& text) {
    std::vector<StrList> rows;
    StrList row;
    std::string field;
    // "any" means that something was read since the last record ended. It separates a text that
    // ends with a line end, which must give no extra row, from a last record without one, which
    // must still be kept.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        any = true;
        if (quoted) {
            // Tested before the closing quote, because a doubled quote stands for one literal
            // quote: "a""b" in the text gives a"b. The extra step skips the second of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before the next field
            // is built in it.
            field.clear();
        } else if (c == '\n' || c == '\r') {
            // CR LF is one line end; without the skip the LF would add a row holding one empty
            // field. A lone CR or LF also ends the record, so an unquoted line break of either
            // kind shows up as an extra row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Pairs the header names with the values of row "at", where 0 is the header itself. Pairing stops
// at the shorter of the two, a repeated column name keeps its last value, and a missing row throws
// from at().
std::map<std::string, std::string> csv_record(const std::vector<StrList>& rows, std::size_t at) {
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < rows.at(0).size() && i < rows.at(at).size(); ++i)
        out[rows[0][i]] = rows[at][i];
    return out;
}

// The wrapped runner holds a pointer to this object, so the Recording must outlive it. Requests
// are stored before the inner call, so a request that fails is recorded as well.
struct Recording {
    std::vector<StrList> requests;
    EngineRun wrap(EngineRun inner) {
        return [this, inner](const StrList& args) {
            requests.push_back(args);
            return inner(args);
        };
    }
};

// Has the shape of an EngineRun, so it can be passed directly as an engine that gives no output,
// only an error text.
RunOutcome no_exiftool(const StrList&) {
    return {std::nullopt, "EXIFTOOL_NOT_FOUND", false};
}

exif_core::QuickInfo item(std::string path, std::optional<std::string> date,
                          std::optional<double> lat, std::optional<double> lon) {
    exif_core::QuickInfo q;
    q.path = std::move(path);
    q.dateTaken = std::move(date);
    q.lat = lat;
    q.lon = lon;
    return q;
}

}  // namespace

TEST(ExportMetadata, listings_carry_every_field_of_every_file) {
    Photos p;
    fixtures::TempDir out;
    struct Case {
        ExportFormat format;
        std::string name;
        StrList options;
    } cases[] = {
        {ExportFormat::JsonFile, "meta.json", {"-j", "-a", "-G1"}},
        {ExportFormat::CsvFile, "meta.csv", {"-csv", "-a", "-G1"}},
        {ExportFormat::TextFile, "meta.txt", {"-a", "-G1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dest = out.path / c.name;
        // The old content is junk in all three formats, so output appended to it would not parse
        // as JSON or give the expected CSV rows.
        fixtures::write_file(dest, Bytes(5000, 'x'));  // the save dialog asked: it is replaced
        Recording rec;
        auto r = export_metadata(rec.wrap(engine()), {p.first.string(), p.second.string()},
                                 c.format, dest.string());
        ASSERT_TRUE(r) << r.error();
        // A listing yields a single result for the whole command, with the destination as both its
        // path and its output, however many photos went in.
        EXPECT_EQ(r.value(),
                  (std::vector<FileResult>{{dest.string(), true, true, dest.string(), ""}}));
        StrList sent = c.options;
        sent.insert(sent.end(), {p.first.string(), p.second.string()});
        // Exactly one request is expected: the options of the format, then both paths in the order
        // given.
        EXPECT_EQ(rec.requests, std::vector<StrList>{sent});
        std::string text = text_of(dest);

        if (c.format == ExportFormat::JsonFile) {
            // The first photo's Comment holds the bytes FF FE, which are not UTF-8. The lossy
            // conversion leaves only valid text unchanged, so equality shows that the listing was
            // valid already.
            EXPECT_EQ(exif_core::text::utf8_lossy(text), text) << "not valid UTF-8";
            // With exceptions turned off, bad input gives a discarded value, which is not an
            // array, so the next assertion fails and prints the start of the text.
            auto j = nlohmann::json::parse(text, nullptr, false);
            ASSERT_TRUE(j.is_array() && j.size() == 2) << text.substr(0, 200);
            EXPECT_EQ(j[0]["SourceFile"], p.first.string());
            EXPECT_EQ(j[0]["IFD0:Artist"], Photos::kArtist);
            EXPECT_EQ(j[0]["IFD0:Make"], "TestCam");
            EXPECT_EQ(j[1]["SourceFile"], p.second.string());
            EXPECT_EQ(j[1]["XMP-dc:Title"], "Title");
        } else if (c.format == ExportFormat::CsvFile) {
            auto rows = parse_csv(text);
            // A header and two records. The line feed inside Artist is within quotes, so it must
            // not raise the count to four.
            ASSERT_EQ(rows.size(), 3u) << text.substr(0, 300);
            auto a = csv_record(rows, 1), b = csv_record(rows, 2);
            EXPECT_EQ(a["SourceFile"], p.first.string());
            EXPECT_EQ(a["IFD0:Artist"], Photos::kArtist);
            EXPECT_EQ(a["IFD0:Model"], "Model X");
            EXPECT_EQ(b["SourceFile"], p.second.string());
            EXPECT_EQ(b["XMP-dc:Title"], "Title");
        } else {
            EXPECT_NE(text.find(p.first.string()), std::string::npos);
            EXPECT_NE(text.find("[IFD0]"), std::string::npos);
            EXPECT_NE(text.find("TestCam"), std::string::npos);
            EXPECT_NE(text.find("Model X"), std::string::npos);
        }
    }
}

TEST(ExportMetadata, xmp_sidecars_are_new_files_that_exiftool_reads_back) {
    Photos p;
    fixtures::TempDir out;
    // Shares the stem "plain" with the PNG, so both photos ask for the same sidecar name.
    fs::path raw_twin = p.dir.path / "plain.tif";
    fs::copy_file(fixtures::tagged().files.at("tif"), raw_twin);
    // Never created, so this one path fails while the others go through.
    fs::path unreadable = p.dir.path / "gone.jpg";
    // Takes the name plain.xmp in advance. The PNG then has to move on to plain-1.xmp and the TIFF
    // to plain-2.xmp.
    fixtures::write_file(out.path / "plain.xmp", Bytes{'k', 'e', 'e', 'p'});

    StrList paths{p.first.string(), p.second.string(), raw_twin.string(), unreadable.string()};
    auto before = fixtures::read_file(p.first);
    Recording rec;
    auto r =
        export_metadata(rec.wrap(engine()), paths, ExportFormat::XmpSidecars, out.path.string());
    ASSERT_TRUE(r) << r.error();
    const auto& res = r.value();
    ASSERT_EQ(res.size(), paths.size());
    fs::path s0 = out.path / "50%fOFF ünï.xmp", s1 = out.path / "plain-1.xmp",
             s2 = out.path / "plain-2.xmp";
    EXPECT_EQ(res[0], (FileResult{paths[0], true, true, s0.string(), ""}));
    EXPECT_EQ(res[1], (FileResult{paths[1], true, true, s1.string(), ""}));
    EXPECT_EQ(res[2], (FileResult{paths[2], true, true, s2.string(), ""}));
    EXPECT_EQ(res[3].path, paths[3]);
    // A photo that cannot be read fails in its own entry, without an output path, and the command
    // as a whole still succeeds.
    EXPECT_FALSE(res[3].ok);
    EXPECT_FALSE(res[3].output);
    EXPECT_NE(res[3].message.find("gone.jpg"), std::string::npos) << res[3].message;

    EXPECT_EQ(text_of(out.path / "plain.xmp"), "keep");
    EXPECT_EQ(fixtures::read_file(p.first), before);
    auto first = fixtures::exiftool_json(s0);
    EXPECT_EQ(first.value("XMP-tiff:Make", ""), "TestCam");
    EXPECT_EQ(first.value("XMP-tiff:Artist", ""), Photos::kArtist);
    EXPECT_EQ(fixtures::exiftool_json(s1).value("XMP-dc:Title", ""), "Title");
    // Every sidecar went to ExifTool under a private name, the "%" one included.
    ASSERT_GE(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[0].at(0), "-o");
    // Given to -o directly, "50%fOFF ünï.xmp" would have its %f replaced by the source's base
    // name, giving "5050%fOFF ünïOFF ünï.xmp".
    EXPECT_EQ(rec.requests[0].at(1).find('%'), std::string::npos);
    EXPECT_EQ(rec.requests[0].at(2), paths[0]);
    EXPECT_EQ(rec.requests[1], (StrList{"-o", rec.requests[1].at(1), paths[1]}));
    EXPECT_EQ(fs::path(rec.requests[1].at(1)).parent_path(), private_dir());
}

TEST(ExportMetadata, engine_failures_end_the_whole_command) {
    Photos p;
    fixtures::TempDir out;
    // The error must come back unchanged for all four formats, not as failed entries in a result
    // list.
    for (ExportFormat f : {ExportFormat::JsonFile, ExportFormat::CsvFile, ExportFormat::TextFile,
                           ExportFormat::XmpSidecars}) {
        fs::path dest = f == ExportFormat::XmpSidecars ? out.path : out.path / "x.json";
        auto r =
            export_metadata(no_exiftool, {p.first.string(), p.second.string()}, f, dest.string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");
    }
    // The second file's request fails: the first file's sidecar result is dropped with it.
    int calls = 0;
    // The counter is captured by reference because EngineRun may copy the lambda, and copies must
    // share one count. Sidecars take one request per photo, so the second call is the one for
    // plain.png; the first runs for real.
    EngineRun second_fails = [&](const StrList& args) {
        if (++calls == 2) return RunOutcome{std::nullopt, "ExifTool stopped: gone", true};
        return engine()(args);
    };
    auto r = export_metadata(second_fails, {p.first.string(), p.second.string()},
                             ExportFormat::XmpSidecars, out.path.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ExifTool stopped: gone");
}

TEST(ExportMetadata, empty_list_and_unwritable_destination) {
    Photos p;
    fixtures::TempDir out;
    Recording rec;
    // No photos is a success with no results: the engine is not asked and no file is created.
    auto none = export_metadata(rec.wrap(engine()), {}, ExportFormat::JsonFile,
                                (out.path / "x.json").string());
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none.value().empty());
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_FALSE(fs::exists(out.path / "x.json"));

    // The parent folder does not exist. Error 2 is ENOENT, and its number has to appear in the
    // message.
    auto bad = export_metadata(engine(), {p.first.string()}, ExportFormat::CsvFile,
                               (out.path / "missing" / "x.csv").string());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("(os error 2)"), std::string::npos) << bad.error();
}

// A comma, a quote, a CR, an LF, or a space at either end causes quoting; a tab, a percent sign, a
// non-ASCII letter or an inner space does not. Coordinates get six decimals, so 0.1234567 becomes
// 0.123457, and each missing value leaves an empty field of its own.
TEST(ExportMapCsv, lines_quote_only_what_needs_quoting) {
    struct Case {
        exif_core::QuickInfo item;
        std::string line;
    } cases[] = {
        {item("/a/b, c.jpg", "2024:05:01 12:00:00", 1.5, std::nullopt),
         "\"/a/b, c.jpg\",2024:05:01 12:00:00,1.500000,"},
        {item("/a/say \"hi\".jpg", std::nullopt, 48.85837, 2.294481),
         "\"/a/say \"\"hi\"\".jpg\",,48.858370,2.294481"},
        {item("/a/ends in space ", std::nullopt, -0.000001, -180),
         "\"/a/ends in space \",,-0.000001,-180.000000"},
        {item(" /starts", std::nullopt, std::nullopt, std::nullopt), "\" /starts\",,,"},
        {item("/a/tab\there.jpg", "2024:05:01", std::nullopt, 0.1234567),
         "/a/tab\there.jpg,2024:05:01,,0.123457"},
        {item("/a/line\nfeed.jpg", std::nullopt, std::nullopt, std::nullopt),
         "\"/a/line\nfeed.jpg\",,,"},
        {item("/a/cr\rx.jpg", std::nullopt, std::nullopt, std::nullopt), "\"/a/cr\rx.jpg\",,,"},
        {item("/ü/50%.jpg", "2024:05:01 12:00:00+02:00", 10, 20),
         "/ü/50%.jpg,2024:05:01 12:00:00+02:00,10.000000,20.000000"},
    };
    std::vector<exif_core::QuickInfo> items;
    std::string expected = "File,DateTaken,Latitude,Longitude\r\n";
    for (const auto& c : cases) {
        // Each item is first written alone, so that a failure names its line. The joined list
        // below then shows that the header appears once and the order is kept.
        EXPECT_EQ(map_csv({c.item}), "File,DateTaken,Latitude,Longitude\r\n" + c.line + "\r\n")
            << c.line;
        items.push_back(c.item);
        expected += c.line + "\r\n";
    }
    EXPECT_EQ(map_csv(items), expected);

    fixtures::TempDir out;
    fs::path dest = out.path / "map.csv";
    fixtures::write_file(dest, Bytes(100, 'x'));
    auto r = export_map_csv(items, dest.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(text_of(dest), expected);

    // Unlike the metadata export, an empty list still writes a file, with the header alone. The
    // destination held a longer report, so this also shows that nothing of it remains.
    ASSERT_TRUE(export_map_csv({}, dest.string()));
    EXPECT_EQ(text_of(dest), "File,DateTaken,Latitude,Longitude\r\n");

    auto bad = export_map_csv(items, (out.path / "no" / "map.csv").string());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("(os error 2)"), std::string::npos) << bad.error();
    EXPECT_EQ(text_of(dest), "File,DateTaken,Latitude,Longitude\r\n");
}

// The map report takes its dates from the files' own tags: a DateTimeOriginal that carries a line
// end and text after a valid date must stay inside its own field, however a reader splits lines.
TEST(ExportMapCsv, a_date_with_a_line_break_cannot_add_a_row) {
    fixtures::TempDir dir;
    struct Case {
        std::string name;
        // The doubled backslashes leave the escapes for printf to resolve. No tail ends in a line
        // end, since the shell's $(...) would strip it.
        std::string tail;  // what follows the date in DateTimeOriginal, made by printf
    } cases[] = {
        {"crlf.jpg", "\\r\\n/forged.jpg,2000:01:01 00:00:00,1.0,2.0"},
        {"lf.jpg", "\\n/forged.jpg,,3.0,4.0"},
        {"quote.jpg", "\\\"x\\\",5,6"},
    };
    std::vector<exif_core::QuickInfo> items;
    for (const auto& c : cases) {
        fs::path file = dir.path / c.name;
        fs::copy_file(fixtures::tagged().files.at("jpg"), file);
        // The "#" after the tag name turns off ExifTool's value conversion, so the text is stored
        // as given instead of being parsed as a date. The double quotes keep the line break within
        // one argument.
        fixtures::sh(fixtures::exiftool() +
                     " -q -overwrite_original \"-DateTimeOriginal#=$(printf '" +
                     "2024:05:01 12:00:00" + c.tail + "')\" " + quote(file.string()));
        items.push_back(exif_core::quick::read(file));
        ASSERT_TRUE(items.back().dateTaken) << c.name;
        // Makes sure the awkward character survived both the writing and the reading; otherwise
        // the checks below could pass on a plain date.
        ASSERT_NE(items.back().dateTaken->find_first_of("\r\n\""), std::string::npos);
    }
    fs::path dest = dir.path / "map.csv";
    ASSERT_TRUE(export_map_csv(items, dest.string()));
    auto rows = parse_csv(text_of(dest));
    // Three photos and the header make four rows. An unquoted line break in a date would split its
    // record and add a fifth.
    ASSERT_EQ(rows.size(), items.size() + 1) << text_of(dest);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto rec = csv_record(rows, i + 1);
        EXPECT_EQ(rec["File"], items[i].path);
        EXPECT_EQ(rec["DateTaken"], *items[i].dateTaken);
        EXPECT_EQ(rec["Latitude"], "-48.500000");
        // Catches commas that escape the field: unquoted, the tail of quote.jpg would add the
        // fields 5 and 6 and make six instead of four.
        EXPECT_EQ(rows[i + 1].size(), 4u);
    }
}
