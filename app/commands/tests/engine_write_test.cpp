// The write loop against the real ExifTool: each way of writing, on files made here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "commands/batch.hpp"
#include "commands/engine_slot.hpp"
#include "commands/read.hpp"
#include "commands/tags.hpp"
#include "commands/write.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

fs::path exiftool_program() {
    return QUARLO_EXIFTOOL;
}

// One ExifTool for the whole binary, behind a lock like the application's engine slot.

EngineSlot& engine() {
    static EngineSlot e(exiftool_program());
    return e;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tiny JPEG written by ExifTool-friendly tooling once, copied for each test.
const fs::path& base_jpeg() {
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

struct Dir {
    fs::path path;
    Dir() {
        std::string t = (fs::temp_directory_path() / "quarlo-engine-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path jpeg(const std::string& name) const {
        fs::copy_file(base_jpeg(), path / name, fs::copy_options::overwrite_existing);
        return path / name;
    }
};

std::string tag(const fs::path& file, const std::string& name) {
    auto o = engine().run({"-s3", "-a", "-" + name, file.string()});
    EXPECT_TRUE(o.output.has_value()) << o.error;
    std::string s = o.output ? o.output->stdout_bytes : "";
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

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
    EXPECT_EQ(r[0], (FileResult{a.string(), true, true, std::nullopt, ""}));
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Ann");
    EXPECT_FALSE(fs::exists(d.path / "a.jpg_original"));

    exif_core::WriteOptions keep;
    keep.keep_backup = true;
    write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Bob", false, false, keep);
    std::string first_backup = read_file(d.path / "a.jpg_original");
    write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Cy", false, false, keep);
    EXPECT_EQ(read_file(d.path / "a.jpg_original"),
              first_backup);  // ExifTool keeps the first state
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Cy");

    r = delete_tags(loop.ctx, {a.string()}, {"EXIF:Artist"}, {});
    EXPECT_TRUE(r[0].changed);
    EXPECT_EQ(tag(a, "EXIF:Artist"), "");
}

TEST(EngineWrite, output_folder_leaves_the_source_untouched) {
    Dir d;
    auto a = d.jpeg("50%fOFF.jpg");
    std::string before = read_file(a);
    fs::create_directories(d.path / "out");
    d.jpeg("out/50%fOFF.jpg");
    Loop loop;
    exif_core::WriteOptions opts;
    opts.output_dir = (d.path / "out").string();
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, opts);
    auto target = d.path / "out" / "50%fOFF-1.jpg";
    EXPECT_EQ(r[0], (FileResult{a.string(), true, true, target.string(), ""}));
    EXPECT_EQ(read_file(a), before);
    EXPECT_EQ(tag(target, "EXIF:Artist"), "Ann");
}

TEST(EngineWrite, backup_folder_copy_survives_exiftool_crash) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    std::string before = read_file(a);
    Loop loop;
    exif_core::WriteOptions opts;
    opts.keep_backup = true;
    opts.backup_dir = (d.path / "bk").string();
    // The request dies with the process: its outcome is unknown, so the copy must stay.
    WriteContext killing{[](const Args& args) {
                             pid_t pid = engine().pid();
                             if (pid) ::kill(pid, SIGKILL);
                             return engine().run(args);
                         },
                         loop.cancel,
                         {}};
    engine().run({"-ver"});
    auto r = run_each(killing, {{a.string(), {"-EXIF:Artist=x"}}}, opts);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(read_file(d.path / "bk" / "a.jpg"), before);
    // The next file is written by a new process.
    r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    EXPECT_TRUE(r[0].changed) << r[0].message;
}

TEST(EngineWrite, read_only_files_are_not_touched) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    ::chmod(a.c_str(), 0444);
    std::string before = read_file(a);
    Loop loop;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
    EXPECT_EQ(r[0].message, "READ_ONLY");
    EXPECT_EQ(read_file(a), before);
}

TEST(EngineWrite, protocol_breaking_values_are_stored_literally) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    Loop loop;
    const std::string values[] = {"line\n-execute\nnext", "-leading", "#hash", "$dollar @at",
                                  " padded "};
    for (const auto& v : values) {
        auto r = write_tag(loop.ctx, {a.string()}, "XMP-dc:Title", v, false, false, {});
        EXPECT_TRUE(r[0].ok) << r[0].message;
        auto o = engine().run({"-j", "-XMP-dc:Title", a.string()});
        ASSERT_TRUE(o.output);
        auto j = nlohmann::json::parse(o.output->stdout_bytes);
        EXPECT_EQ(j[0]["Title"].get<std::string>(), v);
    }
    auto r = write_tag(loop.ctx, {a.string()}, "IPTC:City", "Köln", false, false, {});
    EXPECT_TRUE(r[0].ok) << r[0].message;
    EXPECT_EQ(tag(a, "IPTC:City"), "Köln");
}

TEST(EngineWrite, geotag_reports_files_without_a_track_match) {
    Dir d;
    auto hit = d.jpeg("hit.jpg");
    auto miss = d.jpeg("miss.jpg");
    Loop loop;
    run_batch(loop.ctx, op::SetDate{"2024:05:01 10:00:00", std::nullopt, exif_core::DateScope::All},
              {hit.string()}, {});
    run_batch(loop.ctx, op::SetDate{"2020:01:01 10:00:00", std::nullopt, exif_core::DateScope::All},
              {miss.string()}, {});
    std::ofstream(d.path / "t.gpx") << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
<trkpt lat="48.2" lon="11.6"><time>2024-05-01T10:01:00Z</time></trkpt>
</trkseg></trk></gpx>)";
    GeotagOptions g{(d.path / "t.gpx").string(), "+00:00", 0, 5};
    auto r = run_batch(loop.ctx, op::Geotag{g}, {hit.string(), miss.string()}, {});
    EXPECT_TRUE(r[0].changed) << r[0].message;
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
    EXPECT_TRUE(is_read_only(a));
    Loop loop;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, {});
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
    if (!set_immutable(d.path / "locked", true)) GTEST_SKIP() << "chattr is not permitted here";
    ::setenv("APP_SANDBOX_CONTAINER_ID", "test", 1);
    Loop loop;
    exif_core::WriteOptions opts;
    opts.preserve_file_date = true;
    auto r = write_tag(loop.ctx, {a.string()}, "EXIF:Artist", "Ann", false, false, opts);
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    set_immutable(d.path / "locked", false);
    EXPECT_TRUE(r[0].changed) << r[0].message;
    struct stat after {};
    ::stat(a.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(tag(a, "EXIF:Artist"), "Ann");
    // Nothing is left behind in the private folder.
    for (const auto& e : fs::directory_iterator(private_dir()))
        EXPECT_EQ(e.path().filename().string().rfind("exiftool-write-", 0), std::string::npos);
    EXPECT_EQ(fs::status(private_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(EngineRead, read_metadata_and_raw_values_of_a_real_file) {
    Dir d;
    auto a = d.jpeg("a.jpg");
    Loop loop;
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
    EXPECT_EQ(nlohmann::ordered_json(*it)["input"], "singleChoice");

    EXPECT_EQ(raw_value(run, a.string(), "EXIF:Orientation").value(), "6");
    EXPECT_EQ(raw_value(run, a.string(), "EXIF:Artist").value(), "");

    ::chmod(a.c_str(), 0444);
    EXPECT_TRUE(read_metadata(run, a.string(), false)->read_only);
    auto missing = read_metadata(run, (d.path / "none.jpg").string(), false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "NO_METADATA");
}
