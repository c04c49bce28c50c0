// The write loop against the real ExifTool: each way of writing, on files made here.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/batch.hpp"
#include "commands/browse.hpp"
#include "commands/engine_slot.hpp"
#include "commands/read.hpp"
#include "commands/tags.hpp"
#include "commands/write.hpp"
#include "exif_core/text.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

fs::path exiftool_program() {
    return QUARLO_EXIFTOOL;
}

// One ExifTool for the whole binary, behind a lock like the application's engine slot.

EngineSlot& engine() {
    // Built at first use and kept until the program ends, so the tests share one engine. What one
    // test does to its process, such as the SIGKILLs below, is met by the next request, which has
    // to work all the same.
    static EngineSlot e(exiftool_program());
    return e;
}

using fixtures::slurp;

// A tiny JPEG written by ExifTool-friendly tooling once, copied for each test.
const fs::path& base_jpeg() {
    // The lambda runs once per program. The process id in the folder name keeps test binaries that
    // run at the same time from overwriting each other's fixture. If `convert` fails, the path is
    // still returned and the failure is recorded for the test that asked first.
    static fs::path path = [] {
        fs::path dir =
            fs::temp_directory_path() / ("quarlo-engine-fixture-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::path p = dir / "base.jpg";
        std::string cmd = "convert -size 16x16 xc:#3366aa " + p.string() + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "convert failed";
        return p;
    }();
    return path;
}

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-engine-test-") {}
    // `name` may contain a subfolder, as in "out/x.jpg", but that folder must already exist,
    // because copy_file does not create it.
    fs::path jpeg(const std::string& name) const {
        fs::copy_file(base_jpeg(), path / name, fs::copy_options::overwrite_existing);
        return path / name;
    }
};

// Reads a tag back through ExifTool itself. -s3 prints bare values and -a includes duplicates, so
// several values come back on several lines; only the final newline is cut. A missing tag gives
// "", and a failed request records a failure and also gives "".
std::string tag(const fs::path& file, const std::string& name) {
    auto o = engine().run({"-s3", "-a", "-" + name, file.string()});
    EXPECT_TRUE(o.output.has_value()) << o.error;
    std::string s = o.output ? o.output->stdout_bytes : "";
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Wires a write context to the shared engine and records its progress. The callback captures
// `this`, so a Loop must stay where it was built and not be copied. Events pile up over several
// writes until a test clears them.
struct Loop {
    std::atomic<bool> cancel{false};
    std::vector<Progress> events;
    WriteContext ctx{[](const Args& a) { return engine().run(a); }, cancel,
                     [this](const Progress& p) { events.push_back(p); }};
};

}  // namespace

TEST(EngineWrite, in_place_with_and_without_exiftool_backup) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    Loop loop;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    // The fields are path, ok, changed, output path and message. A write in place has no output
    // path.
    EXPECT_EQ(r[0], (FileResult{a.string(), true, true, std::nullopt, ""}));
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Ann");
    EXPECT_FALSE(fs::exists(d.path / "a.jpg_original"));

    exif_core::WriteOptions keep;
    keep.keep_backup = true;
    write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Bob", false, false, keep);
    // This backup holds the state before "Bob", so it contains "Ann". The write of "Cy" must leave
    // it alone, or the oldest state would be lost.
    std::string first_backup = slurp(d.path / "a.jpg_original");
    write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Cy", false, false, keep);
    EXPECT_EQ(slurp(d.path / "a.jpg_original"),
              first_backup);  // ExifTool keeps the first state
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Cy");

    r = delete_tags(loop.ctx, {a.string()}, {"EXIF:Artist"}, {});
    EXPECT_TRUE(r[0].changed);
    EXPECT_EQ(tag(a, "EXIF:Artist"), "");
}

TEST(EngineWrite, output_folder_leaves_the_source_untouched) {
    Dir d;
    // ExifTool expands %f in an output name to the source's base name. A file that really has "%f"
    // in its name shows whether the write keeps it literal.
    auto a = d.jpeg("50%fOFF.jpg");
    std::string before = slurp(a);
    fs::create_directories(d.path / "out");
    // Takes the wanted name in the output folder beforehand, so the result has to move on to
    // "50%fOFF-1.jpg" instead of overwriting this file.
    d.jpeg("out/50%fOFF.jpg");
    Loop loop;
    exif_core::WriteOptions opts;
    opts.output_dir = (d.path / "out").string();
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, opts);
    auto target = d.path / "out" / "50%fOFF-1.jpg";
    EXPECT_EQ(r[0], (FileResult{a.string(), true, true, target.string(), ""}));
    EXPECT_EQ(slurp(a), before);
    EXPECT_EQ(tag(target, "EXIF:Artist"), "Ann");
}

TEST(EngineWrite, backup_folder_copy_survives_exiftool_crash) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    std::string before = slurp(a);
    Loop loop;
    exif_core::WriteOptions opts;
    opts.keep_backup = true;
    opts.backup_dir = (d.path / "bk").string();
    // The request dies with the process: its outcome is unknown, so the copy must stay.
    WriteContext killing{[](const Args& args) {
                             // The signal goes out just before the request, so the request meets a
                             // dead process. The check for zero matters: kill(0, ...) would signal
                             // the test's own process group.
                             pid_t pid = engine().pid();
                             if (pid) ::kill(pid, SIGKILL);
                             return engine().run(args);
                         },
                         loop.cancel,
                         {}};
    // Makes sure a process is running, so that there is one to kill. Without it `pid` could be
    // zero, no signal would be sent and the write would succeed.
    engine().run({"-ver"});
    auto r = run_each(killing, {{a.string(), {"-EXIF:Artist=x"}}}, opts);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(slurp(d.path / "bk" / "a.jpg"), before);
    // The next file is written by a new process.
    r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    // Also shows that the engine recovers by itself: nothing here restarts the process that was
    // killed above.
    EXPECT_TRUE(r[0].changed) << r[0].message;
}

TEST(EngineWrite, read_only_files_are_not_touched) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    ::chmod(a.c_str(), 0444);
    std::string before = slurp(a);
    Loop loop;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    // The test makes no exception for root, whom mode 0444 does not stop. The refusal therefore
    // has to come from looking at the mode bits and not from a write that fails.
    EXPECT_EQ(r[0].message, "READ_ONLY");
    EXPECT_EQ(slurp(a), before);
}

TEST(EngineWrite, protocol_breaking_values_are_stored_literally) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    Loop loop;
    // ExifTool reads one argument per line and runs what it has at -execute, so the first value
    // would end the request early if its newlines were passed raw. The others hold characters that
    // an option parser, an argument file, a shell or a trimming step might treat specially.
    const std::string values[] = {"line\n-execute\nnext", "-leading", "#hash", "$dollar @at",
                                  " padded "};
    for (const auto& v : values) {
        auto r = write_tag(loop.ctx, {a.string()}, "XMP-dc:Title", v, false, false, {});
        EXPECT_TRUE(r[0].ok) << r[0].message;
        // Read as JSON and not through tag(), because JSON marks exactly where the value begins
        // and ends, so embedded newlines and padding spaces can be compared.
        auto o = engine().run({"-j", "-XMP-dc:Title", a.string()});
        ASSERT_TRUE(o.output);
        auto j = nlohmann::json::parse(o.output->stdout_bytes);
        EXPECT_EQ(j[0]["Title"].get<std::string>(), v);
    }
    // IPTC text need not be UTF-8, so a non-ASCII value shows whether writing and reading agree on
    // the character set.
    auto r = write_tag(loop.ctx, {a.string()}, "IPTC:City", "Köln", false, false, {});
    EXPECT_TRUE(r[0].ok) << r[0].message;
    EXPECT_EQ(tag(a, "IPTC:City"), "Köln");
}

TEST(EngineWrite, geotag_reports_files_without_a_track_match) {
    Dir d;
    auto hit = d.jpeg("hit.jpg");
    auto miss = d.jpeg("miss.jpg");
    Loop loop;
    // With the zone +00:00 this photo lies between the two track points at 09:59 and 10:01. The
    // other one, from 2020, is years away from both.
    run_batch(loop.ctx, op::SetDate{"2024:05:01 10:00:00", std::nullopt, exif_core::DateScope::All},
              {hit.string()}, {});
    run_batch(loop.ctx, op::SetDate{"2020:01:01 10:00:00", std::nullopt, exif_core::DateScope::All},
              {miss.string()}, {});
    // The temporary stream is closed at the end of the statement, so the track is complete on disk
    // before ExifTool opens it.
    std::ofstream(d.path / "t.gpx") << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
<trkpt lat="48.2" lon="11.6"><time>2024-05-01T10:01:00Z</time></trkpt>
</trkseg></trk></gpx>)";
    GeotagOptions g{(d.path / "t.gpx").string(), "+00:00", 0, 5};
    auto r = run_batch(loop.ctx, op::Geotag{g}, {hit.string(), miss.string()}, {});
    EXPECT_TRUE(r[0].changed) << r[0].message;
    // A photo without a position gets its own message and does not spoil the result of the one
    // that matched.
    EXPECT_EQ(r[1].message, "NO_MATCH");
    EXPECT_FALSE(tag(hit, "GPSLatitude").empty());
}

namespace {
// chattr needs CAP_LINUX_IMMUTABLE; where it is missing the cases that need it are skipped.
bool set_immutable(const fs::path& p, bool on) {
    std::string cmd = std::string("chattr ") + (on ? "+i " : "-i ") + p.string() + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}
}  // namespace

TEST(EngineWrite, immutable_files_are_read_only) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    if (!set_immutable(a, true)) GTEST_SKIP() << "chattr is not permitted here";
    // No mode bit was changed here, so looking at the permissions alone would miss this.
    EXPECT_TRUE(is_read_only(a));
    Loop loop;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    // Cleared before the expectation, so that the folder can be removed whatever the outcome.
    set_immutable(a, false);
    EXPECT_EQ(r[0].message, "READ_ONLY");
}

TEST(EngineWrite, sandbox_write_through_a_temporary_keeps_inode_and_mode) {
    Dir d;
    fs::create_directories(d.path / "locked");
    auto a = d.jpeg("locked/a.jpg");
    ::chmod(a.c_str(), 0640);
    struct stat before {};
    ::stat(a.c_str(), &before);
    // An immutable folder accepts no new, renamed or deleted entries, but files already in it can
    // still be written. ExifTool's usual way, a temporary beside the file that is then renamed
    // over it, is therefore impossible.
    if (!set_immutable(d.path / "locked", true)) GTEST_SKIP() << "chattr is not permitted here";
    ::setenv("APP_SANDBOX_CONTAINER_ID", "test", 1);
    Loop loop;
    exif_core::WriteOptions opts;
    // Needed for the comparison of modification times below; a plain write would move the time
    // forward.
    opts.preserve_file_date = true;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, opts);
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    set_immutable(d.path / "locked", false);
    EXPECT_TRUE(r[0].changed) << r[0].message;
    struct stat after {};
    ::stat(a.c_str(), &after);
    // The same inode means that the new bytes went into the existing file. A replacement by rename
    // would give a new inode, and with it possibly another mode or owner.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Ann");
    // Nothing is left behind in the private folder.
    for (const auto& e : fs::directory_iterator(private_dir()))
        EXPECT_EQ(e.path().filename().string().rfind("exiftool-write-", 0), std::string::npos);
    // Exactly 0700: group and others get no access to the folder through which photos pass while
    // they are being written.
    EXPECT_EQ(fs::status(private_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(EngineRead, read_metadata_and_raw_values_of_a_real_file) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    Loop loop;
    // "6" is the stored number of the orientation and not its printed text, so this call sets the
    // flag that the other write_tag calls leave false.
    write_tag(loop.ctx, {a.string()}, "EXIF:Orientation", "6", true, false, {});
    EngineRun run = [](const Args& args) { return engine().run(args); };

    auto numeric = read_metadata(run, a.string(), true);
    ASSERT_TRUE(numeric.ok()) << numeric.error();
    EXPECT_FALSE(numeric->read_only);
    auto it = std::find_if(numeric->tags.begin(), numeric->tags.end(), [](const auto& t) {
        return t.group0 == "EXIF" && t.name == "Orientation";
    });
    ASSERT_NE(it, numeric->tags.end());
    EXPECT_EQ(it->value, "6");
    // The JSON form of a tag also tells which kind of editor suits it, here a choice from fixed
    // values.
    EXPECT_EQ(nlohmann::ordered_json(*it)["input"], "singleChoice");

    EXPECT_EQ(raw_value(run, a.string(), "EXIF:Orientation").value(), "6");
    // A tag the file does not have is an empty value, not an error.
    EXPECT_EQ(raw_value(run, a.string(), "EXIF:Artist").value(), "");

    ::chmod(a.c_str(), 0444);
    EXPECT_TRUE(read_metadata(run, a.string(), false)->read_only);
    auto missing = read_metadata(run, (d.path / "none.jpg").string(), false);
    ASSERT_FALSE(missing.ok());
    // A file that does not exist gives this code, while the special files in the next test give
    // the system's error text.
    EXPECT_EQ(missing.error(), "NO_METADATA");
}

// A FIFO or a device named like a photo would have ExifTool wait or read for good under the
// engine lock; they are refused before it, and the engine answers the next read.
TEST(EngineRead, files_that_never_end_are_refused_before_exiftool_sees_them) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    ASSERT_EQ(::mkfifo((d.path / "fifo.jpg").c_str(), 0600), 0);
    // The link itself is harmless to look at; what it leads to never ends. The check has to follow
    // links to catch it.
    fs::create_symlink("/dev/zero", d.path / "z.jpg");
    EngineRun run = [](const Args& args) { return engine().run(args); };
    for (const char* name : {"fifo.jpg", "z.jpg"}) {
        SCOPED_TRACE(name);
        const std::string p = (d.path / name).string();
        auto meta = read_metadata(run, p, false);
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.error(), exif_core::text::errno_text(EINVAL));
        auto raw = raw_value(run, p, "EXIF:Orientation");
        ASSERT_FALSE(raw.ok());
        EXPECT_EQ(raw.error(), exif_core::text::errno_text(EINVAL));
        // A list is treated more leniently than a single read: the refused path is dropped and the
        // rest is answered, so two paths in give one entry out.
        auto filled = fill_info_with(run, {p, a.string()});
        ASSERT_TRUE(filled.ok()) << filled.error();
        ASSERT_EQ(filled->size(), 1u);
        EXPECT_EQ((*filled)[0].path, a.string());
        // Proves that the engine is still free. Had a request reached the FIFO, this read would
        // wait behind it.
        EXPECT_TRUE(read_metadata(run, a.string(), false).ok());
    }
    // A folder holding such files is refused as well.
    auto folder = read_metadata(run, d.path.string(), false);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), exif_core::text::errno_text(EINVAL));
}

namespace {

// Names directly inside `dir`, without descending. The folder must exist, as the iterator throws
// otherwise. The tests compare such listings to find files left behind.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Reduces paths to file names for comparison with entries(), so it suits only paths from a single
// folder: equal names from two folders would merge.
std::set<std::string> names(const std::vector<std::string>& paths) {
    std::set<std::string> out;
    for (const auto& p : paths)
        out.insert(fs::path(p).filename().string());
    return out;
}

// One batch of a concurrent pair: its files, the value each must end up with, and what its own
// loop reported.
struct Batch {
    std::vector<std::string> paths;
    // One value for the whole batch when it runs as setMany, or one per path, by index, when it
    // runs as a job list.
    std::vector<std::string> values;
    std::vector<FileResult> results;
    std::vector<Progress> events;
};

// Runs a setMany batch over `a` (one value for all) and a run_each job list over `b` (a value per
// file) at the same time, sharing one engine and one cancel flag as the application does.
void run_two_batches(Batch& a, Batch& b, const exif_core::WriteOptions& opts) {
    std::atomic<bool> cancel{false};
    std::atomic<int> ready{0};
    // A small barrier: each thread counts itself in and spins until both have arrived. Otherwise
    // the first batch could be finished before the second thread had started, and nothing would
    // overlap.
    auto start_together = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread ta([&] {
        // Each thread has its own context and touches only its own Batch, so events and results
        // need no lock. Only the engine and the cancel flag are shared.
        WriteContext ctx{engine().runner(), cancel,
                         [&](const Progress& p) { a.events.push_back(p); }};
        start_together();
        a.results = run_batch(ctx, op::SetMany{{{"XMP-dc:Title", a.values[0]}}}, a.paths, opts);
    });
    std::thread tb([&] {
        WriteContext ctx{engine().runner(), cancel,
                         [&](const Progress& p) { b.events.push_back(p); }};
        // The jobs are built before the barrier, so this thread does not enter the race late.
        std::vector<Job> jobs;
        for (std::size_t i = 0; i < b.paths.size(); ++i)
            jobs.push_back({b.paths[i], {"-XMP-dc:Title=" + b.values[i]}});
        start_together();
        b.results = run_each(ctx, jobs, opts);
    });
    // Joining is also what makes the results and events readable by the caller without further
    // synchronisation.
    ta.join();
    tb.join();
}

// One event before each file, with its index, the total and the file name, then a closing one with
// an empty name. Two files give {0, 2, first}, {1, 2, second}, {2, 2, ""}.
std::vector<Progress> expected_events(const std::vector<std::string>& paths) {
    std::vector<Progress> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        out.push_back({i, paths.size(), fs::path(paths[i]).filename().string()});
    out.push_back({paths.size(), paths.size(), ""});
    return out;
}

// Fills two disjoint batches of `n` fresh JPEGs each, in the folders `da` and `db` under `d`.
void make_batches(const Dir& d, const std::string& da, const std::string& db,
                  const std::string& stem, int n, Batch& a, Batch& b) {
    fs::create_directories(d.path / da);
    fs::create_directories(d.path / db);
    for (int i = 0; i < n; ++i) {
        // With folder "a", stem "50%f-" and i = 3 this makes a/50%f-a3.jpg. The letter after the
        // stem keeps the names of the two batches distinct, so that in a common output folder
        // neither collides with the other and gets a numbered name.
        a.paths.push_back(d.jpeg(da + "/" + stem + "a" + std::to_string(i) + ".jpg").string());
        b.paths.push_back(d.jpeg(db + "/" + stem + "b" + std::to_string(i) + ".jpg").string());
        b.values.push_back("batch B file " + std::to_string(i));
    }
    a.values.assign(1, "batch A");
}

}  // namespace

TEST(EngineWrite, two_batches_at_once_each_get_their_own_edits) {
    struct Case {
        const char* name;
        bool to_output;
    };
    // "%" names go through private %-free aliases when written to an output folder, the place a
    // shared temporary name would show.
    const Case cases[] = {{"in place", false}, {"output folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        Batch a, b;
        make_batches(d, "a", "b", c.to_output ? "50%f-" : "", 10, a, b);
        std::vector<std::string> before;
        for (const auto& p : a.paths)
            before.push_back(slurp(p));
        exif_core::WriteOptions opts;
        if (c.to_output) opts.output_dir = (d.path / "out").string();
        // The private folder is shared with other tests, so its listing is compared with this
        // earlier one instead of being expected to be empty.
        auto private_before = entries(private_dir());

        run_two_batches(a, b, opts);

        for (Batch* batch : {&a, &b}) {
            ASSERT_EQ(batch->results.size(), batch->paths.size());
            // Each loop must report only its own files, in order, although the requests of both
            // are interleaved on one engine.
            EXPECT_EQ(batch->events, expected_events(batch->paths));
            for (std::size_t i = 0; i < batch->paths.size(); ++i) {
                const auto& r = batch->results[i];
                SCOPED_TRACE(batch->paths[i]);
                EXPECT_EQ(r.path, batch->paths[i]);
                EXPECT_TRUE(r.ok && r.changed) << r.message;
                fs::path written = batch->paths[i];
                if (c.to_output) {
                    written = d.path / "out" / written.filename();
                    EXPECT_EQ(r.output, written.string());
                }
                // The first batch has one value for all files, the second a different one per
                // file, so edits swapped within the second batch are noticed as well.
                const auto& want = batch == &a ? a.values[0] : b.values[i];
                EXPECT_EQ(tag(written, "XMP-dc:Title"), want);
            }
        }
        if (c.to_output) {
            // Only the first batch's sources are compared byte by byte; the listings below cover
            // both folders.
            for (std::size_t i = 0; i < a.paths.size(); ++i)
                EXPECT_EQ(slurp(a.paths[i]), before[i]);
        }
        EXPECT_EQ(entries(private_dir()), private_before);
        // Nothing of ExifTool's own (its "_exiftool_tmp" files) stays beside the sources.
        EXPECT_EQ(entries(d.path / "a"), names(a.paths));
        EXPECT_EQ(entries(d.path / "b"), names(b.paths));
    }
}

TEST(EngineWrite, two_sandboxed_batches_at_once_keep_their_temporaries_apart) {
    Dir d;
    Batch a, b;
    make_batches(d, "a", "b", "", 10, a, b);
    if (!set_immutable(d.path / "a", true)) GTEST_SKIP() << "chattr is not permitted here";
    // The result is not checked, since the same call has just worked on the sibling folder.
    set_immutable(d.path / "b", true);
    struct stat before {};
    ::stat(a.paths[0].c_str(), &before);
    auto private_before = entries(private_dir());
    ::setenv("APP_SANDBOX_CONTAINER_ID", "test", 1);

    // The variable is set before the threads start and removed after both have been joined,
    // because changing the environment while another thread reads it is a data race.
    run_two_batches(a, b, {});

    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    set_immutable(d.path / "a", false);
    set_immutable(d.path / "b", false);
    for (Batch* batch : {&a, &b}) {
        ASSERT_EQ(batch->results.size(), batch->paths.size());
        for (std::size_t i = 0; i < batch->paths.size(); ++i) {
            SCOPED_TRACE(batch->paths[i]);
            EXPECT_TRUE(batch->results[i].ok && batch->results[i].changed)
                << batch->results[i].message;
            const auto& want = batch == &a ? a.values[0] : b.values[i];
            EXPECT_EQ(tag(batch->paths[i], "XMP-dc:Title"), want);
        }
    }
    struct stat after {};
    ::stat(a.paths[0].c_str(), &after);
    // Shows that the file was rewritten in place and did not merely get the right tag through a
    // replacement.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Temporaries of both batches passed through this one folder. Any that was left over, or mixed
    // up between the batches, shows here or in the titles above.
    EXPECT_EQ(entries(private_dir()), private_before);
    EXPECT_EQ(entries(d.path / "a"), names(a.paths));
    EXPECT_EQ(entries(d.path / "b"), names(b.paths));
}

namespace {

// A one-second MP4 whose QuickTime:CreateDate (UTC) is `utc`.
fs::path make_video(const fs::path& path, const std::string& utc) {
    // ffmpeg and exiftool are both taken from PATH here, not from the shared engine, and the
    // second runs only if the first succeeded. -overwrite_original avoids a backup beside the
    // video, which would disturb folder listings. Single quotes protect spaces, but a path must
    // not contain a single quote.
    std::string cmd = "ffmpeg -v error -f lavfi -i color=c=blue:s=32x32:d=1:r=5 -c:v mpeg4 -y '" +
                      path.string() +
                      "' && exiftool -q -overwrite_original '-QuickTime:CreateDate=" + utc + "' '" +
                      path.string() + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not make " << path;
    return path;
}

// A track from 09:59 to 10:01 UTC on 1 May 2024: a file taken at 10:00 UTC lies halfway.
fs::path make_track(const fs::path& path) {
    std::ofstream(path) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
<trkpt lat="48.2" lon="11.6"><time>2024-05-01T10:01:00Z</time></trkpt>
</trkseg></trk></gpx>)";
    return path;
}

// The coordinates of `group`:GPSCoordinates as numbers, or "" when the tag is missing.
std::string coordinates(const fs::path& file, const std::string& group) {
    // -n asks for plain decimals, so the result reads "48.15 11.55" instead of degrees and
    // minutes. The group is named because a video can hold the position in several places, and
    // each has to be checked separately.
    auto o = engine().run({"-s3", "-n", "-" + group + ":GPSCoordinates", file.string()});
    EXPECT_TRUE(o.output.has_value()) << o.error;
    std::string s = o.output ? o.output->stdout_bytes : "";
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

TEST(EngineWrite, geotag_gives_a_video_its_position_in_the_player_groups) {
    struct Case {
        const char* name;
        bool to_output;
    };
    const Case cases[] = {{"in place", false}, {"output folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        auto photo = d.jpeg("photo.jpg");
        // The photo's clock shows local time two hours ahead; the video's date is UTC, so the
        // zone must not move it.
        Loop loop;
        run_batch(loop.ctx,
                  op::SetDate{"2024:05:01 12:00:00", std::nullopt, exif_core::DateScope::All},
                  {photo.string()}, {});
        auto video = make_video(d.path / "clip.mp4", "2024:05:01 10:00:00");
        std::string video_before = slurp(video);
        // 12:00 at +02:00 is 10:00 UTC, the middle of the track. If the zone were also applied to
        // the video, its 10:00 would become 08:00, well before the first track point, and it would
        // find no position.
        GeotagOptions g{make_track(d.path / "t.gpx").string(), "+02:00", 0, 5};
        exif_core::WriteOptions opts;
        if (c.to_output) opts.output_dir = (d.path / "out").string();
        // Setting the photo's date above has already recorded events, which must not count towards
        // the expected list.
        loop.events.clear();

        auto r = run_batch(loop.ctx, op::Geotag{g}, {photo.string(), video.string()}, opts);

        ASSERT_EQ(r.size(), 2u);
        EXPECT_TRUE(r[0].ok && r[0].changed) << r[0].message;
        EXPECT_TRUE(r[1].ok && r[1].changed) << r[1].message;
        fs::path written_video = c.to_output ? d.path / "out" / "clip.mp4" : video;
        fs::path written_photo = c.to_output ? d.path / "out" / "photo.jpg" : photo;
        // Halfway between 48.1 and 48.2 is 48.15, and 0.15 degrees are 9 minutes; likewise 11.55
        // is 11 degrees 33 minutes.
        EXPECT_EQ(tag(written_photo, "GPSPosition"), "48 deg 9' 0.00\" N, 11 deg 33' 0.00\" E");
        // Both groups are checked, since a tag in only one of them would leave the video without a
        // position for programs that read the other.
        EXPECT_EQ(coordinates(written_video, "Keys"), "48.15 11.55");
        EXPECT_EQ(coordinates(written_video, "UserData"), "48.15 11.55");
        if (c.to_output) {
            EXPECT_EQ(slurp(video), video_before);
        }
        // The video pass reports its own progress after the batch's.
        const std::vector<Progress> events = {
            {0, 2, "photo.jpg"}, {1, 2, "clip.mp4"}, {2, 2, ""}, {0, 1, "clip.mp4"}, {1, 1, ""}};
        EXPECT_EQ(loop.events, events);
    }
}

TEST(EngineWrite, geotag_video_pass_runs_after_a_cancel) {
    Dir d;
    auto video = make_video(d.path / "clip.mov", "2024:05:01 10:00:00");
    auto photo = d.jpeg("photo.jpg");
    std::string photo_before = slurp(photo);
    std::atomic<bool> cancel{false};
    std::vector<Progress> events;
    // Counts what reaches ExifTool. It also picks the moment of the cancel, which has to fall
    // between the first file and the second.
    int requests = 0;
    // The user cancels while the video, the first file, is being written.
    WriteContext ctx{[&](const Args& args) {
                         auto o = engine().run(args);
                         // Set after the request has returned, so the video's first write is
                         // complete and the flag is seen before the photo.
                         if (++requests == 1) cancel.store(true);
                         return o;
                     },
                     cancel, [&](const Progress& p) { events.push_back(p); }};
    GeotagOptions g{make_track(d.path / "t.gpx").string(), "", 0, 5};

    auto r = run_batch(ctx, op::Geotag{g}, {video.string(), photo.string()}, {});

    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].changed) << r[0].message;
    EXPECT_EQ(r[1], FileResult::failed(photo.string(), "CANCELLED"));
    EXPECT_EQ(slurp(photo), photo_before);
    EXPECT_EQ(coordinates(video, "Keys"), "48.15 11.55");
    EXPECT_EQ(coordinates(video, "UserData"), "48.15 11.55");
    // One request for the video in the main pass and one for its second pass. The photo must not
    // cause any.
    EXPECT_EQ(requests, 2);
    // The second pass has to run although a cancel was asked for, and afterwards the flag is
    // expected to be down.
    EXPECT_FALSE(cancel.load());
    // The cancelled photo has no event of its own: the batch goes straight from the first file to
    // its closing event.
    const std::vector<Progress> expected = {
        {0, 2, "clip.mov"}, {2, 2, ""}, {0, 1, "clip.mov"}, {1, 1, ""}};
    EXPECT_EQ(events, expected);
}

namespace {

// Used both as user and as group id.
constexpr uid_t kNobody = 65534;

// The exit status and standard output of a child process. The status stays -1 when the pipe could
// not be made and nothing was started.
struct ChildRun {
    int status = -1;
    std::string out;
};

// Runs the write helper as the unprivileged user: the process drops its groups, group and user
// before exec. Exit status 77 means the drop was refused, 78 that the user can still write
// `must_block` (root powers survived the drop).
ChildRun run_helper_as_nobody(const fs::path& helper, const std::vector<std::string>& args,
                              const fs::path& must_block) {
    // The child gets a newly built environment, not the test's own. Only the sanitizer options are
    // carried over, and only those that are set.
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "TMPDIR=/tmp", "HOME=/tmp",
                                         "LANG=C.UTF-8", "APP_SANDBOX_CONTAINER_ID=test"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
    std::vector<std::string> argv_text = {helper.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These hold pointers into the strings above, so neither string vector may change from here
    // on. All of it is prepared before the fork, because the child must not allocate memory.
    std::vector<char*> argv, envp;
    for (auto& s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string block = must_block.string();

    int pipe_fds[2];
    // With O_CLOEXEC both ends disappear from the child at exec. The copy that dup2 puts on
    // standard output does not inherit the flag and stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        // The order matters: once the user id is dropped, the process no longer has the right to
        // change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(77);
        if (::access(block.c_str(), W_OK) == 0) ::_exit(78);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ChildRun run;
    char buf[4096];
    // Reads until the child's end is closed. This relies on the parent having closed its own write
    // end first, since otherwise read would never return 0.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    // The output is drained before the wait. A child with more to say than the pipe holds would
    // otherwise block on writing while the parent blocked on waiting.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: a normal exit keeps its code, and a death by signal gives
    // 128 plus its number, so SIGKILL (9) appears as 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

TEST(EngineWrite, sandbox_write_as_an_unprivileged_user_keeps_inode_and_mode) {
    Dir d;
    // The user may enter the folders and write the file, but not create anything beside it.
    ::chmod(d.path.c_str(), 0755);
    fs::create_directories(d.path / "locked");
    ::chmod((d.path / "locked").c_str(), 0755);
    auto a = d.jpeg("locked/a.jpg");
    ASSERT_EQ(::chown(a.c_str(), kNobody, kNobody), 0);
    ::chmod(a.c_str(), 0640);
    // Leaves the access time alone and sets the modification time to a fixed moment in the past.
    // With a fresh time, a write in the same second would look as if the date had been preserved.
    struct timespec old_times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, a.c_str(), old_times, 0);
    struct stat before {};
    ::stat(a.c_str(), &before);

    // The build tree may sit below a folder the user cannot enter (a private clone, a home
    // folder): the helper runs from a copy in the test's own folder.
    const fs::path helper = d.path / "write_helper";
    fs::copy_file(QUARLO_WRITE_HELPER, helper);
    ::chmod(helper.c_str(), 0755);
    auto run = run_helper_as_nobody(
        helper, {exiftool_program().string(), a.string(), "EXIF:Artist", "Ann", "1"},
        d.path / "locked");
    // The two special codes mean that the environment cannot provide the situation, so the test is
    // skipped. Any other nonzero status is a real failure and shows the helper's output.
    if (run.status == 77) GTEST_SKIP() << "dropping to an unprivileged user is not permitted here";
    if (run.status == 78) GTEST_SKIP() << "the unprivileged user can still write the folder";
    ASSERT_EQ(run.status, 0) << run.out;

    auto out = nlohmann::json::parse(run.out);
    EXPECT_EQ(out["result"]["ok"], true) << out.dump();
    EXPECT_EQ(out["result"]["changed"], true) << out.dump();
    // The helper reports for itself which temporaries it found remaining, because its private
    // folder belongs to its own user and environment.
    EXPECT_EQ(out["leftovers"], nlohmann::json::array());
    struct stat after {};
    ::stat(a.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, kNobody);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Ann");
    // No probe file and no temporary of ExifTool's beside the file.
    EXPECT_EQ(entries(d.path / "locked"), std::set<std::string>{"a.jpg"});
}

namespace {

// Files beside the photos that ExifTool reads as XML: tracks, maps and camera sidecars.
struct XmlFile {
    const char* name;
    std::string body;
};

std::vector<XmlFile> xml_files() {
    const std::string gpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
</trkseg></trk></gpx>
)";
    // Little-endian UTF-16 with its byte order mark: each ASCII character is followed by a zero
    // byte, so "<" becomes the bytes 3C 00. A search for the plain text "<?xml" does not find
    // anything here.
    std::string utf16 = "\xff\xfe";
    for (char c : std::string("<?xml version=\"1.0\"?>\n<a><b>x</b></a>\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    // The set is chosen so that no single clue is enough: upper-case extensions, a byte order mark
    // with blank space before the declaration, UTF-16, and finally a file with neither extension
    // nor XML declaration.
    return {
        {"track.gpx", gpx},
        {"TRACK2.GPX", "\xef\xbb\xbf\n  " + gpx},
        {"places.kml", R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Placemark><name>x</name>
<Point><coordinates>11.5,48.1,0</coordinates></Point></Placemark></kml>
)"},
        {"ride.tcx", R"(<?xml version="1.0" encoding="UTF-8"?>
<TrainingCenterDatabase xmlns="http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2">
<Activities><Activity Sport="Biking"><Id>2024-05-01T10:00:00Z</Id></Activity></Activities>
</TrainingCenterDatabase>
)"},
        {"C0001M01.XML", R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00">
<Duration value="250"/><CreationDate value="2024-05-01T10:00:00+02:00"/>
</NonRealTimeMeta>
)"},
        {"utf16.xml", utf16},
        {"README", "<notes>kept as written</notes>\n"},
    };
}

// Every way a write reaches a file: the single-tag editor and batch operations, in place, with a
// backup folder and into an output folder.
struct WriteWay {
    const char* name;
    std::function<std::vector<FileResult>(WriteContext&, const std::vector<std::string>&,
                                          const exif_core::WriteOptions&)>
        write;
    // These flags only tell the test which options to prepare; the function itself just passes on
    // the options it is given.
    bool backup_folder = false;
    bool output_folder = false;
};

std::vector<WriteWay> write_ways() {
    // Shared by three entries that differ only in their options.
    auto set_many = [](WriteContext& c, const std::vector<std::string>& p,
                       const exif_core::WriteOptions& o) {
        return run_batch(c, op::SetMany{{{"XMP-dc:Title", "Harbour"}}}, p, o);
    };
    return {
        {"write_tag",
         [](WriteContext& c, const std::vector<std::string>& p, const exif_core::WriteOptions& o) {
             return write_tag(c, p, "XMP-dc:Title", "Harbour", false, false, o);
         }},
        {"setMany", set_many},
        {"setDate",
         [](WriteContext& c, const std::vector<std::string>& p, const exif_core::WriteOptions& o) {
             return run_batch(c, op::SetDate{"2024:05:01 10:00:00", "+02:00"}, p, o);
         }},
        {"shiftDate",
         [](WriteContext& c, const std::vector<std::string>& p, const exif_core::WriteOptions& o) {
             return run_batch(c, op::ShiftDate{3600}, p, o);
         }},
        {"setLocation",
         [](WriteContext& c, const std::vector<std::string>& p, const exif_core::WriteOptions& o) {
             return run_batch(c, op::SetLocation{48.1, 11.5, std::nullopt}, p, o);
         }},
        {"setMany with a backup folder", set_many, true},
        {"setMany into an output folder", set_many, false, true},
    };
}

}  // namespace

TEST(EngineWrite, xml_files_are_never_replaced_by_an_xmp_packet) {
    for (const auto& way : write_ways()) {
        SCOPED_TRACE(way.name);
        Dir d;
        auto photo = d.jpeg("photo.jpg");
        // A freshly converted JPEG has no dates to shift, and the photo is expected to change in
        // every way of writing, so it is given some first.
        ASSERT_TRUE(
            engine()
                .run({"-overwrite_original", "-AllDates=2024:05:01 10:00:00", photo.string()})
                .output);
        // The photo comes first and the XML files follow in order, so the result for file i is at
        // i + 1.
        std::vector<std::string> paths{photo.string()};
        for (const auto& f : xml_files()) {
            std::ofstream(d.path / f.name, std::ios::binary) << f.body;
            paths.push_back((d.path / f.name).string());
        }
        exif_core::WriteOptions opts;
        if (way.backup_folder) {
            opts.keep_backup = true;
            opts.backup_dir = (d.path / "bk").string();
        }
        if (way.output_folder) opts.output_dir = (d.path / "out").string();
        Loop loop;

        auto r = way.write(loop.ctx, paths, opts);

        ASSERT_EQ(r.size(), paths.size());
        // The photo in the same call must still be written, which shows that refusals apply per
        // file and do not stop the batch.
        EXPECT_TRUE(r[0].ok && r[0].changed) << r[0].message;
        const auto files = xml_files();
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            const auto& res = r[i + 1];
            EXPECT_FALSE(res.ok);
            EXPECT_FALSE(res.changed);
            // rfind with position 0 looks only at the start of the string, so this tests for the
            // prefix; the reason after it is left open.
            EXPECT_EQ(res.message.rfind("NOT_WRITABLE: ", 0), 0u) << res.message;
            EXPECT_EQ(slurp(d.path / files[i].name), files[i].body);
            // A refused file must not leave a backup or an output copy either. In the ways that
            // use no such folder this holds trivially.
            EXPECT_FALSE(fs::exists(d.path / "bk" / files[i].name));
            EXPECT_FALSE(fs::exists(d.path / "out" / files[i].name));
        }
    }
}

TEST(EngineWrite, xmp_sidecars_stay_writable) {
    Dir d;
    auto photo = d.jpeg("photo.jpg");
    for (const char* name : {"photo.xmp", "PHOTO2.XMP"}) {
        SCOPED_TRACE(name);
        auto side = d.path / name;
        // With -o and an .xmp name ExifTool creates a new sidecar from the photo. The result is
        // XML too, so the refusal of XML in the test above must not reach it, whether the
        // extension is in lower or upper case.
        auto made = engine().run({"-o", side.string(), "-XMP-dc:Title=Old", photo.string()});
        ASSERT_TRUE(made.output) << made.error;
        Loop loop;
        auto r =
            run_batch(loop.ctx, op::SetMany{{{"XMP-dc:Title", "Harbour"}}}, {side.string()}, {});
        EXPECT_TRUE(r[0].ok && r[0].changed) << r[0].message;
        EXPECT_EQ(tag(side, "XMP-dc:Title"), "Harbour");
    }
}

TEST(EngineWrite, links_to_a_photo_are_written_at_their_target) {
    struct Case {
        const char* name;
        bool symbolic;
        bool exiftool_backup;
        bool backup_folder;
    };
    const Case cases[] = {
        {"symbolic link", true, false, false},
        {"symbolic link, ExifTool's backup", true, true, false},
        {"symbolic link, backup folder", true, false, true},
        {"hard link", false, false, false},
        {"hard link, backup folder", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        fs::create_directories(d.path / "photos");
        auto target = d.jpeg("photos/t.jpg");
        std::string before = slurp(target);
        auto link = d.path / "l.jpg";
        // The target of the symbolic link is relative and is resolved from the folder of the link,
        // not from the working directory.
        if (c.symbolic)
            fs::create_symlink("photos/t.jpg", link);
        else
            fs::create_hard_link(target, link);
        struct stat st {};
        ::stat(target.c_str(), &st);
        exif_core::WriteOptions opts;
        opts.keep_backup = c.exiftool_backup || c.backup_folder;
        if (c.backup_folder) opts.backup_dir = (d.path / "bk").string();
        Loop loop;

        auto r = write_tag(loop.ctx, {link.string()}, "EXIF:Artist", "Ann", false, false, opts);

        // The result carries the path that was asked for, not the target it led to.
        EXPECT_EQ(r[0], (FileResult{link.string(), true, true, std::nullopt, ""}));
        // A replacement by rename at the link's own name would have left a regular file here and
        // an unchanged photo at the target.
        EXPECT_EQ(fs::is_symlink(link), c.symbolic);
        EXPECT_EQ(tag(target, "EXIF:Artist"), "Ann");
        EXPECT_EQ(tag(link, "EXIF:Artist"), "Ann");
        struct stat after {};
        ::stat(target.c_str(), &after);
        // The other name of a hard link only sees the edit when the inode stays.
        if (!c.symbolic) {
            EXPECT_EQ(after.st_ino, st.st_ino);
        }
        // The two kinds of backup are named differently: ExifTool's lies beside the target under
        // the target's name, while the copy in the backup folder carries the name of the link.
        if (c.exiftool_backup) {
            EXPECT_EQ(slurp(d.path / "photos" / "t.jpg_original"), before);
        }
        if (c.backup_folder) {
            EXPECT_EQ(slurp(d.path / "bk" / "l.jpg"), before);
        }
        // The complete expected content of the target's folder, so a temporary left beside the
        // photo fails the comparison.
        std::set<std::string> left = {"t.jpg"};
        if (c.exiftool_backup) left.insert("t.jpg_original");
        EXPECT_EQ(entries(d.path / "photos"), left);
    }
}

TEST(EngineWrite, backup_folder_copy_keeps_the_mode_bits) {
    // A copy made with default permissions such as 0644 would open a private 0600 photo to others,
    // and would lose the execute bits of 0755. 0604 catches a copy that treats group and others
    // alike.
    for (mode_t mode : {0600, 0640, 0644, 0755, 0604}) {
        SCOPED_TRACE(mode);
        Dir d;
        auto a = d.jpeg("a.jpg");
        ::chmod(a.c_str(), mode);
        std::string before = slurp(a);
        Loop loop;
        exif_core::WriteOptions opts;
        opts.keep_backup = true;
        opts.backup_dir = (d.path / "bk").string();

        auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, opts);

        EXPECT_TRUE(r[0].changed) << r[0].message;
        struct stat st {};
        ASSERT_EQ(::stat((d.path / "bk" / "a.jpg").c_str(), &st), 0);
        // The mask removes the file type from st_mode, so a regular file's 0100640 compares as
        // 0640.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(slurp(d.path / "bk" / "a.jpg"), before);
    }
}

TEST(EngineWrite, files_that_are_not_regular_are_refused_without_waiting) {
    struct Case {
        const char* name;
        bool backup_folder;
        bool output_folder;
    };
    const Case cases[] = {
        {"in place", false, false}, {"backup folder", true, false}, {"output folder", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir d;
        auto photo = d.jpeg("photo.jpg");
        auto fifo = d.path / "pipe.jpg";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        // A folder named like a photo: ExifTool would write every file inside it.
        fs::create_directories(d.path / "album.jpg");
        // Inside a folder that is itself passed as a file. It must stay unchanged, which the name
        // of the folder alone would not guarantee.
        auto inner = d.jpeg("album.jpg/inner.jpg");
        std::string inner_before = slurp(inner);
        exif_core::WriteOptions opts;
        if (c.backup_folder) {
            opts.keep_backup = true;
            opts.backup_dir = (d.path / "bk").string();
        }
        if (c.output_folder) opts.output_dir = (d.path / "out").string();
        Loop loop;

        auto r = run_batch(loop.ctx, op::SetMany{{{"XMP-dc:Title", "Harbour"}}},
                           {fifo.string(), (d.path / "album.jpg").string(), photo.string()}, opts);

        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].message, exif_core::text::errno_text(EINVAL));
        // For writes a folder has its own error text; the read test above expects the EINVAL text
        // for folders too.
        EXPECT_EQ(r[1].message, exif_core::text::errno_text(EISDIR));
        EXPECT_FALSE(r[0].ok || r[0].changed || r[1].ok || r[1].changed);
        // The photo comes last, so reaching it shows that neither refusal blocked or ended the
        // batch.
        EXPECT_TRUE(r[2].ok && r[2].changed) << r[2].message;
        EXPECT_EQ(slurp(inner), inner_before);
        if (c.backup_folder) {
            // Refusal has to come before the copying: a backup of the FIFO would wait for a
            // writer, and one of the folder would appear here.
            EXPECT_EQ(entries(d.path / "bk"), std::set<std::string>{"photo.jpg"});
        }
        if (c.output_folder) {
            EXPECT_EQ(entries(d.path / "out"), std::set<std::string>{"photo.jpg"});
        }
    }
}

TEST(EngineWrite, a_killed_write_leaves_no_exiftool_temporary_behind) {
    Dir d;
    // A large trailer gives ExifTool long enough a write to be killed in the middle of it.
    auto a = d.jpeg("a.jpg");
    // 40 << 20 is 41,943,040 bytes, appended after the image data.
    std::ofstream(a, std::ios::binary | std::ios::app) << std::string(40 << 20, '\0');
    // ExifTool writes to the file's name plus this suffix and renames the result over the original
    // at the end, so its existence marks a write in progress.
    const fs::path temp = d.path / "a.jpg_exiftool_tmp";
    Loop loop;
    bool killed_mid_write = false;
    std::vector<FileResult> r;
    // The kill must land while ExifTool's temporary exists; a try that misses it is repeated.
    for (int attempt = 0; attempt < 20 && !killed_mid_write; ++attempt) {
        // Any request makes sure that a process is running, so the id read next belongs to the
        // process that will handle the write.
        engine().run({"-ver"});
        pid_t pid = engine().pid();
        std::atomic<bool> done{false};
        // The request blocks its own thread, so a second one watches for the temporary and sends
        // the signal. `killed_mid_write` needs no atomic type, because it is read only after the
        // watcher has been joined.
        WriteContext killing{[&](const Args& args) {
                                 std::thread watcher([&] {
                                     while (!done.load()) {
                                         if (fs::exists(fs::symlink_status(temp))) {
                                             ::kill(pid, SIGKILL);
                                             killed_mid_write = true;
                                             return;
                                         }
                                     }
                                 });
                                 auto o = engine().run(args);
                                 // Ends the watcher when the write finished before the temporary
                                 // was noticed. Without it the join would wait for good after a
                                 // missed try.
                                 done = true;
                                 watcher.join();
                                 return o;
                             },
                             loop.cancel,
                             {}};
        // Each try overwrites the result, so the checks below see the one during which the kill
        // landed.
        r = run_each(killing, {{a.string(), {"-EXIF:Artist=Ann"}}}, {});
    }
    ASSERT_TRUE(killed_mid_write);
    EXPECT_FALSE(r[0].ok);
    // The process can also die after the rename but before its answer, so a failure of this kind
    // cannot promise that the file is unchanged, and the message has to say so.
    EXPECT_TRUE(r[0].message.ends_with("; the file may already hold the new value"))
        << r[0].message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    EXPECT_EQ(entries(d.path), std::set<std::string>{"a.jpg"});
    // The file can be written again.
    r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Bob", false, false, {});
    // ExifTool refuses to write a file whose temporary already exists, so a leftover would make
    // this write fail as well.
    EXPECT_TRUE(r[0].ok && r[0].changed) << r[0].message;
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Bob");
}

TEST(EngineWrite, a_track_or_image_that_is_not_a_regular_file_fails_the_batch_without_waiting) {
    Dir d;
    auto photo = d.jpeg("photo.jpg");
    std::string before = slurp(photo);
    ASSERT_EQ(::mkfifo((d.path / "pipe.gpx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((d.path / "pipe.jpg").c_str(), 0644), 0);
    fs::create_directories(d.path / "folder.gpx");
    struct Case {
        const char* name;
        BatchOp op;
        std::string message;
    };
    // The message names the offending input by file name only, without its folder, followed by the
    // system's error text. That text again differs between a FIFO and a folder.
    const Case cases[] = {
        {"FIFO track", op::Geotag{GeotagOptions{(d.path / "pipe.gpx").string(), "", 0, 5}},
         "INVALID_INPUT: pipe.gpx: " + exif_core::text::errno_text(EINVAL)},
        {"folder track", op::Geotag{GeotagOptions{(d.path / "folder.gpx").string(), "", 0, 5}},
         "INVALID_INPUT: folder.gpx: " + exif_core::text::errno_text(EISDIR)},
        {"FIFO image", op::ReplaceBinary{"ThumbnailImage", (d.path / "pipe.jpg").string()},
         "INVALID_INPUT: pipe.jpg: " + exif_core::text::errno_text(EINVAL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        auto r = run_batch(loop.ctx, c.op, {photo.string()}, {});
        ASSERT_EQ(r.size(), 1u);
        // The photo itself is fine. It carries the error because the input shared by the whole
        // batch cannot be used.
        EXPECT_EQ(r[0], FileResult::failed(photo.string(), c.message));
        EXPECT_EQ(slurp(photo), before);
    }
}

TEST(EngineWrite, an_xmp_named_link_to_a_track_leaves_the_track_alone) {
    Dir d;
    std::string gpx = xml_files()[0].body;
    std::ofstream(d.path / "track.gpx") << gpx;
    // The link has the extension of a sidecar, but its content is a GPX track. Judging by the name
    // alone would let the write through, and since links are written at their target, the track
    // would be replaced.
    fs::create_symlink("track.gpx", d.path / "track.xmp");
    Loop loop;
    auto r = run_batch(loop.ctx, op::SetMany{{{"XMP-dc:Title", "Harbour"}}},
                       {(d.path / "track.xmp").string()}, {});
    EXPECT_EQ(r[0].message.rfind("NOT_WRITABLE: ", 0), 0u) << r[0].message;
    EXPECT_EQ(slurp(d.path / "track.gpx"), gpx);
}
