/*
 * Checks the compiled-in tag table, the index that build makes from such rows, and the ranking of
 * search. The first tests hold the embedded bytes against the committed file and then verify the
 * unpacked text row by row, which is what the lookups and searches of the full catalogue later
 * rest on. Where exact contents matter, a test builds a tiny database from literal rows instead.
 * Search results are pinned by their first entries or by the relative order of two names, so most
 * of a long list may change freely.
 */
#include "exif_core/tagdb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using exif_core::tagdb::build;
using exif_core::tagdb::db;
using exif_core::tagdb::search;

// The last newline ends a line and does not start another, so "a\nb\n" gives two elements; a blank
// line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // Without a further newline, nl is npos and the count is far larger than the rest; substr
        // cuts it at the end of the text.
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Keeps empty fields, the last one too: "G\tN\t0\t" gives four, the fourth empty. The row test
// relies on this to demand four fields even where there are no choices.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        std::size_t tab = line.find('\t', pos);
        out.push_back(line.substr(pos, tab - pos));
        if (tab == std::string::npos) return out;
        pos = tab + 1;
    }
}

TEST(TagCatalogue, EmbeddedBytesAreTheCommittedTable) {
    auto path = std::filesystem::path(QUARLO_TEST_DATA).parent_path().parent_path() / "data" /
                "tagdb.tsv.gz";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto embedded = exif_core::tagdb::embedded_gzip();
    // With both end iterators given, equal also compares the lengths, so a file that is merely a
    // prefix of the other fails.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), embedded.begin(), embedded.end()))
        << "data/tagdb.tsv.gz and src/tagdb_data.inc differ: run `make tagdb`";
    // The gzip header names the table.
    ASSERT_GT(embedded.size(), 20u);
    // The fixed part of a gzip header is 10 bytes, so the stored name starts at offset 10. Nine
    // characters and the closing NUL make 10; the explicit length keeps that NUL in the
    // comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(embedded.data()) + 10, 10),
              std::string("tagdb.tsv\0", 10));
}

TEST(TagCatalogue, RowsAreSortedUniqueAndWellFormed) {
    const std::string text = exif_core::tagdb::embedded_text();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::pair<std::string, std::string> previous;
    for (const std::string& line : lines_of(text)) {
        auto f = fields_of(line);
        ASSERT_EQ(f.size(), 4u) << line;
        std::pair<std::string, std::string> key{f[0], f[1]};
        // Strictly less, so a repeated key fails just like a misplaced one. The pair compares
        // group first, then name.
        ASSERT_LT(previous, key) << "not sorted or repeated: " << line;
        previous = key;
        ASSERT_FALSE(f[0].empty());
        ASSERT_FALSE(f[1].empty());
        // Text that does not start with a number makes stoi throw, which also fails the test.
        int kind = std::stoi(f[2]);
        ASSERT_GE(kind, 0);
        ASSERT_LE(kind, 10);
        ASSERT_NE(f[0], "Composite") << line;
        // Choices exactly where the editor is a choice list, and always as [raw, label] strings.
        ASSERT_EQ(kind == 4, !f[3].empty()) << line;
        if (!f[3].empty()) {
            auto j = nlohmann::json::parse(f[3]);
            ASSERT_TRUE(j.is_array() && !j.empty()) << line;
            for (const auto& pair : j)
                ASSERT_TRUE(pair.is_array() && pair.size() == 2 && pair[0].is_string() &&
                            pair[1].is_string())
                    << line;
        }
    }
}

TEST(TagCatalogue, GeneratorAssignsTheExpectedEditors) {
    struct Case {
        const char* group;
        const char* name;
        int kind;
    } cases[] = {
        {"EXIF", "ExposureTime", 8},
        {"EXIF", "FNumber", 7},
        {"EXIF", "GPSLatitude", 3},
        {"EXIF", "GPSLongitude", 3},
        {"QuickTime", "GPSCoordinates", 3},
        {"EXIF", "JpgFromRaw", 9},
        {"XMP", "AudioData", 10},
        {"XMP", "DepthImage", 10},
        {"EXIF", "ISO", 6},
        {"EXIF", "DateTimeOriginal", 2},
        {"EXIF", "GPSDateStamp", 0},
        {"IPTC", "DateCreated", 0},
        {"EXIF", "GPSTimeStamp", 1},
        {"IPTC", "TimeCreated", 1},
        {"EXIF", "Make", 8},
        {"EXIF", "ColorSpace", 4},
        {"EXIF", "Orientation", 4},
        {"JFIF", "ResolutionUnit", 4},
        {"QuickTime", "CoverArt", 9},
    };
    for (const Case& c : cases) {
        const auto* e = db().lookup(c.group, c.name);
        // Must be an ASSERT: the next line dereferences the entry.
        ASSERT_NE(e, nullptr) << c.group << ":" << c.name;
        EXPECT_EQ(e->kind, c.kind) << c.group << ":" << c.name;
    }
    EXPECT_EQ(db().lookup("Composite", "GPSPosition"), nullptr);
}

TEST(TagCatalogue, ChoiceValuesAreTheDecimalRawValues) {
    // The page compares a choice with the "#" read of the tag, which ExifTool prints in decimal.
    const auto* e = db().lookup("EXIF", "ColorSpace");
    ASSERT_NE(e, nullptr);
    auto j = nlohmann::json::parse(e->choices);
    // Both elements are JSON strings; a raw value stored as the number 1 would not compare equal
    // to "1".
    EXPECT_EQ(j[0], nlohmann::json::array({"1", "sRGB"}));
    EXPECT_NE(e->choices.find(R"(["65535","Uncalibrated"])"), std::string::npos);
    EXPECT_EQ(e->choices.find("0x"), std::string::npos);
}

TEST(TagCatalogue, BuildSkipsShortLinesAndReadsKindsTolerantly) {
    // A row needs three fields; the choices may be missing. The first "word" row has an unreadable
    // kind and is replaced by the last row.
    auto d = build(
        "A\tshort\n"
        "\n"
        "B\tword\tabc\n"
        "B\tplus\t+4\t[[\"1\",\"x\"]]\r\n"
        "B\tbig\t200\n"
        "B\ttoo\t256\n"
        "B\ttabs\t4\t[\"a\tb\"]\textra\n"
        "B\tword\t6\n");
    EXPECT_EQ(d.lookup("A", "short"), nullptr);
    ASSERT_NE(d.lookup("B", "word"), nullptr);
    EXPECT_EQ(d.lookup("B", "word")->kind, 6) << "a later row replaces an earlier one";
    EXPECT_EQ(d.lookup("B", "plus")->kind, 4);
    EXPECT_EQ(d.lookup("B", "plus")->choices, "[[\"1\",\"x\"]]") << "\\r before \\n removed";
    EXPECT_EQ(d.lookup("B", "big")->kind, 200);
    // 256 falls back to 8, the same kind as unreadable text, while 200 above is kept although the
    // embedded table stops at 10.
    EXPECT_EQ(d.lookup("B", "too")->kind, 8);
    // Only the first three tabs separate fields; later ones stay in the choices.
    EXPECT_EQ(d.lookup("B", "tabs")->choices, "[\"a\tb\"]\textra");
    // Built alone, because in d the later row with kind 6 hides the fallback.
    EXPECT_EQ(build("B\tword\tabc\n").lookup("B", "word")->kind, 8);
    // Sorted by name rather than in row order, and the repeated "word" is listed once.
    EXPECT_EQ(d.names, (std::vector<std::string>{"B:big", "B:plus", "B:tabs", "B:too", "B:word"}));
}

std::vector<std::string> head(const std::vector<std::string>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

// Gives v.size() for an absent name. In index_of(a) < index_of(b) that proves a is present but not
// b, hence the separate checks of b against size().
std::size_t index_of(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST(TagSearch, ExactNamesComeFirstByGroupThenLength) {
    auto iso = search("iso");
    // Group order is a ranking, not alphabetical: XMP comes before MIE.
    EXPECT_EQ(head(iso, 4),
              (std::vector<std::string>{"EXIF:ISO", "XMP:ISO", "MIE:ISO", "MakerNotes:ISO"}));
    EXPECT_EQ(iso.at(4), "EXIF:ISOSpeed");
    EXPECT_EQ(search("ISO"), iso) << "the query is lower-cased";

    auto date = search("Date");
    EXPECT_LT(index_of(date, "XMP:Date"), index_of(date, "EXIF:DateTimeOriginal"));
    EXPECT_LT(index_of(date, "MakerNotes:Date"), index_of(date, "EXIF:DateTimeOriginal"));
    EXPECT_LT(index_of(date, "EXIF:DateTimeOriginal"), date.size());

    auto cs = search("ColorSpace");
    auto exact = head(cs, 5);
    EXPECT_EQ(exact,
              (std::vector<std::string>{"EXIF:ColorSpace", "XMP:ColorSpace", "MIE:ColorSpace",
                                        "Jpeg2000:ColorSpace", "MakerNotes:ColorSpace"}));
    // A name that starts with the query beats one that merely contains it, even when the latter is
    // in the better-ranked EXIF group.
    EXPECT_LT(index_of(cs, "Canon:ColorSpace2"), index_of(cs, "EXIF:PreviewColorSpace"));
    EXPECT_LT(index_of(cs, "EXIF:PreviewColorSpace"), cs.size());
}

TEST(TagSearch, EmptyQueryGivesTheShortestCommonNamesAndAtMostSixty) {
    auto all = search("");
    ASSERT_EQ(all.size(), 60u);
    // Lengths 3, 4, 4, 5; Lens and Make tie and stand in alphabetical order.
    EXPECT_EQ(head(all, 4),
              (std::vector<std::string>{"EXIF:ISO", "EXIF:Lens", "EXIF:Make", "EXIF:Flash"}));
    EXPECT_EQ(search("x").size(), 60u);
    EXPECT_TRUE(search("no such tag at all").empty());
}

TEST(TagSearch, MatchesAcrossTheColonRankAsContained) {
    auto r = search("f:iso");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "EXIF:ISO");

    auto d = build("A\tfiso\t8\nEXIF\tISO\t6\n");
    // "A:fiso" contains the query only in its tag part... and "EXIF:ISO" only across the colon:
    // both rank 2, so group rank decides.
    EXPECT_EQ(search("f:iso", d), (std::vector<std::string>{"EXIF:ISO"}));
    EXPECT_EQ(search("fis", d), (std::vector<std::string>{"A:fiso"}));
}

TEST(TagSearch, LowerCasesNonAsciiQueries) {
    // Names are folded as well as queries: "ÉT" becomes "ét" and is found in "été".
    auto d = build("XMP\tÄrger\t8\nXMP\tÉTÉ\t8\n");
    EXPECT_EQ(search("ärg", d), (std::vector<std::string>{"XMP:Ärger"}));
    EXPECT_EQ(search("ÉT", d), (std::vector<std::string>{"XMP:ÉTÉ"}));
}

}  // namespace
