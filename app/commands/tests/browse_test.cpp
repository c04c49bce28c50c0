/*
 * Checks how files are opened and read: `collect_open_paths` turns files and folders into a list
 * of paths, `read_parallel` reads a record for each, and `merge_fill_output` builds on those with
 * what ExifTool reports. `fill_info_with` takes the engine as a function, so it is tested with a
 * fake one. Most tests work in a scratch folder of tiny files whose content is no real image,
 * since paths and order are what count. The test for short memory forks, so that its limit applies
 * to a child process only.
 */
#include "commands/browse.hpp"
#include "../../../exif-core/tests/image_fixtures.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "commands/read.hpp"
#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;

namespace {
// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-browse-test-") {}
    // The content is a single "x", so readers find nothing to decode; tests that need metadata
    // write their own.
    std::string file(const std::string& name) const {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << "x";
        return (path / name).string();
    }
};
}  // namespace

TEST(OpenPaths, walks_folders_takes_files_as_given_and_skips_the_rest) {
    Dir d;
    auto notes = d.file("notes.txt");
    d.file("f/a.jpg");
    d.file("f/sub/b.jpg");
    // The missing path is dropped without an error. notes.txt is no photo but was named directly,
    // so it is taken. Without recursion the folder gives a.jpg and leaves out sub/b.jpg.
    auto got =
        collect_open_paths({(d.path / "missing").string(), notes, (d.path / "f").string()}, false);
    EXPECT_EQ(got, (std::vector<std::string>{notes, (d.path / "f" / "a.jpg").string()}));
    EXPECT_EQ(collect_open_paths({(d.path / "f").string()}, true).size(), 2u);
    EXPECT_TRUE(collect_open_paths({}, true).empty());
}

TEST(OpenPaths, stops_at_twenty_thousand_files_and_takes_no_further_paths) {
    Dir d;
    fs::create_directories(d.path / "big");
    // One file more than the limit, so that reaching it exactly and stopping there can be told
    // apart from taking everything.
    for (int i = 0; i < 20001; ++i)
        std::ofstream(d.path / "big" / (std::to_string(i) + ".jpg"));
    auto after = d.file("after.jpg");
    auto got = collect_open_paths({(d.path / "big").string(), after}, false);
    EXPECT_EQ(got.size(), 20000u);
    // The limit covers the whole call, not each folder: a file named directly after the full
    // folder is not taken either.
    EXPECT_EQ(std::count(got.begin(), got.end(), after), 0);
}

// Relative to the opened folder, in walk order.
std::vector<std::string> relative_to(const fs::path& root, const std::vector<std::string>& got) {
    std::vector<std::string> out;
    // The paths are compared as text and links are not resolved, so a file found through "alias"
    // keeps that name in the result.
    for (const auto& p : got)
        out.push_back(fs::path(p).lexically_relative(root).string());
    return out;
}

TEST(OpenPaths, a_recursive_open_stays_inside_the_folder_and_lists_only_regular_files) {
    Dir d, elsewhere;
    auto outside_photo = elsewhere.file("x.jpg");
    // The opened folder sits one level down, so that the ".." link leads to something, beside.jpg,
    // that must not be listed.
    fs::path root = d.path / "opened";
    d.file("opened/a.jpg");
    d.file("opened/sub/b.jpg");
    d.file("opened/.store/s.jpg");
    d.file("beside.jpg");
    struct Entry {
        const char* name;
        std::string target;  // a symbolic link to it, or "" for a FIFO
    } entries[] = {
        {"rootlink", "/"},
        {"outside", elsewhere.path.string()},
        {"up", ".."},
        {"alias", ".store"},            // a link to a folder inside is followed
        {"linked.jpg", outside_photo},  // a link to a file is the file
        {"gone.jpg", (d.path / "missing.jpg").string()},
        {"pipe.jpg", ""},
    };
    for (const auto& e : entries) {
        fs::path at = root / e.name;
        // A FIFO with a photo's name must be left out by its type, since opening one for reading
        // would wait for a writer.
        if (e.target.empty())
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        else
            fs::create_symlink(e.target, at);
    }
    // The links to "/", to the other folder and to ".." lead outside and are not entered. The
    // hidden .store is not walked under its own name, yet its photo appears through "alias", which
    // points inside. The dangling link and the FIFO are missing. linked.jpg stays although its
    // target is outside, because only links to folders are held to the boundary.
    EXPECT_EQ(relative_to(root, collect_open_paths({root.string()}, true)),
              (std::vector<std::string>{"a.jpg", "alias/s.jpg", "linked.jpg", "sub/b.jpg"}));
    EXPECT_EQ(relative_to(root, collect_open_paths({root.string()}, false)),
              (std::vector<std::string>{"a.jpg", "linked.jpg"}));
    // The folder itself may be reached through a link: its insides are judged by where it is.
    fs::create_directory_symlink(root, d.path / "via");
    EXPECT_EQ(relative_to(d.path / "via", collect_open_paths({(d.path / "via").string()}, true)),
              (std::vector<std::string>{"a.jpg", "alias/s.jpg", "linked.jpg", "sub/b.jpg"}));
}

// A name that is not UTF-8 reaches the page only as replaced text, which may be the name of a
// neighbour: such files are not offered, so nothing meant for one goes to the other.
TEST(OpenPaths, names_that_are_not_utf8_never_stand_for_a_neighbour) {
    Dir d;
    // The lone byte E9 is not valid UTF-8. Replacing it gives EF BF BD, the replacement character,
    // which is exactly the name of the second file.
    const std::string raw = "caf\xE9.jpg";
    const std::string replaced = "caf\xEF\xBF\xBD.jpg";
    d.file(raw);
    d.file(replaced);
    d.file("d\xE9/inside.jpg");
    d.file("plain.jpg");
    // Both lookups find nothing, so the state has no ExifTool to fall back on.
    quarlo::AppState state(std::nullopt,
                           quarlo::LocateEnv{[](const char*) { return std::nullopt; },
                                             [](std::string_view) { return std::nullopt; }});
    NoEvents events;
    Runtime runtime(1, 1);
    Context ctx{state, nullptr, events, runtime};
    // Goes through the command and not just the walk, because it is the command that admits the
    // files it returns.
    auto got = quarlo::commands::testing::call_known(
        ctx, "open_paths", nlohmann::json{{"paths", {d.path.string()}}, {"recursive", true}});
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> listed;
    for (const auto& r : got.value())
        listed.push_back(r["path"].get<std::string>());
    // The file under the folder with a bad name is left out too, although its own name is plain:
    // the whole path has to be valid.
    EXPECT_EQ(listed, (std::vector<std::string>{(d.path / replaced).string(),
                                                (d.path / "plain.jpg").string()}));
    // Listing and admission must agree: what was not offered to the page is not admitted for later
    // commands either.
    EXPECT_TRUE(state.is_allowed(d.path / replaced));
    EXPECT_FALSE(state.is_allowed(d.path / raw));
    EXPECT_FALSE(state.is_allowed(d.path / "d\xE9" / "inside.jpg"));
}

TEST(ReadParallel, keeps_input_order_and_repeats) {
    Dir d;
    std::vector<std::string> paths;
    // 37 files are more than are read at once, so results finish out of order and have to be put
    // back in place.
    for (int i = 0; i < 37; ++i)
        paths.push_back(d.file("p" + std::to_string(i) + ".txt"));
    // The same path twice gives two records, each in its own position.
    paths.push_back(paths[3]);
    auto records = read_parallel(paths);
    ASSERT_EQ(records.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(records[i].path, paths[i]);
    EXPECT_TRUE(read_parallel({}).empty());
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {
// The process's address space in bytes, from the kernel's status lines.
std::uint64_t address_space() {
    std::ifstream in("/proc/self/status");
    std::string key;
    std::uint64_t kib = 0;
    // Reads the first word of a line and skips the rest unless it is the wanted key. If the key
    // never appears the result is 0.
    while (in >> key) {
        if (key == "VmSize:") {
            in >> kib;
            break;
        }
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kib * 1024;
}
}  // namespace
#endif

// A folder opens with up to eight files read at once. Two of these claim a 600 MiB Make; with
// memory as short as on a loaded machine none of that is read, and no file, failing or not,
// costs another file its record.
TEST(ReadParallel, every_file_keeps_its_record_under_short_memory) {
    Dir d;
    std::vector<std::string> paths;
    for (int i = 0; i < 24; ++i) {
        const auto p = d.path / ("f" + std::to_string(100 + i) + ".tif");
        // The two large files are spread out, so ordinary ones are read before, beside and after
        // them.
        const bool hostile = i == 5 || i == 17;
        const std::uint32_t count = hostile ? 600u << 20 : 6u;
        // The entry is the Make tag as text of `count` bytes stored at offset 4096. The size
        // passed last ends exactly where the value does, so the 600 MiB claim is not out of bounds
        // and cannot be turned down for that reason.
        fixtures::sparse_tiff(p, {{0x010F, 2, count, 4096}}, {},
                              {{4096, {'C', 'a', 'n', 'o', 'n', 0}}}, 4096 + count);
        paths.push_back(p.string());
    }
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The limit cannot be undone safely for the rest of the suite, so it is set in a child, which
    // sends its summary back through the pipe.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
        // Room for the reader threads and their buffers, not for one file's 600 MiB; one malloc
        // arena, as each thread's own would reserve 64 MiB. The sanitizer's shadow memory takes
        // more address space than any such limit allows.
        ::mallopt(M_ARENA_MAX, 1);
        // The allowance is added to what the process already uses: 400 MiB more is enough for the
        // small files and too little for a single 600 MiB value.
        const rlim_t room = address_space() + (400u << 20);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        std::string summary;
        // One entry per record, "-" when there is no Make and "?" when the record is not native,
        // so a lost or degraded record changes the text.
        for (const auto& q : read_parallel(paths))
            summary += q.name + "=" + q.make.value_or("-") + (q.native ? " " : "? ");
        // The child leaves through `_exit`, which runs no destructors: otherwise it would remove
        // the scratch folder that the parent still owns and go on with the other tests.
        if (::write(fds[1], summary.data(), summary.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Reading ends only once no write end is open, which is why the parent closed its own first.
    // The pipe is emptied before waiting for the child, so the child cannot block on a full one.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An allocation failure that escapes a reader thread would end the child by a signal, and that
    // shows here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string want;
    // The large files keep their place and stay native; only their Make is missing.
    for (int i = 0; i < 24; ++i)
        want += "f" + std::to_string(100 + i) + ".tif=" + (i == 5 || i == 17 ? "-" : "Canon") + " ";
    EXPECT_EQ(got, want);
}

TEST(FillInfo, merges_exiftool_fields_over_the_native_record) {
    Dir d;
    auto video = d.file("clip.mp4");
    auto photo = d.file("p.heic");
    // The first entry mixes unusable values with usable ones, the second uses other spellings of
    // dates and numbers, and the last two have no source path and must yield no record.
    nlohmann::json answer = nlohmann::json::array({
        {{"SourceFile", video},
         {"DateTimeOriginal", "garbage"},
         {"CreationDate", "2023:07:14 18:02:11+05:30"},
         {"CreateDate", "2020:01:01 00:00:00"},
         {"GPSLatitude", 0},
         {"GPSLongitude", 0},
         {"ImageWidth", -5},
         {"ImageHeight", "1080"},
         {"Make", ""},
         {"Model", nlohmann::json::array({"A", "B"})}},
        {{"SourceFile", photo},
         {"CreateDate", "2024-05-01T09:05:00"},
         {"GPSLatitude", "48.5"},
         {"GPSLongitude", 11.25},
         {"Orientation", 70000}},
        {{"NoSource", 1}},
        "not an object",
    });
    auto records = merge_fill_output(answer.dump());
    ASSERT_EQ(records.size(), 2u);
    const auto& v = records[0];
    // "garbage" is no date, so the next candidate is used: CreationDate comes before CreateDate.
    // Its zone is split off into `offset`.
    EXPECT_EQ(v.dateTaken, "2023:07:14 18:02:11");
    EXPECT_EQ(v.offset, "+05:30");
    EXPECT_FALSE(v.lat.has_value());  // 0, 0 is no position
    // A negative size becomes 0 instead of wrapping to a huge unsigned number, while a number
    // given as text is accepted.
    EXPECT_EQ(v.width, 0u);
    EXPECT_EQ(v.height, 1080u);
    // An empty string counts as no value, and a list is joined into one text.
    EXPECT_FALSE(v.make.has_value());
    EXPECT_EQ(v.model, "A, B");
    EXPECT_TRUE(v.native);
    const auto& p = records[1];
    // The ISO form with dashes and a "T" is brought to the EXIF form with colons and a space.
    EXPECT_EQ(p.dateTaken, "2024:05:01 09:05:00");
    EXPECT_FALSE(p.offset.has_value());
    EXPECT_EQ(p.lat, 48.5);
    EXPECT_EQ(p.lon, 11.25);
    // 70000 does not fit into 16 bits and is held at the largest value; cutting off the high bits
    // would give 4464.
    EXPECT_EQ(p.orientation, 65535);
    // Output that cannot be parsed gives no records and throws nothing.
    EXPECT_TRUE(merge_fill_output("not json").empty());
}

TEST(FillInfo, empty_list_never_touches_exiftool) {
    bool called = false;
    EngineRun run = [&](const std::vector<std::string>&) {
        called = true;
        return RunOutcome{std::nullopt, "EXIFTOOL_NOT_FOUND", false};
    };
    // With nothing to fill in, the call succeeds even though this engine can only fail. The second
    // call uses the same engine with one path and must pass its error on.
    auto r = fill_info_with(run, {});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(called);
    auto failed = fill_info_with(run, {"/x.mov"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "EXIFTOOL_NOT_FOUND");
}

TEST(NamesToDates, pairs_each_path_with_its_finding) {
    // The result is a list of [path, finding] pairs in input order. A name without a date and a
    // path without a name both give null, and a repeated path keeps its own entry.
    auto j = names_to_dates({"/p/IMG_20230115_123456.jpg", "/p/notes.txt", "/", "/p/notes.txt"}, 0);
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0][0], "/p/IMG_20230115_123456.jpg");
    EXPECT_EQ(j[0][1]["date"]["year"], 2023);
    EXPECT_EQ(j[0][1]["date"]["second"], 56);
    EXPECT_EQ(j[0][1]["hasTime"], true);
    EXPECT_TRUE(j[1][1].is_null());
    EXPECT_TRUE(j[2][1].is_null());
    EXPECT_EQ(j[3], j[1]);
}

TEST(ReadCommands, build_their_exiftool_arguments) {
    // With the flag on there is one argument more than the nine listed below for the flag off.
    EXPECT_EQ(read_metadata_args("/a.jpg", true).size(), 10u);
    EXPECT_EQ(read_metadata_args("/a.jpg", false),
              (std::vector<std::string>{"-j", "-a", "-G0:1", "-s", "-x", "ExifTool:all", "-api",
                                        "QuickTimeUTC=1", "/a.jpg"}));
    // The "#" asks for the stored number, such as 6, in place of its description; -s3 prints the
    // value without the tag's name.
    EXPECT_EQ(raw_value_args("/a.jpg", "EXIF:Orientation"),
              (std::vector<std::string>{"-s3", "-a", "-EXIF:Orientation#", "/a.jpg"}));
}
