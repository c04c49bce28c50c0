#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <fstream>

#include <map>
#include <thread>

#include "tests/support.hpp"

namespace quarlo {
namespace {

namespace fs = std::filesystem;

// The base has a data member named `path`; this function hides it, so the tests can write
// `path()`.
struct TempDir : fixtures::TempDir {
    TempDir() : fixtures::TempDir("quarlo-state-") {}
    const fs::path& path() const { return fixtures::TempDir::path; }
};

// Creates missing parent folders too. The file gets no execute permission, which is enough for
// `locate`, as these files are looked for and not run.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
}

// A fake environment: variables by name and the files the search path would find.
struct FakeEnv {
    std::map<std::string, std::string> vars;
    std::map<std::string, fs::path> on_path;

    // The lambdas hold `this`, so the `FakeEnv` must outlive every lookup made through the result.
    // In return, changes to the maps after this call are still seen.
    LocateEnv env() const {
        return {[this](const char* n) -> std::optional<std::string> {
                    auto it = vars.find(n);
                    if (it == vars.end()) return std::nullopt;
                    return it->second;
                },
                [this](std::string_view n) -> std::optional<fs::path> {
                    auto it = on_path.find(std::string(n));
                    if (it == on_path.end()) return std::nullopt;
                    return it->second;
                }};
    }
};

// One row of the table: which candidates exist on disk or on the search path, and which one must
// win. Where an `_is_dir` flag is set, a folder is made at the program's place instead of a file,
// whatever the plain flag says.
struct LocateCase {
    const char* name;
    bool custom, custom_is_dir, env, env_is_dir, bundled, bundled_lib, bundled_perl, perl_on_path,
        exiftool_on_path;
    const char* source;  // expected, or nullptr for none
};

TEST(Locate, FirstQualifyingCandidateWinsInOrder) {
    // Each row takes something away from the candidates before the expected one. For example,
    // "bundled_without_lib_passed_over" has the script and two perls but no lib folder, so the
    // search goes on to PATH; "bundled_before_path" has no perl of its own and still wins, because
    // one is on the search path.
    const LocateCase cases[] = {
        {"custom_beats_everything", true, false, true, false, true, true, true, true, true,
         "custom"},
        {"missing_custom_falls_to_env", false, false, true, false, true, true, true, true, true,
         "EXIFTOOL_PATH"},
        {"custom_folder_passed_over", true, true, true, false, false, false, false, false, false,
         "EXIFTOOL_PATH"},
        {"env_folder_passed_over", false, false, true, true, true, true, true, false, true,
         "bundled"},
        {"bundled_before_path", false, false, false, false, true, true, false, true, true,
         "bundled"},
        {"bundled_without_lib_passed_over", false, false, false, false, true, false, true, true,
         true, "PATH"},
        {"bundled_without_any_perl_passed_over", false, false, false, false, true, true, false,
         false, true, "PATH"},
        {"path_only", false, false, false, false, false, false, false, false, true, "PATH"},
        {"nothing", false, false, false, false, false, false, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path& d = dir.path();
        FakeEnv fake;
        fs::path custom = d / "chosen" / "exiftool";
        if (c.custom_is_dir) {
            fs::create_directories(custom);
        } else if (c.custom) {
            touch(custom);
        }
        fs::path env_prog = d / "env" / "exiftool";
        if (c.env_is_dir) {
            fs::create_directories(env_prog);
        } else if (c.env) {
            touch(env_prog);
        }
        // The variable is set for a folder as well, so that row tests a value that exists but is
        // no regular file.
        if (c.env || c.env_is_dir) fake.vars["EXIFTOOL_PATH"] = env_prog.string();
        fs::path shipped = d / "res" / "exiftool";
        if (c.bundled) touch(shipped / "exiftool");
        if (c.bundled_lib) fs::create_directories(shipped / "lib");
        // The shipped perl sits beside the exiftool folder, not inside it: res/perl/bin/perl next
        // to res/exiftool.
        if (c.bundled_perl) touch(d / "res" / "perl" / "bin" / "perl");
        if (c.perl_on_path) fake.on_path["perl"] = "/usr/bin/perl";
        if (c.exiftool_on_path) fake.on_path["exiftool"] = "/usr/bin/exiftool";

        AppState state(c.bundled ? std::optional(shipped) : std::nullopt, fake.env());
        // With neither custom flag set, "" clears the custom path, so the search begins at the
        // environment variable.
        state.set_custom_path(c.custom || c.custom_is_dir ? custom.string() : "");
        auto found = state.locate();
        if (!c.source) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->source, c.source);
        std::string src = c.source;
        if (src == "custom") {
            EXPECT_EQ(found->program, custom);
        }
        if (src == "EXIFTOOL_PATH") {
            EXPECT_EQ(found->program, env_prog);
        }
        if (src == "PATH") {
            EXPECT_EQ(found->program, "/usr/bin/exiftool");
        }
        if (src == "bundled") {
            // A bundled script is run through perl, so `program` is perl and the script is its
            // first argument. The perl shipped beside it is expected even when the search path
            // offers another.
            fs::path perl = c.bundled_perl ? d / "res" / "perl" / "bin" / "perl" : "/usr/bin/perl";
            EXPECT_EQ(found->program, perl);
            EXPECT_EQ(found->args, std::vector<std::string>{(shipped / "exiftool").string()});
        }
    }
}

// The bytes 0xFF and 0xFE never occur in UTF-8, so the second value cannot be read as text.
// Neither value may end the search: PATH must still be reached.
TEST(Locate, EnvironmentValueEmptyOrNotUtf8IsPassedOver) {
    TempDir dir;
    FakeEnv fake;
    fake.on_path["exiftool"] = "/usr/bin/exiftool";
    for (std::string value : {std::string(), std::string("\xff\xfe") + dir.path().string()}) {
        fake.vars["EXIFTOOL_PATH"] = value;
        AppState state(std::nullopt, fake.env());
        auto found = state.locate();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->source, "PATH");
    }
}

TEST(EngineStatus, NothingFoundAnswersNotFoundWithNulls) {
    FakeEnv fake;
    AppState state(std::nullopt, fake.env());
    auto s = state.status();
    // Comparing the whole text also fixes the order of the keys, which `ordered_json` keeps as
    // inserted, and shows that absent values are written as null rather than left out.
    EXPECT_EQ(
        s.to_json().dump(),
        R"({"found":false,"version":null,"source":null,"program":null,"error":"EXIFTOOL_NOT_FOUND"})");
    auto r = state.run_request({"-ver"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "EXIFTOOL_NOT_FOUND");
}

// The entry covers neither its parent nor anything below it. "/a/x/../b" stays distinct because x
// may be a link, in which case ".." leads somewhere other than /a.
TEST(AllowList, ComparesPathComponentsExactly) {
    AppState state(std::nullopt, FakeEnv{}.env());
    EXPECT_FALSE(state.is_allowed("/a/b"));
    state.allow({"/a/b"});
    struct {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/a/b", true},       {"/a/b/", true}, {"/a//b", true}, {"/a/./b", true},
        {"/a/x/../b", false}, {"/A/b", false}, {"/a", false},   {"/a/b/c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state.is_allowed(c.path), c.allowed) << c.path;
}

TEST(AllowList, LeadingDotOfRelativePathCounts) {
    AppState state(std::nullopt, FakeEnv{}.env());
    state.allow({"./x"});
    EXPECT_TRUE(state.is_allowed("./x"));
    EXPECT_FALSE(state.is_allowed("x"));
}

}  // namespace
}  // namespace quarlo

namespace quarlo {
namespace {

namespace fs = std::filesystem;

// The real ExifTool, found through a fake search path that holds only it.
LocateEnv real_exiftool_env() {
    // Answers no variable at all, so an EXIFTOOL_PATH set on the test machine cannot change which
    // program is found.
    return {[](const char*) { return std::nullopt; },
            [](std::string_view name) -> std::optional<fs::path> {
                if (name == "exiftool") return fs::path(QUARLO_EXIFTOOL);
                return std::nullopt;
            }};
}

// A process that has ended but was not yet reaped still has its /proc entry, with state Z, and
// counts as dead here.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter stands two places after the parenthesis that closes the name. The name may
    // hold parentheses itself, hence the last one: in "12 (a) b) S" it is at 8 and the state at
    // 10.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(EnsureEngine, AFailedRequestStopsTheProcessAndTheNextUseStartsANewOne) {
    AppState state(std::nullopt, real_exiftool_env());
    auto first = state.status();
    ASSERT_TRUE(first.found) << first.error.value_or("");
    EXPECT_EQ(first.source, "PATH");
    EXPECT_EQ(first.program, QUARLO_EXIFTOOL);
    EXPECT_FALSE(first.version->empty());
    pid_t old_pid = state.engine_pid();
    ASSERT_GT(old_pid, 0);

    // Killed behind the state's back: the slot still looks filled, so the next request is the one
    // that finds out, fails and clears it.
    ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
    auto failed = state.run_request({"-ver"});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().rfind("ExifTool ", 0) == 0) << failed.error();
    EXPECT_EQ(state.engine_pid(), 0);

    auto again = state.run_request({"-ver"});
    ASSERT_TRUE(again) << again.error();
    // The output of -ver ends with a line break, so only as many characters as the version has are
    // compared.
    EXPECT_EQ(again->stdout_bytes.substr(0, first.version->size()), *first.version);
    EXPECT_NE(state.engine_pid(), old_pid);
    EXPECT_GT(state.engine_pid(), 0);
    state.shutdown(std::chrono::milliseconds(1000));
}

// A request past its limits (ExifTool reads /dev/zero for good; a file's previews may be any
// size) ends with its process replaced, and every later user gets the engine again.
TEST(EnsureEngine, ARequestPastItsLimitsIsStoppedAndFreesTheEngine) {
    using std::chrono::milliseconds;
    // The first case sets just a deadline, the second just an output limit of 100 bytes with no
    // deadline, so each error can come from one limit alone.
    struct Case {
        std::vector<std::string> args;
        exif_core::RunLimits limits;
        std::string error;
    } cases[] = {
        {{"-b", "-PreviewImage", "/dev/zero"},
         {milliseconds(500)},
         "ExifTool stopped: no answer within 500 ms"},
        {{"-j", QUARLO_EXIFTOOL},
         {std::nullopt, 100},
         "ExifTool stopped: more than 100 bytes of output"},
    };
    AppState state(std::nullopt, real_exiftool_env());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(state.status().found);
        // Must be read before the request, since the failure sets the mirrored pid to 0.
        pid_t pid = state.engine_pid();
        auto failed = state.run_request(c.args, c.limits);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_EQ(state.engine_pid(), 0);
        EXPECT_FALSE(process_alive(pid));

        EXPECT_FALSE(state.engine_busy());
        auto status = state.status();
        EXPECT_TRUE(status.found);
        // This request has limits too, which shows that a short answer within them passes and that
        // nothing of the earlier failure carries over.
        auto again = state.run_request({"-ver"}, {milliseconds(60'000), 100});
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->stdout_bytes.substr(0, status.version->size()), *status.version);
    }
    state.shutdown(milliseconds(1000));
}

// The shipped ExifTool is a script handed to perl by path: in a folder whose name is not UTF-8 it
// must be named by its own bytes, or perl is pointed at some other file.
TEST(EngineStatus, ShippedExifToolInAFolderThatIsNotUtf8IsTheOneThatRuns) {
    TempDir dir;
    // In UTF-8 the byte E9 opens a sequence of three, but a separator follows it here, so the name
    // is not valid text.
    fs::path shipped = dir.path() / "caf\xE9" / "exiftool";
    // The lib folder may be empty, but without it the shipped ExifTool would be passed over.
    fs::create_directories(shipped / "lib");
    fs::copy_file(QUARLO_EXIFTOOL, shipped / "exiftool");
    AppState state(shipped, {[](const char*) { return std::nullopt; },
                             [](std::string_view name) -> std::optional<fs::path> {
                                 if (name == "perl") return fs::path("/usr/bin/perl");
                                 return std::nullopt;
                             }});
    auto found = state.locate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->args, std::vector<std::string>{(shipped / "exiftool").native()});
    auto s = state.status();
    ASSERT_TRUE(s.found) << s.error.value_or("");
    EXPECT_EQ(s.source, "bundled");
    EXPECT_FALSE(s.version->empty());
    // Shown as text: the folder's byte replaced.
    EXPECT_EQ(s.program,
              "/usr/bin/perl " + (dir.path() / "caf\xEF\xBF\xBD/exiftool/exiftool").string());
    // The JSON library throws on a string that is not valid UTF-8, so this fails if the raw byte
    // ever reaches the status.
    EXPECT_NO_THROW((void)s.to_json().dump());
    state.shutdown(std::chrono::milliseconds(1000));
}

TEST(SetExiftoolPath, RestartsEveryTimeAndFallsBackPastAMissingProgram) {
    TempDir dir;
    AppState state(std::nullopt, real_exiftool_env());
    // The space in the name checks that the path is handed over as one word.
    fs::path wrapper = dir.path() / "my exiftool";
    {
        std::ofstream f(wrapper);
        // With exec the shell becomes ExifTool and keeps its pid, so the pid checked below is that
        // of ExifTool itself and not of a shell in front of it.
        f << "#!/bin/sh\nexec " << QUARLO_EXIFTOOL << " \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);

    auto a = state.set_exiftool_path(wrapper.string());
    pid_t pid_a = state.engine_pid();
    auto b = state.set_exiftool_path(wrapper.string());
    ASSERT_TRUE(a.found) << a.error.value_or("");
    EXPECT_EQ(a.source, "custom");
    EXPECT_EQ(a.program, wrapper.string());
    // The status holds no pid, so two starts of the same program compare equal; the restart shows
    // in the pids alone.
    EXPECT_EQ(a, b);
    EXPECT_NE(state.engine_pid(), pid_a);
    EXPECT_FALSE(process_alive(pid_a));

    // A missing file, a folder, an empty text and no value: the first two are set but do not
    // qualify, the last two clear the custom path.
    for (std::optional<std::string> next :
         {std::optional<std::string>((dir.path() / "gone").string()),
          std::optional<std::string>(dir.path().string()), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        auto s = state.set_exiftool_path(next);
        EXPECT_TRUE(s.found);
        EXPECT_EQ(s.source, "PATH") << next.value_or("(none)");
    }
    state.shutdown(std::chrono::milliseconds(1000));
}

TEST(Shutdown, EndsAHungRequestInsteadOfWaitingForIt) {
    TempDir dir;
    // Answers the start handshake, then never answers again.
    fs::path hang = dir.path() / "exiftool";
    {
        std::ofstream f(hang);
        // The version request made at start is number 1 and gets its answer and the ready marker
        // on both streams. Any later number turns the shell into sleep under the same pid, so
        // killing that pid ends the whole process.
        f << "#!/bin/sh\n"
             "while read -r line; do case \"$line\" in\n"
             "  -execute1) echo 12.57; echo '{ready1}'; echo '{ready1}' >&2;;\n"
             "  -execute*) exec sleep 1000;;\n"
             "esac; done\n";
    }
    fs::permissions(hang, fs::perms::owner_all);
    FakeEnv fake;
    fake.vars["EXIFTOOL_PATH"] = hang.string();
    AppState state(std::nullopt, fake.env());
    ASSERT_TRUE(state.status().found);
    pid_t pid = state.engine_pid();

    // Filled on the other thread and read only after `join`, so it needs no lock.
    std::optional<exif_core::Result<exif_core::Output, std::string>> hung;
    std::thread request([&] { hung.emplace(state.run_request({"-j", "x.jpg"})); });
    // The request holds the engine lock once the process has the request; wait for that.
    while (!state.engine_busy())
        std::this_thread::yield();
    // The request would sit for 1000 seconds, so the grace of 100 ms runs out and the process is
    // killed by pid. That makes the blocked request fail and release the lock, and `join` can
    // return.
    state.shutdown(std::chrono::milliseconds(100));
    request.join();
    ASSERT_TRUE(hung);
    EXPECT_FALSE(*hung);
    EXPECT_FALSE(process_alive(pid));
}

}  // namespace
}  // namespace quarlo
