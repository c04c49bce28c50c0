// Planning and carrying out renames by capture date, on files made here.
#include "commands/rename.hpp"
#include "../../../exif-core/tests/image_fixtures.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "commands/browse.hpp"
#include "commands/engine_slot.hpp"
#include "commands/tests/call_command.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"
#include "tests/support.hpp"

using namespace quarlo;
using namespace quarlo::commands;
using exif_core::Rename;
namespace fs = std::filesystem;

namespace {

// True only when the shell reports exit status 0, so a tool that is not installed counts as a
// failure like any other.
bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Made on first use and shared by the tests of this process, so the slow image and video tools run
// once per fixture.
fs::path fixture_dir() {
    static fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "quarlo-rename-fixture-XXXXXX").string();
        // mkdtemp fills in the X characters inside t itself and returns that same buffer, so the
        // template has to be a writable string.
        fs::path p = ::mkdtemp(t.data());
        // Removes the folder at process exit. It keeps its own copy of the path because dir
        // finishes construction later and is therefore destroyed first. The error_code overload
        // keeps a failed removal from throwing out of a destructor.
        static struct Cleanup {
            fs::path p;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(p, ec);
            }
        } cleanup{p};
        return p;
    }();
    return dir;
}

// A JPEG taken at 2024:03:07 09:05:02, which the native reader dates.
const fs::path& dated_jpeg() {
    // The initializer runs once, so a tool failure is reported in whichever test asks first.
    // ADD_FAILURE is used because the fatal ASSERT macros return nothing and cannot stand in a
    // lambda that returns a path.
    static fs::path p = [] {
        fs::path out = fixture_dir() / "dated.jpg";
        if (!sh("convert -size 16x16 xc:#3366aa '" + out.string() +
                "' && exiftool -q -overwrite_original '-DateTimeOriginal=2024:03:07 09:05:02' '" +
                out.string() + "'"))
            ADD_FAILURE() << "could not make " << out;
        return out;
    }();
    return p;
}

// A video dated only inside its QuickTime header, mid-June so that any time zone keeps the month.
const fs::path& dated_video() {
    // Cached like the JPEG: one second of plain blue is encoded first, then ExifTool writes the
    // date into the finished file.
    static fs::path p = [] {
        fs::path out = fixture_dir() / "dated.mp4";
        if (!sh("ffmpeg -v error -f lavfi -i color=c=blue:s=32x32:d=1:r=5 -c:v mpeg4 -y '" +
                out.string() +
                "' && exiftool -q -overwrite_original '-QuickTime:CreateDate=2021:06:15 12:00:00' "
                "'" +
                out.string() + "'"))
            ADD_FAILURE() << "could not make " << out;
        return out;
    }();
    return p;
}

EngineRun real_engine() {
    // Static, so the slot outlives the runner handed out and later calls reuse it.
    static EngineSlot slot(QUARLO_EXIFTOOL);
    return slot.runner();
}

// Stands in for an engine without ExifTool: every run fails with the same error. The optional
// counter counts runs, not files, which lets a test prove that several files share a request. It
// must outlive the returned function.
EngineRun missing_engine(int* calls = nullptr) {
    return [calls](const std::vector<std::string>&) {
        if (calls) ++*calls;
        return RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
    };
}

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-rename-test-") {}
    std::string copy(const fs::path& from, const std::string& name) const {
        // copy_file without options throws if the name already exists, so a test cannot overwrite
        // its own fixture by mistake.
        fs::copy_file(from, path / name);
        return (path / name).string();
    }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
    std::string at(const std::string& name) const { return (path / name).string(); }

    // Every entry of the folder with what it holds ("-> target" for links), so stray temporary
    // files and replaced files both show.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(path)) {
            std::string name = e.path().filename().string();
            // Links are tested first because opening one would read its target, and a dangling
            // link would look like an empty file.
            if (e.is_symlink()) {
                out[name] = "-> " + fs::read_symlink(e.path()).string();
            } else {
                std::ifstream in(e.path(), std::ios::binary);
                out[name] = {std::istreambuf_iterator<char>(in), {}};
            }
        }
        return out;
    }
};

// Sets access and modification time alike, in whole seconds since 1970 UTC. A failed ASSERT here
// leaves only this helper; the calling test carries on.
void set_mtime(const std::string& path, std::int64_t seconds) {
    struct utimbuf t {
        static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ASSERT_EQ(::utime(path.c_str(), &t), 0);
}

// Fixes the process-wide offset, in minutes east of UTC, for one test. The old value is read by
// the member initializer, which runs before the constructor body stores the new one, and it is put
// back even when an ASSERT leaves the test early.
struct OffsetGuard {
    std::int32_t old = LOCAL_OFFSET.load();
    explicit OffsetGuard(std::int32_t minutes) { LOCAL_OFFSET.store(minutes); }
    ~OffsetGuard() { LOCAL_OFFSET.store(old); }
};

}  // namespace

TEST(RenamePlan, same_second_photos_get_numbered_names_and_undated_files_follow_fallback) {
    Dir d;
    auto a = d.copy(dated_jpeg(), "IMG_1.JPG");
    auto b = d.copy(dated_jpeg(), "IMG_2.JPG");
    auto c = d.copy(dated_jpeg(), "IMG_3.JPG");
    auto notes = d.file("notes.txt", "x");
    // 2024-01-31 23:30:00 UTC; at two hours east the wall clock reads the next day.
    set_mtime(notes, 1706743800);
    OffsetGuard offset(120);
    const std::string pattern = "YYYY-MM-DD_HH-mm-ss";

    int calls = 0;
    // The three JPEGs are dated without the engine, so only notes.txt causes a run. With the
    // fallback off it stays in the plan without a target. Equal names are numbered in input order,
    // the first one bare, and the extension is written in small letters.
    auto plan = rename_plan(missing_engine(&calls), {a, b, c, notes}, pattern, "", false, false);
    EXPECT_EQ(calls, 1) << "the one undated file goes to ExifTool once";
    EXPECT_EQ(plan, (std::vector<Rename>{{a, d.at("2024-03-07_09-05-02.jpg")},
                                         {b, d.at("2024-03-07_09-05-02_1.jpg")},
                                         {c, d.at("2024-03-07_09-05-02_2.jpg")},
                                         {notes, std::nullopt}}));

    // The prefix is trimmed and its colon becomes a dash; prefix, date and original stem are
    // joined by underscores. The stem already tells the files apart, so no number is added. For
    // notes.txt the fallback takes 23:30 UTC plus 120 minutes, which is 01:30 on 1 February.
    plan = rename_plan(missing_engine(), {a, b, c, notes}, pattern, " Trip: Rome ", true, true);
    EXPECT_EQ(plan[0].to, d.at("Trip- Rome_2024-03-07_09-05-02_IMG_1.jpg"));
    EXPECT_EQ(plan[3].to, d.at("Trip- Rome_2024-02-01_01-30-00_notes.txt"));

    auto before = d.contents();
    AppState state = quarlo::testing::state_without_exiftool();
    // The plan is made and applied on the same folder state: planning itself renames nothing,
    // which is why IMG_1.JPG can still be found as a source here.
    auto results =
        rename_apply(state, rename_plan(missing_engine(), {a, b, c}, pattern, "", false, false));
    for (const auto& r : results)
        EXPECT_TRUE(r.ok && r.changed) << r.message;
    auto after = d.contents();
    EXPECT_EQ(after.count("IMG_1.JPG"), 0u);
    EXPECT_EQ(after["2024-03-07_09-05-02_2.jpg"], before["IMG_3.JPG"]);
}

TEST(RenamePlan, dates_only_exiftool_reads_come_from_one_request_or_the_modification_time) {
    Dir d;
    auto clip = d.copy(dated_video(), "clip.MP4");
    set_mtime(clip, 1000000000);  // 2001-09-09 01:46:40 UTC
    OffsetGuard offset(0);

    // The modification time says 2001, so 2021-06 can only have come from the video's own header.
    auto with_tool = rename_plan(real_engine(), {clip}, "YYYY-MM", "", false, false);
    EXPECT_EQ(with_tool[0].to, d.at("2021-06.mp4"));

    // The same file with the engine failing: the fallback flag, the last argument, decides between
    // the modification time and no target at all.
    auto fallback = rename_plan(missing_engine(), {clip}, "YYYY-MM-DD_HH-mm-ss", "", false, true);
    EXPECT_EQ(fallback[0].to, d.at("2001-09-09_01-46-40.mp4"));
    auto none = rename_plan(missing_engine(), {clip}, "YYYY", "", false, false);
    EXPECT_EQ(none[0].to, std::nullopt);
    // Without a token the date is not needed.
    auto counted = rename_plan(missing_engine(), {clip}, "{name}_{n:3}", "", false, false);
    EXPECT_EQ(counted[0].to, d.at("clip_001.mp4"));
}

TEST(RenameApply, goes_strictly_in_order_never_replaces_and_never_parks_files_under_other_names) {
    // Files are created as name=content; the plan maps names; "-" is no target.
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        // Entries run in this order, once each, and a refused one is not retried. With a to b and
        // then b to c, the first finds b taken and fails, the second succeeds, and a stays put
        // although b is free by then. A later entry may also move a file that an earlier one has
        // just renamed, as with b to c and then c to d.
        std::vector<std::pair<std::string, std::string>> plan;
        // One message per plan entry. An empty one means the file was moved; the checks below
        // derive the expected flags and output from it.
        std::vector<std::string> messages;
        // The whole folder afterwards. Swaps and rings must leave it as it was. The case with
        // names of 255 characters, the usual limit on Linux, would expose a temporary name made by
        // lengthening the original.
        std::map<std::string, std::string> after;
    } cases[] = {
        {"no target", {{"a", "A"}}, {{"a", "-"}}, {"NO_DATE"}, {{"a", "A"}}},
        {"target taken by another file",
         {{"a", "A"}, {"b", "B"}},
         {{"a", "b"}},
         {"EXISTS"},
         {{"a", "A"}, {"b", "B"}}},
        {"target freed by an earlier entry",
         {{"a", "A"}, {"b", "B"}},
         {{"b", "c"}, {"a", "b"}},
         {"", ""},
         {{"b", "A"}, {"c", "B"}}},
        {"two files swap names: both targets exist, nothing moves",
         {{"a", "A"}, {"b", "B"}},
         {{"a", "b"}, {"b", "a"}},
         {"EXISTS", "EXISTS"},
         {{"a", "A"}, {"b", "B"}}},
        {"names at the length limit swap: nothing moves",
         {{std::string(255, 'a'), "A"}, {std::string(255, 'b'), "B"}},
         {{std::string(255, 'a'), std::string(255, 'b')},
          {std::string(255, 'b'), std::string(255, 'a')}},
         {"EXISTS", "EXISTS"},
         {{std::string(255, 'a'), "A"}, {std::string(255, 'b'), "B"}}},
        {"a ring of three: nothing moves",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {{"a", "b"}, {"b", "c"}, {"c", "a"}},
         {"EXISTS", "EXISTS", "EXISTS"},
         {{"a", "A"}, {"b", "B"}, {"c", "C"}}},
        {"a shift along: the first target is still taken when its turn comes",
         {{"a", "A"}, {"b", "B"}},
         {{"a", "b"}, {"b", "c"}},
         {"EXISTS", ""},
         {{"a", "A"}, {"c", "B"}}},
        {"a name freed earlier in the plan is taken later",
         {{"a", "A"}, {"b", "B"}},
         {{"b", "c"}, {"a", "b"}, {"c", "d"}},
         {"", "", ""},
         {{"b", "A"}, {"d", "B"}}},
        {"a shift blocked at its end leaves every file home",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}},
         {{"a", "b"}, {"b", "c"}, {"d", "a"}},
         {"EXISTS", "EXISTS", "EXISTS"},
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}},
        {"target held by a file of the plan that stays",
         {{"a", "A"}, {"b", "B"}},
         {{"a", "b"}, {"b", "-"}},
         {"EXISTS", "NO_DATE"},
         {{"a", "A"}, {"b", "B"}}},
        {"source gone",
         {{"b", "B"}},
         {{"a", "c"}},
         {"No such file or directory (os error 2)"},
         {{"b", "B"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dir d;
        for (const auto& [name, bytes] : c.files)
            d.file(name, bytes);
        std::vector<Rename> plan;
        for (const auto& [from, to] : c.plan)
            plan.push_back({d.at(from), to == "-" ? std::nullopt : std::optional(d.at(to))});
        AppState state = quarlo::testing::state_without_exiftool();
        auto results = rename_apply(state, plan);
        // Fatal, because the loop below indexes results by plan position.
        ASSERT_EQ(results.size(), plan.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const bool moved = c.messages[i].empty();
            EXPECT_EQ(results[i].path, plan[i].from);
            EXPECT_EQ(results[i].message, c.messages[i]) << i;
            // An entry without a target counts as ok but unchanged; a taken target or a vanished
            // source is not ok.
            EXPECT_EQ(results[i].ok, moved || c.messages[i] == "NO_DATE") << i;
            EXPECT_EQ(results[i].changed, moved) << i;
            EXPECT_EQ(results[i].output, moved ? plan[i].to : std::nullopt) << i;
            if (moved) {
                // A successful move also adds the new path to the allowed ones. This holds for an
                // intermediate name too, even after a later entry has moved the file on.
                EXPECT_TRUE(state.is_allowed(*plan[i].to)) << i;
            }
        }
        // Comparing every name and its bytes also catches leftover temporary files and a target
        // that was replaced.
        EXPECT_EQ(d.contents(), c.after);
    }
}

TEST(RenameApply, a_dangling_link_at_the_target_is_kept_and_a_second_run_finds_every_name_taken) {
    Dir d;
    d.file("a", "A");
    d.file("b", "B");
    // An existence check that follows links would call x free, since its target does not exist,
    // and the rename would then replace the link.
    fs::create_symlink(d.at("nowhere"), d.at("x"));
    AppState state = quarlo::testing::state_without_exiftool();
    std::vector<Rename> plan{{d.at("a"), d.at("x")}, {d.at("b"), d.at("c")}};
    auto first = rename_apply(state, plan);
    EXPECT_EQ(first[0].message, "EXISTS");
    EXPECT_EQ(first[1].message, "");
    auto second = rename_apply(state, plan);
    // By now b is gone and c exists, and the answer is EXISTS: a taken target is reported ahead of
    // a vanished source. With a free target the same situation gives the system's "No such file"
    // text.
    EXPECT_EQ(second[1].message, "EXISTS");
    EXPECT_EQ(d.contents(), (std::map<std::string, std::string>{
                                {"a", "A"}, {"c", "B"}, {"x", "-> " + d.at("nowhere")}}));
}

TEST(RenameCommands, rows_decode_their_arguments) {
    Dir d;
    d.file("a", "A");
    AppState state = quarlo::testing::state_without_exiftool();
    NoEvents events;
    Runtime runtime(2, 1);
    Context ctx{state, nullptr, events, runtime};
    auto call = [&](std::string name, nlohmann::json args) {
        return quarlo::commands::testing::call_known(ctx, std::move(name), std::move(args));
    };

    // The entry has a target but no source. The error names the argument as a whole, not the field
    // inside it.
    auto bad = call("rename_apply", {{"plan", {{{"to", d.at("b")}}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("`plan`"), std::string::npos) << bad.error();
    auto missing_bool =
        call("rename_plan", {{"paths", {d.at("a")}}, {"pattern", "YYYY"}, {"prefix", ""}});
    ASSERT_FALSE(missing_bool);
    EXPECT_NE(missing_bool.error().find("`keepOriginal`"), std::string::npos);

    // The second entry leaves out "to", which decodes as no target. Its source z does not exist
    // either, yet it is answered with NO_DATE, so a file without a target is not looked up.
    auto applied =
        call("rename_apply",
             {{"plan", {{{"from", d.at("a")}, {"to", d.at("b")}}, {{"from", d.at("z")}}}}});
    ASSERT_TRUE(applied) << applied.error();
    // Comparing dumped text makes the order of the keys part of the check, which comparing
    // unordered objects would not.
    EXPECT_EQ(applied.value().dump(), nlohmann::ordered_json::array({{{"path", d.at("a")},
                                                                      {"ok", true},
                                                                      {"changed", true},
                                                                      {"output", d.at("b")},
                                                                      {"message", ""}},
                                                                     {{"path", d.at("z")},
                                                                      {"ok", true},
                                                                      {"changed", false},
                                                                      {"output", nullptr},
                                                                      {"message", "NO_DATE"}}})
                                          .dump());
    // Uses the file b that the previous call created. A plain {n} is not padded, and a name
    // without an extension gets none, so the result is b-1.
    auto planned = call("rename_plan", {{"paths", {d.at("b")}},
                                        {"pattern", "{name}-{n}"},
                                        {"prefix", ""},
                                        {"keepOriginal", false},
                                        {"fallback", false}});
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned.value().dump(),
              nlohmann::ordered_json::array({{{"from", d.at("b")}, {"to", d.at("b-1")}}}).dump());
}
