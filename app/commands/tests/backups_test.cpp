// ExifTool's "_original" copies: listed, put back and moved to the Trash, only for admitted files.
#include "commands/backups.hpp"
#include "../../../exif-core/tests/image_fixtures.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "state/app_state.hpp"
#include "tests/support.hpp"

using namespace quarlo;
using namespace quarlo::commands;
namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    // The prefix is there to tell this suite's scratch folders from those of others; creating and
    // removing the folder is left to the base type.
    Dir() : TempDir("quarlo-backups-test-") {}
    // Parent folders are created first, so a name such as "kept/b-copy" works without further
    // setup. The stream is a temporary that closes at the end of its statement, so the bytes are
    // on disk before the path is returned. An existing file of that name is replaced.
    std::string file(const std::string& name, const std::string& bytes) const {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
    std::string at(const std::string& name) const { return (path / name).string(); }

    // Every entry with what it holds ("-> target" for links, "/" for folders).
    std::map<std::string, std::string> contents(const fs::path& sub = {}) const {
        std::map<std::string, std::string> out;
        // One level only: a subfolder shows up as "/", so what it holds needs a second call such
        // as `contents("kept")`.
        for (const auto& e : fs::directory_iterator(path / sub)) {
            std::string name = e.path().filename().string();
            // Links are tested first because the other checks follow them. A link to a folder
            // would otherwise read as "/", and a link to nowhere as an empty file.
            if (e.is_symlink()) {
                out[name] = "-> " + fs::read_symlink(e.path()).string();
            } else if (e.is_directory()) {
                out[name] = "/";
            } else {
                std::ifstream in(e.path(), std::ios::binary);
                out[name] = {std::istreambuf_iterator<char>(in), {}};
            }
        }
        return out;
    }
};

using Files = std::map<std::string, std::string>;

// a: plain backup; b: backup is a link to a copy kept elsewhere; c: link to nowhere; d: a folder
// in the backup's place; e: no backup; f: a backup but the file was never opened.
struct Scene {
    Dir d;
    AppState state = quarlo::testing::state_without_exiftool();
    std::vector<std::string> paths;
    Scene() {
        d.file("a.jpg", "edited a");
        d.file("a.jpg_original", "original a");
        d.file("b.jpg", "edited b");
        d.file("kept/b-copy", "original b");
        fs::create_symlink(d.at("kept/b-copy"), d.at("b.jpg_original"));
        d.file("c.jpg", "edited c");
        fs::create_symlink(d.at("nowhere"), d.at("c.jpg_original"));
        d.file("d.jpg", "edited d");
        fs::create_directory(d.at("d.jpg_original"));
        d.file("e.jpg", "edited e");
        d.file("f.jpg", "edited f");
        d.file("f.jpg_original", "original f");
        // Only these five are admitted to the state, and each is also put in `paths`, so the order
        // here is the order the tests expect their results in.
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
            paths.push_back(d.at(n));
            state.allow({fs::path(d.at(n))});
        }
        // f.jpg is asked for like the others but was not admitted. It has a good backup, so
        // admission is the one thing that can keep it out of the results, and the tests expect no
        // entry for it at all, not an error entry.
        paths.push_back(d.at("f.jpg"));
    }
};

// Flattens results to "name message" lines, so a success reads "a.jpg " with the space left at the
// end. On the way it checks the rule that ties the fields together: `ok` and `changed` are both
// true exactly when the message is empty, and `output` is never set.
std::vector<std::string> messages(const std::vector<FileResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) {
        EXPECT_EQ(r.output, std::nullopt);
        EXPECT_EQ(r.ok, r.message.empty());
        EXPECT_EQ(r.changed, r.message.empty());
        out.push_back(fs::path(r.path).filename().string() + " " + r.message);
    }
    return out;
}

}  // namespace

TEST(Backups, backup_of_appends_to_the_last_component) {
    EXPECT_EQ(backups::backup_of("/p/photo.jpg"), fs::path("/p/photo.jpg_original"));
    // The suffix goes after the whole name: no extension is replaced or split off, even when there
    // are several.
    EXPECT_EQ(backups::backup_of("archive.tar.gz"), fs::path("archive.tar.gz_original"));
}

TEST(Backups, lists_regular_backups_of_admitted_files_following_links) {
    Scene s;
    struct utimbuf old {
        - 86400, -86400
    };
    // The time is set on the kept copy, one day before 1970. The listing of b.jpg reaches it
    // through the link, so the missing `modified` expected below shows both that the link is
    // followed and that a time before the epoch is reported as none.
    ASSERT_EQ(::utime(s.d.at("kept/b-copy").c_str(), &old), 0);
    struct stat st {};
    ASSERT_EQ(::stat(s.d.at("a.jpg_original").c_str(), &st), 0);

    // Six paths go in and two backups come out: c.jpg's link leads nowhere, d.jpg's is a folder,
    // e.jpg has none and f.jpg was not admitted. The size 10 is the length of "original a" and,
    // for b.jpg, of the "original b" behind the link, not of the link itself.
    auto list = list_backups(s.state, s.paths);
    EXPECT_EQ(list, (std::vector<Backup>{
                        {s.d.at("a.jpg"), s.d.at("a.jpg_original"), 10, st.st_mtim.tv_sec},
                        {s.d.at("b.jpg"), s.d.at("b.jpg_original"), 10, std::nullopt},
                    }));
    // Comparing the dumped text also pins the order of the keys and that a missing time is written
    // as null, not left out.
    EXPECT_EQ(to_json(list)[1].dump(), nlohmann::ordered_json({{"path", s.d.at("b.jpg")},
                                                               {"backup", s.d.at("b.jpg_original")},
                                                               {"size", 10},
                                                               {"modified", nullptr}})
                                           .dump());
}

TEST(Backups, restore_puts_each_backup_in_place_once_and_leaves_no_link_or_stray_file) {
    Scene s;
    auto first = restore_backups(s.state, s.paths);
    // A dangling link and a folder count as no backup, the same as a name that does not exist.
    // f.jpg gets no line.
    EXPECT_EQ(messages(first), (std::vector<std::string>{"a.jpg ", "b.jpg ", "c.jpg NO_BACKUP",
                                                         "d.jpg NO_BACKUP", "e.jpg NO_BACKUP"}));
    // The whole folder is compared, so a leftover temporary file or a touched neighbour fails the
    // test as surely as wrong bytes do.
    Files after = s.d.contents();
    EXPECT_EQ(after, (Files{{"a.jpg", "original a"},
                            {"b.jpg", "original b"},
                            {"c.jpg", "edited c"},
                            {"c.jpg_original", "-> " + s.d.at("nowhere")},
                            {"d.jpg", "edited d"},
                            {"d.jpg_original", "/"},
                            {"e.jpg", "edited e"},
                            {"f.jpg", "edited f"},
                            {"f.jpg_original", "original f"},
                            {"kept", "/"}}));
    // Moving the link itself into place would still read as "original b", but b.jpg would then
    // share its bytes with the kept copy. It has to be a regular file of its own.
    EXPECT_FALSE(fs::is_symlink(s.d.at("b.jpg")));
    // Restoring through a link reads the copy and leaves it where it was; only the link beside the
    // photo is gone.
    EXPECT_EQ(s.d.contents("kept"), (Files{{"b-copy", "original b"}}));

    // The first call used up both backups, so a repeat finds nothing to do and must say so without
    // touching the restored files.
    auto second = restore_backups(s.state, {s.d.at("a.jpg"), s.d.at("b.jpg")});
    EXPECT_EQ(messages(second), (std::vector<std::string>{"a.jpg NO_BACKUP", "b.jpg NO_BACKUP"}));
}

// chattr needs CAP_LINUX_IMMUTABLE; where it is missing the cases that need it are skipped. An
// immutable folder refuses every rename in it, root's included.
bool set_immutable(const fs::path& p, bool on) {
    // The path is placed between single quotes for the shell, so it must not contain one itself.
    std::string cmd =
        std::string("chattr ") + (on ? "+i '" : "-i '") + p.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(Backups, refused_restore_reports_the_error_and_keeps_both_files) {
    Scene s;
    const Files before = s.d.contents();
    // Nothing has been changed at this point, so skipping leaves an ordinary folder that can be
    // removed.
    if (!set_immutable(s.d.path, true)) GTEST_SKIP() << "chattr is not permitted here";
    auto r = restore_backups(s.state, {s.d.at("a.jpg"), s.d.at("b.jpg")});
    // The flag comes off before any check, because an immutable folder could not be cleaned up
    // when the scene goes out of scope.
    set_immutable(s.d.path, false);
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{"a.jpg Operation not permitted (os error 1)",
                                        "b.jpg Operation not permitted (os error 1)"}));
    // b.jpg is the harder half: its backup is a link, so a restore that copies first could leave a
    // partial file behind when the rename is refused.
    EXPECT_EQ(s.d.contents(), before) << "both files as they were, no temporary file left";
}

// The Trash lives under the user's data folder, which GIO reads once per process: the moves run
// in a fresh copy of this binary whose home is a scratch folder, never in the real Trash. The copy
// trashes the backups of the admitted names it is given and writes the results to a file.
std::string trash_in_child(const fs::path& home, const fs::path& scene, const std::string& names,
                           bool leak_checks) {
    // The copy is told to run this very test again. It takes the other branch there because it
    // finds QUARLO_TRASH_SCENE in its environment.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // XDG_DATA_HOME points at the "data" folder inside the scratch home, which is where the test
    // later looks for the trashed files.
    std::string cmd = "env HOME='" + home.string() + "' XDG_DATA_HOME='" +
                      (home / "data").string() + "' QUARLO_TRASH_SCENE='" + scene.string() +
                      "' QUARLO_TRASH_NAMES='" + names + "'";
    // GLib leaks a little on its own failure path; sanitized builds must not count that.
    if (!leak_checks) cmd += " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"";
    cmd += " '" + self + "' --gtest_filter=" + info->test_suite_name() + "." + info->name() +
           " >/dev/null 2>&1";
    // The status is also non-zero when a check inside the copy fails, so the expectations in
    // `messages` count there too, although its output is discarded.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "the trashing copy failed: " << cmd;
    std::ifstream in(scene / "result.txt");
    std::string result{std::istreambuf_iterator<char>(in), {}};
    // Removed at once, so that the later comparison of the scene does not see it and a second run
    // cannot pick up the results of the first.
    fs::remove(scene / "result.txt");
    return result;
}

// Runs inside the copy. The names are separated by commas and may lead into subfolders, as
// "locked/g.jpg" does; an empty list adds no admitted file.
void trash_as_child(const fs::path& scene, const std::string& names) {
    AppState state = quarlo::testing::state_without_exiftool();
    std::vector<std::string> paths;
    std::stringstream list(names);
    for (std::string n; std::getline(list, n, ',');) {
        paths.push_back((scene / n).string());
        state.allow({paths.back()});
    }
    // f.jpg is added to each run without being admitted: it must give no result line, and its
    // backup must still be there at the end.
    paths.push_back((scene / "f.jpg").string());
    std::string out;
    for (const auto& m : messages(trash_backups(state, paths)))
        out += m + "\n";
    // One line per result, in the order of `paths`, which is the text the parent process compares.
    std::ofstream(scene / "result.txt") << out;
}

TEST(Backups, trash_moves_backups_to_the_users_trash_and_leaves_the_files) {
    // This branch has to come first and has to return: a copy that went on would set up its own
    // scene and start another copy, without end.
    if (const char* scene = std::getenv("QUARLO_TRASH_SCENE")) {
        const char* names = std::getenv("QUARLO_TRASH_NAMES");
        trash_as_child(scene, names ? names : "");
        return;
    }
    // Two separate folders: one is the home that receives the Trash, the other holds the photos,
    // so each can be compared in full.
    Dir home;
    Dir scene;
    scene.file("a.jpg", "edited a");
    scene.file("a.jpg_original", "original a");
    scene.file("b.jpg", "edited b");
    scene.file("kept/b-copy", "original b");
    fs::create_symlink(scene.at("kept/b-copy"), scene.at("b.jpg_original"));
    scene.file("c.jpg", "edited c");
    fs::create_symlink(scene.at("nowhere"), scene.at("c.jpg_original"));
    scene.file("e.jpg", "edited e");
    scene.file("f.jpg", "edited f");
    scene.file("f.jpg_original", "original f");
    // g.jpg sits in its own folder so that this can be made immutable while result.txt is still
    // written in the scene's top folder.
    scene.file("locked/g.jpg", "edited g");
    scene.file("locked/g.jpg_original", "original g");

    EXPECT_EQ(trash_in_child(home.path, scene.path, "a.jpg,b.jpg,c.jpg,e.jpg", true),
              "a.jpg \nb.jpg \nc.jpg NO_BACKUP\ne.jpg NO_BACKUP\n");
    // Where the flag cannot be set this part is passed over and g.jpg is never asked for. Its
    // files stay in place either way, so the comparisons below hold in both cases.
    if (set_immutable(scene.at("locked"), true)) {
        // The match below is on the start of the line only, since the system's wording after the
        // last colon is not fixed here.
        auto refused = trash_in_child(home.path, scene.path, "locked/g.jpg", false);
        set_immutable(scene.at("locked"), false);
        // The refusal names the backup and carries the system's reason.
        EXPECT_EQ(
            refused.rfind(
                "g.jpg Could not move " + scene.at("locked/g.jpg_original") + " to the Trash: ", 0),
            0u)
            << refused;
    }
    // The two backups that were moved are missing from this list, while the link to nowhere stays:
    // it was reported as NO_BACKUP and must not be trashed as a side effect.
    EXPECT_EQ(scene.contents(), (Files{{"a.jpg", "edited a"},
                                       {"b.jpg", "edited b"},
                                       {"c.jpg", "edited c"},
                                       {"c.jpg_original", "-> " + scene.at("nowhere")},
                                       {"e.jpg", "edited e"},
                                       {"f.jpg", "edited f"},
                                       {"f.jpg_original", "original f"},
                                       {"kept", "/"},
                                       {"locked", "/"}}));
    // A refused move leaves the photo and its backup as they were.
    EXPECT_EQ(scene.contents("locked"),
              (Files{{"g.jpg", "edited g"}, {"g.jpg_original", "original g"}}));
    // The link went to the Trash, not the copy it pointed to.
    EXPECT_EQ(scene.contents("kept"), (Files{{"b-copy", "original b"}}));
    Files trashed;
    // The Trash keeps the moved items under "files". A missing folder makes the iterator throw, so
    // a backup that was deleted instead of moved cannot pass.
    for (const auto& e : fs::directory_iterator(home.path / "data" / "Trash" / "files")) {
        std::ifstream f(e.path(), std::ios::binary);
        // The link is named as such and not read, because the stream would follow it and show the
        // bytes of the kept copy.
        trashed[e.path().filename().string()] =
            e.is_symlink() ? "link" : std::string{std::istreambuf_iterator<char>(f), {}};
    }
    EXPECT_EQ(trashed, (Files{{"a.jpg_original", "original a"}, {"b.jpg_original", "link"}}));
}
