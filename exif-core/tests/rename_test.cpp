/*
 * Checks how a rename plan is worked out from paths, dates and a pattern, without touching a disk.
 * Each render call gets a batch of files and a callback that tells whether a path exists, and the
 * tests compare the planned targets, where an empty target means there is nothing to rename to.
 * Pattern tests mostly send a single file through one(), while plan tests use several files or a
 * pretend folder, because clashes depend on the rest of the batch and on what the callback
 * reports. The last test covers the JSON form of a plan.
 */
#include "exif_core/rename.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using exif_core::ExifDate;
using exif_core::Rename;
using exif_core::dates::render;
using exif_core::dates::split_tokens;
using exif_core::dates::Token;

using Entries = std::vector<std::pair<std::string, std::optional<ExifDate>>>;

// The text must parse, in the form 2024:03:07 09:05:02, because the result is dereferenced
// directly.
ExifDate date(const char* text) {
    return *ExifDate::parse(text);
}

// A folder on a file system that ignores letter case, as on the Mac.
struct CaseInsensitiveFolder {
    std::set<std::string> files;
    // Both sides are lowered before comparing, so asking for /p/2024_1.jpg finds a stored
    // /p/2024_1.JPG. The set orders its names with case, so its own lookup would miss that match
    // and every name is scanned instead.
    bool operator()(const std::string& path) const {
        auto lower = [](std::string s) {
            // std::tolower accepts only EOF and values that fit an unsigned char, so the lambda's
            // parameter type keeps bytes of non-ASCII names in range.
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        return std::any_of(files.begin(), files.end(),
                           [&](const std::string& f) { return lower(f) == lower(path); });
    }
};

// With this callback a clash can only come from another file of the same batch.
const auto nothing_exists = [](const std::string&) { return false; };

// Renders a batch of one, so {n} is 1 unless padded and no numbering suffix can appear. Passing an
// empty optional as the date would test a file without one.
std::optional<std::string> one(const char* pattern, const char* path = "/p/IMG_1.JPG",
                               const char* prefix = "", bool keep = false,
                               std::optional<ExifDate> d = date("2024:03:07 09:05:02")) {
    return render({{path, d}}, pattern, prefix, keep, nothing_exists).at(0).to;
}

// A run of letters is replaced only if it splits into tokens completely, which is why YYY and MMM
// stay as text. The {n:3} form pads to three digits, and a width of 12 is held to nine. A brace
// group that is no placeholder stays literal, but its colon still turns into a hyphen, so {n:x}
// becomes {n-x}. The two-byte control character C2 85 gives one hyphen, while the two bytes of é
// pass through.
TEST(RenamePattern, RendersTokensPlaceholdersAndForbiddenCharacters) {
    struct Case {
        const char* pattern;
        const char* expect;
    } cases[] = {
        {"YYYY-MM-DD_HH-mm-ss", "/p/2024-03-07_09-05-02.jpg"},
        {"YYYYMMDD_HHmmss", "/p/20240307_090502.jpg"},
        {"DD.MM.YY", "/p/07.03.24.jpg"},
        {"HH:mm", "/p/09-05.jpg"},
        {"YYYY/MM", "/p/2024-03.jpg"},
        {"Holiday YYYY", "/p/Holiday 2024.jpg"},
        {"MMM", "/p/MMM.jpg"},
        {"YYY", "/p/YYY.jpg"},
        {"hh SS", "/p/hh SS.jpg"},
        {"{name}_YYYY", "/p/IMG_1_2024.jpg"},
        {"{n:3}_YYYY", "/p/001_2024.jpg"},
        {"{n:12}", "/p/000000001.jpg"},
        {"{n:x}", "/p/{n-x}.jpg"},
        {"{n:}", "/p/{n-}.jpg"},
        {"{n}", "/p/1.jpg"},
        {"{YYYY}", "/p/{2024}.jpg"},
        {"{other", "/p/{other.jpg"},
        {"a*b?c\"d<e>f|g\\h", "/p/a-b-c-d-e-f-g-h.jpg"},
        {"tab\there\x7f", "/p/tab-here-.jpg"},
        {"x\xc2\x85y\xc3\xa9", "/p/x-y\xc3\xa9.jpg"},
        {"", "/p/.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(one(c.pattern), c.expect) << c.pattern;

    // The counter follows the position in the batch, starting at 1, so index 11 must yield 012.
    Entries twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back({"/p/f" + std::to_string(i) + ".png", date("2024:01:01 00:00:00")});
    auto plan = render(twelve, "{n:3}_YYYY", "", false, nothing_exists);
    EXPECT_EQ(plan[11].to, "/p/012_2024.png");
}

// The prefix is trimmed, cleaned like the pattern and joined with an underscore; one made of
// spaces adds nothing, not even the underscore. Only the last extension counts, and a leading dot
// does not start one. Years are padded to four characters including the sign, so -7 gives -007.
// The two-digit year is the non-negative remainder by 100: -7 gives 93, and the smallest 32-bit
// year gives 100 - 48 = 52.
TEST(RenamePattern, PrefixKeepStemAndExtensions) {
    EXPECT_EQ(one("YYYY", "/p/IMG_1.JPG", "  Trip: Rome  "), "/p/Trip- Rome_2024.jpg");
    EXPECT_EQ(one("YYYY", "/p/IMG_1.JPG", "   "), "/p/2024.jpg");
    EXPECT_EQ(one("YYYY", "/p/IMG_1.JPG", "", true), "/p/2024_IMG_1.jpg");
    EXPECT_EQ(one("YYYY", "/p/archive.tar.GZ"), "/p/2024.gz");
    EXPECT_EQ(one("YYYY", "/p/.hidden"), "/p/2024");
    EXPECT_EQ(one("YYYY", "/p/noext"), "/p/2024");
    EXPECT_EQ(one("YYYY", "/p/PHOTO.ÉPS"), "/p/2024.éps");
    EXPECT_EQ(one("YYYY", "bare.jpg"), "2024.jpg") << "no directory";
    EXPECT_EQ(one("YYYY_YY", "/p/a.jpg", "", false, *ExifDate::make(5, 1, 1)), "/p/0005_05.jpg");
    EXPECT_EQ(one("YYYY_YY", "/p/a.jpg", "", false, *ExifDate::make(-7, 1, 1)), "/p/-007_93.jpg");
    EXPECT_EQ(one("YYYY_YY", "/p/a.jpg", "", false,
                  *ExifDate::make(std::numeric_limits<std::int32_t>::min(), 1, 1)),
              "/p/-2147483648_52.jpg");
}

// At each position the longest token wins, so YYYY is not read as YY twice. In YYY the leftover Y
// matches nothing and the whole run is refused. An empty run gives an empty list, which is a
// success and differs from nullopt.
TEST(RenamePattern, SplitTokensIsGreedyWithoutBacktracking) {
    EXPECT_EQ(split_tokens("YYYYMMDD"), (std::vector<Token>{Token::YYYY, Token::MM, Token::DD}));
    EXPECT_EQ(split_tokens("YYY"), std::nullopt);
    EXPECT_EQ(split_tokens("HHmmss"), (std::vector<Token>{Token::HH, Token::mm, Token::ss}));
    EXPECT_EQ(split_tokens(""), std::vector<Token>{});
    EXPECT_EQ(split_tokens("Mm"), std::nullopt);
}

TEST(RenamePlan, FilesOfOneSecondGetNumberedNames) {
    auto d = date("2024:03:07 09:05:02");
    // The extension is lowered before names are compared, so c.JPG competes with the two .jpg
    // files and gets _2. The .png target is a different name and needs no number.
    Entries entries = {{"/p/a.jpg", d}, {"/p/b.jpg", d}, {"/p/c.JPG", d}, {"/p/d.png", d}};
    auto plan = render(entries, "YYYYMMDD_HHmmss", "", false, nothing_exists);
    EXPECT_EQ(plan, (std::vector<Rename>{{"/p/a.jpg", "/p/20240307_090502.jpg"},
                                         {"/p/b.jpg", "/p/20240307_090502_1.jpg"},
                                         {"/p/c.JPG", "/p/20240307_090502_2.jpg"},
                                         {"/p/d.png", "/p/20240307_090502.png"}}));
}

TEST(RenamePlan, NeverPlansOntoAnExistingFileOutsideTheBatch) {
    CaseInsensitiveFolder folder{{"/p/2024.jpg", "/p/2024_1.JPG", "/p/x.jpg"}};
    auto plan =
        render({{"/p/x.jpg", date("2024:01:01 00:00:00")}}, "YYYY", "", false, std::ref(folder));
    // The plain name and _1 are both taken, the latter only when case is ignored, so the first
    // free number is 2.
    EXPECT_EQ(plan[0].to, "/p/2024_2.jpg");
}

TEST(RenamePlan, FileThatAlreadyHasItsNameIsLeftAlone) {
    CaseInsensitiveFolder folder{{"/p/2024.jpg", "/p/IMG.JPG"}};
    auto d = date("2024:01:01 00:00:00");
    auto plan = render({{"/p/2024.jpg", d}}, "YYYY", "", false, std::ref(folder));
    // The folder reports 2024.jpg as existing, but it is the source itself, so the result is no
    // target rather than 2024_1.jpg.
    EXPECT_EQ(plan[0].to, std::nullopt);

    // Case-insensitive file system: img.jpg is not the path text IMG.JPG, so it is taken.
    plan = render({{"/p/IMG.JPG", d}}, "img", "", false, std::ref(folder));
    EXPECT_EQ(plan[0].to, "/p/img_1.jpg");
}

TEST(RenamePlan, MissingDateGivesNoTargetOnlyWhenThePatternNeedsOne) {
    Entries entries = {{"/p/a.jpg", std::nullopt}, {"/p/b.jpg", date("2024:01:01 00:00:00")}};
    auto plan = render(entries, "YYYY_{n}", "", false, nothing_exists);
    EXPECT_EQ(plan[0].to, std::nullopt);
    // The dateless first file still uses up number 1, so numbers follow the input order and not
    // the count of files renamed.
    EXPECT_EQ(plan[1].to, "/p/2024_2.jpg");

    plan = render(entries, "{name}_{n}", "", false, nothing_exists);
    EXPECT_EQ(plan[0].to, "/p/a_1.jpg");
    // A token inside braces still needs the date.
    plan = render(entries, "{YYYY}", "", false, nothing_exists);
    EXPECT_EQ(plan[0].to, std::nullopt);
    // Letter runs that are no tokens do not.
    plan = render(entries, "Holiday", "", false, nothing_exists);
    EXPECT_EQ(plan[0].to, "/p/Holiday.jpg");
}

TEST(RenamePlan, TargetHeldByAnotherBatchFileIsGranted) {
    // 2024.jpg has no date and stays; b.jpg's date gives it 2024.jpg, which is granted because it
    // belongs to the batch (carrying out the plan then reports that the target exists).
    CaseInsensitiveFolder folder{{"/p/2024.jpg", "/p/b.jpg"}};
    Entries entries = {{"/p/2024.jpg", std::nullopt}, {"/p/b.jpg", date("2024:01:01 00:00:00")}};
    auto plan = render(entries, "YYYY", "", false, std::ref(folder));
    // The entry without a target stays in the plan, so results line up with the input by index.
    EXPECT_EQ(plan,
              (std::vector<Rename>{{"/p/2024.jpg", std::nullopt}, {"/p/b.jpg", "/p/2024.jpg"}}));
}

TEST(RenamePlan, JsonRoundTrip) {
    // An empty target is written as null instead of being left out, and the ordered type keeps
    // "from" ahead of "to" in the dumped text.
    nlohmann::ordered_json j = std::vector<Rename>{{"/p/a.jpg", "/p/b.jpg"}, {"/p/c.jpg", {}}};
    EXPECT_EQ(j.dump(), R"([{"from":"/p/a.jpg","to":"/p/b.jpg"},{"from":"/p/c.jpg","to":null}])");
    // Reading is looser than writing: an absent "to" becomes an empty target and unknown keys are
    // ignored. Only "from" is required, as the throwing case below shows.
    auto back = nlohmann::json::parse(R"([{"from":"x","extra":1},{"from":"y","to":"z"}])")
                    .get<std::vector<Rename>>();
    EXPECT_EQ(back, (std::vector<Rename>{{"x", {}}, {"y", "z"}}));
    EXPECT_THROW(nlohmann::json::parse(R"({"to":"z"})").get<Rename>(), nlohmann::json::exception);
}

}  // namespace
