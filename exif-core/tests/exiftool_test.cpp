/*
 * Runs the ExifTool handle against the installed program and against a shell script that
 * misbehaves on request. A test starts a handle, sends argument lists through run(), reads stdout,
 * stderr or the parsed write summary, and then stops it; the process tests look into /proc to see
 * what became of the child. Tests on the real program share one temporary folder with a base JPEG
 * and work on copies of it. Some tests change TMPDIR, PATH, the working folder or the signal mask,
 * which belong to the process or thread, so they put them back before later tests run. The last
 * tests cover the pure text helpers without starting a process.
 */
#include "exif_core/exiftool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"

namespace fs = std::filesystem;
using namespace exif_core;
using namespace std::chrono_literals;

namespace {

// The script lies beside the test data folder. A trailing slash in QUARLO_TEST_DATA would make
// parent_path() give back that folder itself.
const fs::path kFake = fs::path(QUARLO_TEST_DATA).parent_path() / "fake_exiftool.sh";

// The program is fixed at build time; "PATH" is just the source label that the locator carries.
Locator real_exiftool() {
    return Locator{QUARLO_EXIFTOOL, {}, "PATH"};
}

// Going through /bin/sh means the script needs no execute permission. The shell takes the script
// path first and hands the mode on as the script's first argument.
Locator fake(const std::string& mode) {
    return Locator{"/bin/sh", {kFake.string(), mode}, "custom"};
}

// Returns what the command wrote to stdout. A failed popen gives an empty string, and the exit
// status is not looked at.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    // fread does not terminate the buffer, so the count it returns decides how much is appended.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

using fixtures::slurp;

// The state letter of /proc/PID/stat, or none when the process is gone.
std::optional<char> proc_state(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The command name sits in parentheses and may itself contain ")" or spaces, so the last ")"
    // is the one to trust. In "42 (a) b) S 1" the state S stands two characters after it. An empty
    // text has no ")" and gives nullopt.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
}

// A zombie still has a /proc entry but runs no code, so Z and X count as dead here. fully_gone()
// is stricter: it needs the entry to have vanished, which happens once the parent has reaped the
// child.
bool alive(pid_t pid) {
    auto s = proc_state(pid);
    return s && *s != 'Z' && *s != 'X';
}

// Waits (bounded, never asserted on time) until `pid` is no longer a running process.
bool wait_until_dead(pid_t pid, std::chrono::seconds bound = 20s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (alive(pid)) {
        // The steady clock keeps the bound right when the system time is changed during the wait.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// No process with this pid at all: neither running nor left as a zombie of ours.
bool fully_gone(pid_t pid) {
    return !proc_state(pid).has_value();
}

// A small JPEG made by a real encoder, once per test process.
class Fixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("quarlo-exiftool-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream ppm(dir_ / "in.ppm", std::ios::binary);
        // A binary PPM header for 8 by 8 pixels, followed by 64 pixels of three bytes. Red climbs
        // from 0 to 63 * 4 = 252 and so stays within one byte.
        ppm << "P6\n8 8\n255\n";
        for (int i = 0; i < 64; ++i)
            ppm << static_cast<char>(i * 4) << '\x80' << '\x20';
        // cjpeg is a separate process, so the buffered pixels must be on disk before it starts.
        ppm.close();
        std::string cmd = "cjpeg -outfile '" + (dir_ / "base.jpg").string() + "' '" +
                          (dir_ / "in.ppm").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Tests write into their copy, so base.jpg stays without tags for the tests that follow. An
    // older copy of the same name is replaced.
    static fs::path copy_of_base(const std::string& name) {
        fs::path p = dir_ / name;
        fs::copy_file(dir_ / "base.jpg", p, fs::copy_options::overwrite_existing);
        return p;
    }

    static ExifTool start_real() {
        auto et = ExifTool::start(real_exiftool());
        // ASSERT_TRUE returns without a value and would not compile in a function that returns a
        // handle, so this failure is recorded and control goes on to value().
        EXPECT_TRUE(et.ok()) << et.error().message();
        return std::move(et).value();
    }

    // Static because the suite setup runs before a test object exists; the tests of the suite
    // share it.
    static inline fs::path dir_;
};

TEST_F(Fixture, start_reports_the_installed_version_and_reads_json) {
    auto et = start_real();
    std::string installed = shell_output(std::string(QUARLO_EXIFTOOL) + " -ver");
    // -ver ends its output with a newline, which version() does not contain. The cast is needed
    // because isspace is undefined for negative char values.
    while (!installed.empty() && std::isspace(static_cast<unsigned char>(installed.back())))
        installed.pop_back();
    EXPECT_EQ(et.version(), installed);
    // Starting already uses up one request number, so the first run() below brings the counter to
    // 2.
    EXPECT_EQ(et.counter(), 1u);
    EXPECT_EQ(et.locator(), real_exiftool());

    fs::path jpg = copy_of_base("read.jpg");
    auto out = et.run({"-j", "-a", "-G0:1", "-s", jpg.string()});
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(et.counter(), 2u);
    auto j = nlohmann::json::parse(out->stdout_bytes);
    // -j prints an array with one object for each file, even when a single file was asked for.
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["SourceFile"], jpg.string());
    EXPECT_EQ(j[0]["File:FileType"], "JPEG");
    // The end marker that closes an answer on stdout must be cut off before the caller sees the
    // bytes.
    EXPECT_EQ(out->stdout_bytes.find("{ready"), std::string::npos);
    et.stop();
}

TEST_F(Fixture, write_reports_its_summary_and_a_missing_file_its_error) {
    auto et = start_real();
    fs::path jpg = copy_of_base("write.jpg");
    auto out = et.run({"-overwrite_original", "-Artist=Ann", jpg.string()});
    ASSERT_TRUE(out.ok()) << out.error().message();
    auto s = WriteSummary::parse(*out);
    EXPECT_EQ(s.updated, 1u);
    EXPECT_TRUE(s.errors.empty());

    out = et.run({"-overwrite_original", "-Artist=Ann", jpg.string()});
    ASSERT_TRUE(out.ok());
    s = WriteSummary::parse(*out);
    EXPECT_EQ(s.updated, 1u) << "ExifTool rewrites a file even when the value is the same";

    // Nothing to copy from a file without the tag: the file is left as it was.
    out = et.run({"-overwrite_original", "-tagsFromFile", (dir_ / "base.jpg").string(),
                  "-XMP-dc:Title", jpg.string()});
    ASSERT_TRUE(out.ok());
    s = WriteSummary::parse(*out);
    EXPECT_EQ(s.updated, 0u);
    EXPECT_EQ(s.unchanged, 1u);
    ASSERT_EQ(s.warnings.size(), 1u);
    // Only the beginning is compared, since the message goes on with the source file's path.
    EXPECT_TRUE(s.warnings[0].starts_with("No writable tags set from ")) << s.warnings[0];

    fs::path missing = dir_ / "missing.jpg";
    out = et.run({"-overwrite_original", "-Artist=Ann", missing.string()});
    ASSERT_TRUE(out.ok()) << "ExifTool's own errors are part of the answer, not a failure";
    s = WriteSummary::parse(*out);
    ASSERT_EQ(s.errors.size(), 1u) << out->stderr_text;
    EXPECT_EQ(s.errors[0], "File not found - " + missing.string());
    EXPECT_EQ(s.updated, 0u);
    et.stop();
}

// Values are written by one request and read back raw (-b) by another.
TEST_F(Fixture, tag_values_reach_the_file_byte_for_byte) {
    // The values cover what an argument stream could alter: spaces at the ends, line breaks, "$",
    // "@", "#", backslashes and percent codes. Sent raw, "line\n-execute\n-Artist=Mallory" would
    // become three argument lines, and the second would run the request before its file name
    // arrived.
    const std::vector<std::string> values = {
        "plain",
        " leading space",
        "  two leading",
        "trailing space ",
        "\ttab first",
        "line one\nline two",
        "line\n-execute\n-Artist=Mallory",
        "-execute",
        "cost $5",
        "$Artist",
        " $lead and trail@ ",
        "mail@example.org\nsecond line",
        "${DateTimeOriginal}",
        "#not a comment",
        "back\\slash \\n not an escape",
        "quote\" and \\\"",
        "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x93\xB7",
        "50%f %d%e",
        " \xE2\x82\xAC$5\nzweite Zeile ",
        "=starts with equals",
        "trailing newline\n",
        "carriage\rreturn\r\n$and dollar\r",
        "trailing backslash\\",
    };
    // Values that cannot travel on an argument line go through files in TMPDIR; a private one
    // shows that none is left behind.
    fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    auto et = start_real();
    fs::path jpg = copy_of_base("values.jpg");
    for (const auto& v : values) {
        auto w = et.run({"-overwrite_original", "-XMP-dc:Description=" + v, jpg.string()});
        ASSERT_TRUE(w.ok()) << w.error().message();
        auto s = WriteSummary::parse(*w);
        EXPECT_EQ(s.updated, 1u) << "value [" << v << "]: " << w->stderr_text;
        auto r = et.run({"-b", "-XMP-dc:Description", jpg.string()});
        ASSERT_TRUE(r.ok());
        // The whole output is compared, so a lost or added trailing newline fails as well: -b
        // prints the value without a line end of its own.
        EXPECT_EQ(r->stdout_bytes, v);
    }
    // List items and the no-print-conversion suffix take the same way.
    auto w = et.run({"-overwrite_original", "-XMP-dc:Subject+= a $b", "-XMP-dc:Subject+=c\n@d",
                     "-XMP-dc:Title#= $t", jpg.string()});
    ASSERT_TRUE(w.ok());
    auto r = et.run({"-j", "-XMP-dc:Subject", "-XMP-dc:Title", jpg.string()});
    ASSERT_TRUE(r.ok());
    auto j = nlohmann::json::parse(r->stdout_bytes)[0];
    // The two += arguments add two list items in order, and "$b", "@d" and "$t" arrive as plain
    // text.
    EXPECT_EQ(j["Subject"], nlohmann::json::array({" a $b", "c\n@d"}));
    EXPECT_EQ(j["Title"], " $t");
    // Checked while ExifTool is still running, so the value files must be gone once their requests
    // are answered, not just at the stop.
    EXPECT_TRUE(fs::is_empty(tmp));
    ::unsetenv("TMPDIR");
    et.stop();
}

TEST_F(Fixture, value_files_avoid_a_temporary_folder_with_percent_codes) {
    // ExifTool would expand %d in the value file's name and miss the file.
    fs::path odd = dir_ / "50%d";
    fs::create_directories(odd);
    ::setenv("TMPDIR", odd.c_str(), 1);
    auto et = start_real();
    fs::path jpg = copy_of_base("percent.jpg");
    // A line break forces the escaped form, and that form cannot carry "$" or "@", so this value
    // has to go through a file.
    const std::string value = "two\nlines with $ and @";
    // TMPDIR matters just for this request. It is unset before the first assertion so that a
    // failure there cannot leave it behind for other tests.
    auto w = et.run({"-overwrite_original", "-XMP-dc:Description=" + value, jpg.string()});
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(WriteSummary::parse(*w).updated, 1u) << w->stderr_text;
    auto r = et.run({"-b", "-XMP-dc:Description", jpg.string()});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_bytes, value);
    et.stop();
}

TEST_F(Fixture, copy_arguments_keep_their_tag_references) {
    auto et = start_real();
    fs::path jpg = copy_of_base("copy.jpg");
    ASSERT_TRUE(et.run({"-overwrite_original", "-Artist=Ann", jpg.string()}).ok());
    // With "<" the references are meant to be expanded, unlike the "$Artist" written with "=" in
    // the value test. Both spellings give Ann, hence "by Ann Ann".
    auto w = et.run({"-overwrite_original", "-XMP-dc:Title<by ${Artist} $Artist", jpg.string()});
    ASSERT_TRUE(w.ok());
    auto r = et.run({"-b", "-XMP-dc:Title", jpg.string()});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->stdout_bytes, "by Ann Ann");
    et.stop();
}

TEST_F(Fixture, empty_arguments_keep_their_place) {
    auto et = start_real();
    // If the empty argument were dropped, the first -echo would take the next "-echo" as its text.
    // The leading newline in the expected output is the empty echo.
    auto out = et.run({"-echo", "", "-echo", "after", "-echo", " spaced "});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->stdout_bytes, "\nafter\n spaced \n");
    et.stop();
}

TEST_F(Fixture, arguments_come_back_exactly_or_are_refused_unsent) {
    // Echoed by ExifTool, every argument the stream can carry comes back byte for byte; one it
    // cannot carry (the escaped form puts a backslash before "$" and "@") is refused before it is
    // sent, and the process goes on answering.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/d/tab\there.jpg", true},  {"/d/line\nfeed.jpg", true},  {"/d/carriage\rreturn", true},
        {"/d/trailing ", true},      {"/d/dollar$HOME.jpg", true}, {"/d/at@name.jpg", true},
        {"/d/50%fOFF.jpg", true},    {"/d/quote\"\\\t.jpg", true}, {"/d/\xff\xfe\t.jpg", true},
        {"/d/trail\xC2\xA0", true},  {"/d/a$b\nc.jpg", false},     {"/d/a\\$b\nc.jpg", false},
        {"/d/tab\t@at.jpg", false},  {"/d/trail @.jpg\t", false},  {"/d/pct%d\t$.jpg", false},
        {"/d/nbsp$\xC2\xA0", false}, {"/d/\xC2\xA0inner$", true},
    };
    auto et = start_real();
    // "$" and "@" are harmless on a plain line, so "/d/dollar$HOME.jpg" passes. They are refused
    // together with something that forces the escaped form: a control character or a space at the
    // end. The last case passes because its no-break space stands in the middle and needs no
    // escape.
    for (const auto& [arg, exact] : cases) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(exiftool::reads_back_exactly(arg), exact);
        auto out = et.run({"-echo", arg});
        if (exact) {
            ASSERT_TRUE(out.ok()) << out.error().message();
            EXPECT_EQ(out->stdout_bytes, arg + "\n");
        } else {
            ASSERT_FALSE(out.ok());
            EXPECT_NE(out.error().message().find("would read otherwise"), std::string::npos);
        }
    }
    // A refused argument that had been partly sent would mix with this request and spoil its
    // answer.
    auto after = et.run({"-echo", "still here"});
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->stdout_bytes, "still here\n");
    et.stop();
}

TEST_F(Fixture, stop_ends_and_reaps_the_process) {
    auto et = start_real();
    pid_t pid = et.pid();
    ASSERT_TRUE(alive(pid));
    et.stop();
    EXPECT_FALSE(et.running());
    // There is no waiting here: stop() has to reap the child before it returns.
    EXPECT_TRUE(fully_gone(pid));
    // A request on a stopped handle must come back as an error instead of hanging.
    EXPECT_FALSE(et.run({"-ver"}).ok());
}

TEST_F(Fixture, discarded_handle_is_ended_and_reaped_in_the_background) {
    // The real ExifTool ends on the stop text; the fake one has to be killed after the grace time.
    for (const auto& locator : {real_exiftool(), fake("ignore-stop")}) {
        // Declared outside the inner block because the handle is destroyed at the block's end,
        // without a stop(), and its pid is needed afterwards.
        pid_t pid = 0;
        {
            auto et = ExifTool::start(locator);
            ASSERT_TRUE(et.ok()) << et.error().message();
            pid = et->pid();
        }
        auto until = std::chrono::steady_clock::now() + 20s;
        // Polls for the missing /proc entry, since alive() would already be false for a zombie
        // that nobody reaps. The 20 seconds must stay longer than the grace time given to the
        // fake.
        while (!fully_gone(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(fully_gone(pid)) << locator.program;
    }
}

TEST_F(Fixture, child_starts_with_default_signals_and_no_inherited_pipes) {
    // The test thread blocks a signal and the process ignores SIGPIPE; neither may reach ExifTool.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // A child inherits the mask of the thread that starts it, and exec keeps it, so both starts
    // have to happen while the signal is blocked.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto first = start_real();
    auto second = start_real();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    std::string status = slurp("/proc/" + std::to_string(second.pid()) + "/status");
    // The mask is printed as 16 hex digits, so all zeros means that no signal is blocked.
    EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
    auto ign = status.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // The label "SigIgn:" and its tab take 8 characters, and 16 hex digits follow. Signal n is bit
    // n - 1, so SIGPIPE, number 13, is 0x1000.
    unsigned long long ignored = std::stoull(status.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);

    // Lists what a process's open descriptors point to. For the standard three, the length test
    // must come first: "10" sorts before "2" as text and would pass the second test, which drops 3
    // to 9.
    auto fds_of = [](pid_t pid, bool standard_only) {
        std::vector<std::string> links;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            if (standard_only && e.path().filename().string().size() > 1) continue;
            if (standard_only && e.path().filename().string() > "2") continue;
            // A descriptor may close between the listing and this read; the error code lets it be
            // skipped without an exception.
            std::error_code ec;
            auto target = fs::read_symlink(e.path(), ec);
            if (!ec) links.push_back(target.string());
        }
        return links;
    };
    // The first ExifTool's standard pipes belong to its handle alone.
    auto mine = fds_of(first.pid(), true);
    ASSERT_EQ(mine.size(), 3u);
    // Both ends of a pipe show the same "pipe:[number]" link, so this also catches the handle's
    // own ends leaking into the second child. Such a leak would keep the first ExifTool from
    // seeing the end of its input when its handle closes.
    for (const auto& link : fds_of(second.pid(), false)) {
        if (!link.starts_with("pipe:")) continue;
        EXPECT_EQ(std::find(mine.begin(), mine.end(), link), mine.end())
            << "the second ExifTool holds the first one's " << link;
    }
    first.stop();
    second.stop();
}

TEST_F(Fixture, lifeline_kills_exiftool_when_the_application_is_killed) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // Three generations are needed: this test waits for the guard, the guard kills the
    // application, and the application owns ExifTool. The pipe carries ExifTool's pid from the
    // application to the guard.
    pid_t guard = ::fork();
    ASSERT_GE(guard, 0);
    if (guard == 0) {
        // The guard adopts the orphaned ExifTool so that it can see it end and reap it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::alarm(60);
        pid_t app = ::fork();
        if (app == 0) {
            // The handle must stay alive in this scope, so the process pauses for good instead of
            // leaving it. SIGKILL then ends it without running a destructor, and the handle's own
            // cleanup cannot be what ends ExifTool. A failed start sends pid 0.
            auto et = ExifTool::start(real_exiftool());
            pid_t pid = et.ok() ? et->pid() : 0;
            (void)!::write(report[1], &pid, sizeof pid);
            for (;;)
                ::pause();
        }
        pid_t pid = 0;
        // _exit skips the exit handlers and buffered output that the fork copied from the test
        // program. Code 2 means that no usable pid arrived.
        if (::read(report[0], &pid, sizeof pid) != sizeof pid || pid <= 0) ::_exit(2);
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        int status = 0;
        // Blocks until the lifeline has ended ExifTool; the alarm bounds a failure.
        ::_exit(::waitpid(pid, &status, 0) == pid ? 0 : 3);
    }
    ::close(report[1]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(guard, &status, 0), guard);
    // The alarm ends the guard by a signal, so a guard that did not exit normally was still
    // waiting for ExifTool after 60 seconds. Exit code 3 would mean that ExifTool could not be
    // waited for.
    ASSERT_TRUE(WIFEXITED(status)) << "ExifTool outlived the killed application";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Fixture, exiftool_killed_between_requests_fails_the_next_request_only) {
    auto et = start_real();
    pid_t pid = et.pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The kill takes effect some time after the call returns. Waiting makes sure that the pipe has
    // lost its reader before the next request is written.
    ASSERT_TRUE(wait_until_dead(pid));
    // While the zombie remains, the system cannot give its pid to another process, so a later
    // signal from the handle cannot hit a stranger.
    EXPECT_TRUE(proc_state(pid).has_value()) << "the handle keeps its child unreaped";

    auto out = et.run({"-ver"});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ExifToolError::Kind::Io);
    // Error 32 is EPIPE. It can be reported because SIGPIPE is ignored in this process; by default
    // the signal would end the test program during the write.
    EXPECT_EQ(out.error().message(), "ExifTool I/O error: Broken pipe (os error 32)");
    et.stop();
    EXPECT_TRUE(fully_gone(pid));

    auto next = start_real();
    auto again = next.run({"-ver"});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->stdout_bytes, next.version() + "\n");
    next.stop();
}

TEST(ExifToolStart, missing_or_unusable_program_gives_its_error) {
    // A missing program gets its own error kind and text instead of the general I/O message for
    // error 2.
    auto missing = ExifTool::start(Locator{"/nonexistent/exiftool", {}, "custom"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "ExifTool was not found");

    // A source file exists but has no execute permission, so starting it fails with error 13,
    // EACCES, which does go through the I/O message.
    auto not_executable =
        ExifTool::start(Locator{kFake.parent_path() / "exiftool_test.cpp", {}, ""});
    ASSERT_FALSE(not_executable.ok());
    EXPECT_EQ(not_executable.error().message(),
              "ExifTool I/O error: Permission denied (os error 13)");
}

TEST(FakeExifTool, blank_version_fails_the_start) {
    auto et = ExifTool::start(fake("blank-version"));
    ASSERT_FALSE(et.ok());
    // An answer without a version is treated as a stopped ExifTool, so a successful start implies
    // a version text.
    EXPECT_EQ(et.error().message(), "ExifTool stopped: no version");
}

TEST(FakeExifTool, exit_during_a_request_reports_how_it_ended) {
    auto et = ExifTool::start(fake("exit-mid"));
    ASSERT_TRUE(et.ok()) << et.error().message();
    EXPECT_EQ(et->version(), "12.57");
    auto out = et->run({"-j", "x.jpg"});
    ASSERT_FALSE(out.ok());
    // The script ends in the middle of the answer, so the handle has to collect its exit status to
    // name code 3. The stop below must still work on a process that has already ended.
    EXPECT_EQ(out.error().message(), "ExifTool stopped: exit code 3");
    pid_t pid = et->pid();
    et->stop();
    EXPECT_TRUE(fully_gone(pid));
}

TEST(FakeExifTool, stop_kills_a_process_that_ignores_the_stop_text) {
    auto et = ExifTool::start(fake("ignore-stop"));
    ASSERT_TRUE(et.ok()) << et.error().message();
    // An answered request first shows that the process was working, so the stop is tested on a
    // live child.
    ASSERT_TRUE(et->run({"-ver"}).ok());
    pid_t pid = et->pid();
    et->stop();
    EXPECT_TRUE(fully_gone(pid));
}

TEST(FakeExifTool, stderr_that_is_not_utf8_is_drained_and_kept) {
    auto et = ExifTool::start(fake("noisy-stderr"));
    ASSERT_TRUE(et.ok()) << et.error().message();
    // The second round shows that stderr is kept apart by request: leftovers from the first would
    // push the count above 2000. Stderr has to be read while stdout is awaited, or a full pipe
    // would block the script before it finished its answer.
    for (int i = 0; i < 2; ++i) {
        auto out = et->run({"-ver"});
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(out->stdout_bytes, "12.57\n");
        EXPECT_EQ(std::count(out->stderr_text.begin(), out->stderr_text.end(), '\n'), 2000);
        // The bytes EF BF BD are the replacement character U+FFFD; the two of them stand where the
        // output was not valid UTF-8.
        EXPECT_EQ(out->stderr_text.find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes line 0 "), 0u);
        EXPECT_EQ(out->stderr_text.find("{ready"), std::string::npos);
    }
    et->stop();
}

TEST(FindInPath, searches_path_entries_in_order_then_the_fixed_folders) {
    fs::path root = fs::temp_directory_path() / ("quarlo-path-test-" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b" / "tool");  // a folder of that name does not count
    fs::create_directories(root / "c");
    fs::create_directories(root / "cwd");
    // These files get no execute permission, so the lookup matches on being a regular file,
    // whether or not it could be run.
    for (const char* d : {"a", "c", "cwd"})
        std::ofstream(root / d / "tool") << "x";
    fs::create_symlink(root / "a" / "tool", root / "c" / "linked");
    // An unset PATH and an empty one give different results below, so the saved value has to tell
    // them apart.
    std::optional<std::string> saved_path;
    if (const char* p = std::getenv("PATH")) saved_path = p;
    fs::path saved_cwd = fs::current_path();
    // An empty PATH entry is looked up here, which is why this folder has a "tool" of its own.
    fs::current_path(root / "cwd");

    struct Case {
        std::optional<std::string> path;
        std::string name;
        std::optional<fs::path> found;
    };
    const std::string a = (root / "a").string(), b = (root / "b").string(),
                      c = (root / "c").string();
    // Entries are tried from left to right: b:c:a passes over the folder b/tool and stops at
    // c/tool. In b::a the empty entry between the colons wins before a is reached, and the result
    // is the relative path "tool". With an empty PATH, "sh" is not in the current folder and comes
    // from the fixed folders.
    const std::vector<Case> cases = {
        {std::nullopt, "sh", std::nullopt},  // unset: not even /usr/bin is searched
        {"", "sh", fs::path("/usr/bin/sh")},
        {"", "tool", fs::path("tool")},  // an empty entry is the current folder
        {b + ":" + c + ":" + a, "tool", root / "c" / "tool"},
        {a + ":" + c, "tool", root / "a" / "tool"},
        {b + "::" + a, "tool", fs::path("tool")},
        {b, "tool", std::nullopt},
        {c, "linked", root / "c" / "linked"},
        {a, "absent-anywhere-xyz", std::nullopt},
    };
    for (const auto& k : cases) {
        if (k.path)
            ::setenv("PATH", k.path->c_str(), 1);
        else
            ::unsetenv("PATH");
        EXPECT_EQ(exiftool::find_in_path(k.name), k.found)
            << "PATH=" << k.path.value_or("(unset)") << " name=" << k.name;
    }
    if (saved_path)
        ::setenv("PATH", saved_path->c_str(), 1);
    else
        ::unsetenv("PATH");
    // The working folder lies under root, so it is left before root is deleted.
    fs::current_path(saved_cwd);
    fs::remove_all(root);
}

TEST(Locator, from_path_takes_regular_files_only) {
    auto l = Locator::from_path(QUARLO_EXIFTOOL, "EXIFTOOL_PATH");
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->program, fs::path(QUARLO_EXIFTOOL));
    EXPECT_TRUE(l->args.empty());
    EXPECT_EQ(l->source, "EXIFTOOL_PATH");
    // /usr exists but is a folder, so existence alone is not enough.
    EXPECT_FALSE(Locator::from_path("/usr", "custom"));
    EXPECT_FALSE(Locator::from_path("/nonexistent/exiftool", "custom"));
}

TEST(EncodeArg, escapes_exactly_what_the_argument_stream_would_alter) {
    // Text that a plain line carries unchanged stays as it is, even with a backslash in it. A
    // leading "#", a space at either end, a control character or an empty text forces the #[CSTR]
    // form. There backslashes and quotes are escaped too, so the backslash that stood alone in one
    // case is doubled in the case with a tab.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "#[CSTR]"},
        {"a b", "a b"},
        {"-Artist=Ann", "-Artist=Ann"},
        {"#Keywords", "#[CSTR]#Keywords"},
        {"a#b", "a#b"},
        {" lead", "#[CSTR] lead"},
        {"trail ", "#[CSTR]trail "},
        {"trail\xC2\xA0", "#[CSTR]trail\xC2\xA0"},
        {"a\nb", "#[CSTR]a\\nb"},
        {"a\tb", "#[CSTR]a\\tb"},
        {"a\rb", "#[CSTR]a\\rb"},
        {"back\\slash", "back\\slash"},
        {"back\\slash\t\"q\"", "#[CSTR]back\\\\slash\\t\\\"q\\\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(exiftool::encode_arg(in), out) << in;
}

TEST(StripMarker, finds_the_marker_only_at_the_very_end) {
    struct Case {
        std::string buffer;
        std::optional<std::size_t> at;
    };
    // A marker without its line end has not fully arrived, and one followed by more text is part
    // of the data. With two markers the last one counts: 8 characters, a newline and "more" put it
    // at 13. "{ready33}" belongs to another request number and must not match 3.
    const std::vector<Case> cases = {
        {"{ready3}\n", 0},
        {"abc{ready3}\n", 3},
        {"abc{ready3}\r\n", 3},
        {"abc{ready3}", std::nullopt},
        {"abc{ready3}\nmore", std::nullopt},
        {"{ready3}\nmore{ready3}\n", 13},
        {"{ready33}\n", std::nullopt},
        {"{ready3}\r", std::nullopt},
        {"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& k : cases)
        EXPECT_EQ(exiftool::strip_marker(k.buffer, "{ready3}"), k.at) << k.buffer;
}

TEST(WriteSummary, counts_and_messages_of_the_summary_lines) {
    Output out;
    out.stdout_bytes =
        "    1 image files updated\n"
        "    1 image files unchanged\r\n"
        "1 file created\n"
        "2 files weren't updated due to errors\n"
        "files updated\n"
        "+3 files updated\n"
        "99999999999 files updated\n"
        "abc\n"
        "1 directories created\n"
        "\xFF\xFE not text\n";
    out.stderr_text =
        "Error: File not found - a.jpg\n"
        "Warning: No writable tags set from b.jpg\n"
        "Error: second\n"
        "Warning: \n"
        "Error:x\n";
    auto s = WriteSummary::parse(out);
    // The first line gives 1 and "+3" gives 3. The line without a number and the one with
    // 99999999999, which does not fit 32 bits, add nothing.
    EXPECT_EQ(s.updated, 4u);
    EXPECT_EQ(s.unchanged, 1u);
    // "1 directories created" is not counted, since the line has to speak of files.
    EXPECT_EQ(s.created, 1u);
    EXPECT_EQ(s.failed, 2u);
    // "Error:x" lacks the space after the colon and is not taken as a message; the empty "Warning:
    // " is dropped in the same way.
    EXPECT_EQ(s.errors, (std::vector<std::string>{"File not found - a.jpg", "second"}));
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"No writable tags set from b.jpg"}));
    EXPECT_EQ(WriteSummary::parse(Output{}), WriteSummary{});
}

TEST(WriteSummary, warnings_about_values_are_told_from_warnings_about_files) {
    Output out;
    out.stdout_bytes = "    1 image files updated\n";
    out.stderr_text =
        "Warning: Not an integer for IFD0:Rating\n"
        "Warning: No writable tags set from /p/src.jpg\n"
        "Warning: [minor] Fixed incorrect URI for xmlns:MicrosoftPhoto - /p/a - b.jpg\n"
        "Warning: Invalid date/time (use YYYY:mm:dd HH:MM:SS[.ss][+/-HH:MM|Z]) in "
        "ExifIFD:DateTimeOriginal (PrintConvInv)\n";
    auto s = WriteSummary::parse(out);
    EXPECT_EQ(s.warnings.size(), 4u);
    // Refused messages stay in warnings as well, so the four warnings include these two. The
    // missing source tags and the [minor] repair concern a file, not a value that was rejected.
    EXPECT_EQ(s.refused, (std::vector<std::string>{
                             "Not an integer for IFD0:Rating",
                             "Invalid date/time (use YYYY:mm:dd HH:MM:SS[.ss][+/-HH:MM|Z]) in "
                             "ExifIFD:DateTimeOriginal (PrintConvInv)"}));
}

TEST(ExifToolError, display_texts) {
    EXPECT_EQ(ExifToolError::not_found().message(), "ExifTool was not found");
    // The number is turned into the system's own text, so the expected wording is that of the C
    // library on Linux.
    EXPECT_EQ(ExifToolError::io_errno(2).message(),
              "ExifTool I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(ExifToolError::stopped("no version").message(), "ExifTool stopped: no version");
}

}  // namespace
