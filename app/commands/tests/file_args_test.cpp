// File arguments against the real ExifTool: names it would read otherwise, paths that look like
// options, and links planted where a new file is to go.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/batch.hpp"
#include "commands/binary.hpp"
#include "commands/browse.hpp"
#include "commands/clean.hpp"
#include "commands/engine_slot.hpp"
#include "commands/export.hpp"
#include "commands/read.hpp"
#include "commands/tags.hpp"
#include "commands/track.hpp"
#include "core/file_args.hpp"
#include "exif_core/text.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using fixtures::quote;

namespace {

// A function-local static, built at the first call and then shared by the helpers and tests in
// this process, so whatever state one test leaves in the engine is what the next one meets.
EngineSlot& engine() {
    static EngineSlot e(QUARLO_EXIFTOOL);
    return e;
}

struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-file-args-") {}
};

using fixtures::slurp;

// A missing output is a non-fatal failure and gives "". ASSERT_TRUE cannot be used here because it
// returns void, so the caller carries on with the empty string.
std::string stdout_of(const Args& args) {
    auto o = engine().run(args);
    EXPECT_TRUE(o.output.has_value()) << o.error;
    return o.output ? o.output->stdout_bytes : "";
}

// One tag's value, read by ExifTool under a name of the test's own choosing.
std::string tag(const fs::path& file, const std::string& name) {
    // The link has a plain name in a fresh folder, so a hostile name never enters the argument
    // list and the check does not lean on FileArgs, the code under test.
    fs::path plain = fs::path(fixtures::temp_dir("quarlo-file-args-read-")) / "f";
    fs::create_symlink(file, plain);
    // -s3 prints bare values and -a lets duplicates through, so a tag present twice gives two
    // lines and fails an equality check that expects one.
    std::string s = stdout_of({"-s3", "-a", "-" + name, plain.string()});
    // Removing the folder removes the link in it, not the photo it points to.
    fs::remove_all(plain.parent_path());
    // Drops just the one newline ExifTool puts after the value. A tag that is absent prints
    // nothing, so the result is then "".
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A JPEG whose Artist is `artist`, made under a plain name and then given its own.
fs::path photo(const fs::path& at, const std::string& artist,
               const std::string& colour = "#3366aa") {
    // Made beside `at`, so the rename stays within one file system and neither the shell nor
    // ExifTool gets the final name. The folder must exist already, and a file already at `at` is
    // replaced.
    fs::path plain = at.parent_path() / "making.jpg";
    fixtures::sh("convert -size 16x16 xc:" + quote(colour) + " " + quote(plain.string()));
    // Without -overwrite_original ExifTool would leave making.jpg_original behind in the test's
    // folder.
    stdout_of({"-overwrite_original", "-Artist=" + artist, plain.string()});
    fs::rename(plain, at);
    return at;
}

// A set, so two snapshots of a folder compare equal whatever order the system lists them in.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> out;
    // With an error code the iterator becomes the end iterator when the folder cannot be opened,
    // so a missing folder gives an empty set instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.insert(e.path().filename().string());
    return out;
}

// The error of a result, or "ok".
template <class R>
std::string error_of(const R& r) {
    // "ok" starts with none of the error codes the tests look for, so a call that succeeds where
    // it should be refused fails the check and shows up as "ok" in the message.
    return r ? std::string("ok") : std::string(r.error());
}

// `cancel` must stay declared before `ctx`: members are initialised in declaration order, and
// `ctx` is built from it.
struct Loop {
    std::atomic<bool> cancel{false};
    WriteContext ctx{engine().runner(), cancel, {}};
};

// Names ExifTool would read otherwise, alone and together, and names that only look strange.
const std::vector<std::string> kHostileNames = {
    "tab\there.jpg",      "line\nfeed.jpg",  "carriage\rreturn.jpg",
    " leading.jpg",       "trailing.jpg ",   "dollar$HOME.jpg",
    "at@name.jpg",        "50%fOFF.jpg",     "a$b\nc.jpg",
    "a\\$b\nc.jpg",       "tab\t@at.jpg",    " $lead.jpg",
    "trail @.jpg\t",      "-dash.jpg",       "-",
    "\xff\xfe bytes.jpg", "\xff$\t\xfe.jpg", "pct%d\t$.jpg",
    "quote\"\\\t.jpg",    "#hash.jpg",       "\xC2\xA0nbsp$.jpg",
    "crlf\r\n.jpg",       "end\n",           "@",
};

}  // namespace

// Photo i carries the Artist "artist-i", so a name that leads to a different file shows as a wrong
// number and not merely as an error.
TEST(FileArgs, hostile_names_reach_exiftool_as_the_files_they_name) {
    Dir d;
    // Taken before the first alias is made; the later snapshots must match it exactly.
    auto before = entries(private_dir());
    for (std::size_t i = 0; i < kHostileNames.size(); ++i)
        photo(d.path / kHostileNames[i], "artist-" + std::to_string(i));
    // Receives the Artist of each source in turn through -tagsFromFile. Its plain name keeps the
    // target from having any part in a failure.
    fs::path plain = photo(d.path / "target.jpg", "none");
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        const fs::path path = d.path / kHostileNames[i];
        SCOPED_TRACE(i);
        const std::string artist = "artist-" + std::to_string(i);
        {
            // The block ends the life of `files`, and with it the aliases, before the private
            // folder is compared. The names it handed out must not be used after that.
            FileArgs files;
            auto name = files.name(path.string());
            ASSERT_TRUE(name) << name.error();
            // Echoed back, a name sent as it is comes back byte for byte; an alias is a link to
            // the file in the private folder.
            std::string out = stdout_of({"-s3", "-Artist", name.value(), "-echo3", name.value()});
            // -echo3 prints after the processing is done, so the value comes first: for i = 0 that
            // is "artist-0", a newline, the name and a newline. Any additional line on stdout
            // breaks the match.
            EXPECT_EQ(out, artist + "\n" + name.value() + "\n");
            if (name.value() != path.string()) {
                // An alias sits two levels down, in a subfolder of the private folder, hence the
                // two parent steps.
                EXPECT_EQ(fs::path(name.value()).parent_path().parent_path(), private_dir());
                EXPECT_EQ(fs::read_symlink(name.value()), path);
            }

            // A -tagsFromFile source is also read for "%" codes.
            auto source = files.name(path.string(), FileArgs::Use::Source);
            ASSERT_TRUE(source) << source.error();
            auto copy = engine().run({"-overwrite_original", "-tagsFromFile", source.value(),
                                      "-Artist", plain.string()});
            ASSERT_TRUE(copy.output) << copy.error;
            // The target still holds the previous round's value until the copy works, so a copy
            // that silently does nothing leaves "artist-4" where "artist-5" is expected.
            EXPECT_EQ(tag(plain, "Artist"), artist);
        }
        // The aliases of a request are gone with it.
        EXPECT_EQ(entries(private_dir()), before);

        auto meta = read_metadata(engine().runner(), path.string(), false);
        ASSERT_TRUE(meta) << meta.error();
        // The caller must get back the path it passed in, even when ExifTool was given an alias
        // for it.
        EXPECT_EQ(meta.value().path, path.string());
        std::string file_name, artist_read;
        for (const auto& t : meta.value().tags) {
            if (t.name == "FileName") file_name = t.value;
            if (t.name == "Artist") artist_read = t.value;
        }
        EXPECT_EQ(artist_read, artist);
        auto folder = raw_value(engine().runner(), path.string(), "System:Directory");
        ASSERT_TRUE(folder) << folder.error();
        // Read through an alias, the folder reported must still be the photo's own and not the one
        // the link lies in.
        EXPECT_EQ(folder.value(), d.path.string());
        // ExifTool shows bytes that are not UTF-8 in its own way.
        if (exif_core::text::utf8_lossy(path.string()) == path.string()) {
            // Runs just for names that are valid UTF-8. The two names with \xff and \xfe bytes are
            // skipped, while \xC2\xA0 is a valid sequence and is compared.
            EXPECT_EQ(file_name, path.filename().string());
        }
    }
    // The comparison inside the loop comes before read_metadata and raw_value, so this last one is
    // needed to cover what they made in the final round.
    EXPECT_EQ(entries(private_dir()), before);
}

// The sibling's name is the first name with a backslash before the "$". If an escaped form were
// taken literally somewhere, the sibling would be the file read or changed, so both exist in each
// round.
TEST(FileArgs, a_write_changes_the_named_file_and_not_its_escaped_sibling) {
    enum class Way { InPlace, ExifToolBackup, BackupFolder, OutputFolder };
    for (Way way : {Way::InPlace, Way::ExifToolBackup, Way::BackupFolder, Way::OutputFolder}) {
        SCOPED_TRACE(static_cast<int>(way));
        Dir d;
        fs::path first = photo(d.path / "a$b\nc.jpg", "old");
        fs::path sibling = photo(d.path / "a\\$b\nc.jpg", "sibling");
        const std::string first_before = slurp(first);
        const std::string sibling_before = slurp(sibling);
        struct stat st {};
        ASSERT_EQ(::stat(first.c_str(), &st), 0);
        exif_core::WriteOptions opts;
        // keep_backup alone puts the copy beside the photo under the "_original" suffix; together
        // with backup_dir the copy goes to that folder under the photo's own name. InPlace sets
        // neither.
        if (way == Way::ExifToolBackup) opts.keep_backup = true;
        if (way == Way::BackupFolder) {
            opts.keep_backup = true;
            opts.backup_dir = (d.path / "backups").string();
        }
        if (way == Way::OutputFolder) opts.output_dir = (d.path / "out").string();
        Loop loop;
        auto r = write_tag(loop.ctx, {first.string()}, "EXIF:Artist", "new", false, false, opts);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].ok) << r[0].message;
        EXPECT_TRUE(r[0].changed);
        EXPECT_EQ(slurp(sibling), sibling_before);
        // A backup beside the sibling would show that the sibling had been picked for writing,
        // even if its bytes came out the same.
        EXPECT_FALSE(fs::exists(d.path / "a\\$b\nc.jpg_original"));
        if (way == Way::OutputFolder) {
            EXPECT_EQ(slurp(first), first_before);
            ASSERT_TRUE(r[0].output);
            EXPECT_EQ(*r[0].output, (d.path / "out" / "a$b\nc.jpg").string());
            EXPECT_EQ(tag(*r[0].output, "Artist"), "new");
            // The source stays as it was when the result goes to another folder, so the checks
            // below, which expect a changed source, do not apply.
            continue;
        }
        EXPECT_EQ(tag(first, "Artist"), "new");
        // symlink_status looks at the entry itself. A write made through an alias must leave a
        // real file here and not put a link in its place.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(first)));
        if (way == Way::ExifToolBackup) {
            EXPECT_EQ(slurp(d.path / "a$b\nc.jpg_original"), first_before);
            // A later write keeps the first state, as ExifTool's own copy does.
            write_tag(loop.ctx, {first.string()}, "EXIF:Artist", "newer", false, false, opts);
            // After the second write the backup must still hold the state with Artist "old". A
            // backup refreshed on each write would hold "new" by now.
            EXPECT_EQ(slurp(d.path / "a$b\nc.jpg_original"), first_before);
            EXPECT_EQ(tag(first, "Artist"), "newer");
        } else {
            // Covers InPlace and BackupFolder: neither may leave an "_original" copy beside the
            // photo.
            EXPECT_FALSE(fs::exists(d.path / "a$b\nc.jpg_original"));
        }
        if (way == Way::BackupFolder) {
            EXPECT_EQ(slurp(d.path / "backups" / "a$b\nc.jpg"), first_before);
        }
    }
}

// Each operand of a batch, namely the target, the tag source, the image and the track, has a name
// with special characters. Source and image also have a decoy with different content, so picking
// the wrong file changes the outcome.
TEST(FileArgs, batch_sources_images_and_tracks_with_hostile_names_are_the_ones_used) {
    Dir d;
    fs::path target = photo(d.path / "target\t$1.jpg", "target");
    fs::path source = photo(d.path / "source $\t@.jpg", "from-source");
    fs::path thumb = photo(d.path / "thumb\n$x.jpg", "thumb", "#ff0000");
    // A decoy where the escaped form of each name points.
    photo(d.path / "source \\$\t\\@.jpg", "decoy");
    // Green against the red of the real thumbnail, so the bytes of the two files differ and the
    // comparison below can tell them apart.
    photo(d.path / "thumb\n\\$x.jpg", "decoy", "#00ff00");
    Loop loop;

    auto copied = run_batch(loop.ctx, op::CopyFrom{source.string(), {CopySet::Rights}},
                            {target.string()}, {});
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied[0].changed) << copied[0].message;
    // The target began as "target" and the decoy holds "decoy", so this value can only have come
    // from the named source.
    EXPECT_EQ(tag(target, "Artist"), "from-source");

    auto replaced = run_batch(loop.ctx, op::ReplaceBinary{"ThumbnailImage", thumb.string()},
                              {target.string()}, {});
    EXPECT_TRUE(replaced[0].changed) << replaced[0].message;
    fs::path link = d.path / "plain-link.jpg";
    // stdout_of passes its arguments on unchanged, so the target, whose name has a tab and a "$",
    // is read here through a plain link.
    fs::create_symlink(target, link);
    // -b writes the raw image with no newline after it, which allows a byte-for-byte comparison
    // with the file that was put in.
    EXPECT_EQ(stdout_of({"-b", "-ThumbnailImage", link.string()}), slurp(thumb));

    // Geotagging matches by time, so the photo first needs a date that falls inside the track
    // recorded below.
    run_batch(loop.ctx, op::SetDate{"2024:05:01 10:00:00", std::nullopt, exif_core::DateScope::All},
              {target.string()}, {});
    fs::path track = d.path / "track\t$@.gpx";
    std::ofstream(track) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.1" lon="11.5"><time>2024-05-01T09:59:00Z</time></trkpt>
<trkpt lat="48.2" lon="11.6"><time>2024-05-01T10:01:00Z</time></trkpt>
</trkseg></trk></gpx>)";
    auto tagged =
        run_batch(loop.ctx, op::Geotag{{track.string(), "+00:00", 0, 5}}, {target.string()}, {});
    EXPECT_TRUE(tagged[0].changed) << tagged[0].message;
    // The photo's time, 10:00:00 at offset +00:00, is midway between the track points at 09:59 and
    // 10:01, so the latitude is (48.1 + 48.2) / 2 = 48.15. The "#" asks for the plain number
    // instead of degrees and minutes.
    EXPECT_EQ(tag(target, "GPS:GPSLatitude#"), "48.15");
}

// Two things are checked for each bad path: the error code, and that no request was made at all.
// The code alone would not show that the refusal came before ExifTool was asked.
TEST(FileArgs, relative_and_option_like_paths_are_refused_before_exiftool_sees_them) {
    Dir d;
    fs::path good = photo(d.path / "good.jpg", "x");
    std::ofstream(d.path / "t.gpx") << "<gpx></gpx>";
    Args sent;
    std::size_t requests = 0;
    // Passes requests on to the real engine while counting them. `sent` keeps the latest arguments
    // so that a failed count can print what got through.
    EngineRun run = [&](const Args& a) {
        ++requests;
        sent = a;
        return engine().run(a);
    };
    std::atomic<bool> cancel{false};
    WriteContext ctx{run, cancel, {}};
    // Gives "" both for an empty list and for a first file that succeeded, and either one fails
    // the NOT_ABSOLUTE check.
    auto first_error = [](const std::vector<FileResult>& r) {
        return r.empty() || r[0].ok ? std::string() : r[0].message;
    };
    // A lone "-" means standard input to ExifTool, and "-if" and "-w" are options of its own.
    // "./good.jpg" names no file in `d`, since it depends on the current folder; being relative is
    // enough to be refused.
    for (const std::string bad : {"-", "-if", "relative.jpg", "", "./good.jpg", "-w"}) {
        SCOPED_TRACE(bad);
        requests = 0;
        const std::string out = (d.path / "out.txt").string();
        // The calls all run while this list is being built, before any check. fill_info gets the
        // good path ahead of the bad one, so one bad path must refuse the whole call; in the last
        // three the target is good and only the operand is bad.
        std::vector<std::pair<const char*, std::string>> errors = {
            {"read_metadata", error_of(read_metadata(run, bad, false))},
            {"raw_value", error_of(raw_value(run, bad, "Artist"))},
            {"fill_info", error_of(fill_info_with(run, {good.string(), bad}))},
            {"export json", error_of(export_metadata(run, {bad}, ExportFormat::JsonFile, out))},
            {"export xmp",
             error_of(export_metadata(run, {bad}, ExportFormat::XmpSidecars, d.path.string()))},
            {"extract_binary", error_of(extract_binary(run, bad, "ThumbnailImage", out))},
            {"track_preview",
             error_of(track_preview(run, {{bad}, (d.path / "t.gpx").string(), 0, 0, 5}))},
            {"write_tag", first_error(write_tag(ctx, {bad}, "Artist", "y", false, false, {}))},
            {"delete_tags", first_error(delete_tags(ctx, {bad}, {"Artist"}, {}))},
            {"copyFrom source",
             first_error(run_batch(ctx, op::CopyFrom{bad, {}}, {good.string()}, {}))},
            {"replaceBinary image",
             first_error(
                 run_batch(ctx, op::ReplaceBinary{"ThumbnailImage", bad}, {good.string()}, {}))},
            {"geotag track",
             first_error(run_batch(ctx, op::Geotag{{bad, "", 0, 5}}, {good.string()}, {}))},
        };
        for (const auto& [what, error] : errors)
            EXPECT_TRUE(error.starts_with("NOT_ABSOLUTE")) << what << ": " << error;
        EXPECT_EQ(requests, 0u) << testing::PrintToString(sent);
        // Kept out of the list because its refusal has a different shape: the call as a whole
        // succeeds and the error sits in the entry for the file.
        auto clean = clean_copies(ctx, {}, {bad}, CleanMode::Location, d.path.string());
        ASSERT_TRUE(clean) << clean.error();
        EXPECT_TRUE(first_error(clean.value()).starts_with("NOT_ABSOLUTE"));
        EXPECT_EQ(requests, 0u) << testing::PrintToString(sent);
    }
    // The engine still answers: nothing was left waiting on its command stream.
    EXPECT_EQ(tag(good, "Artist"), "x");
    // `out` was the destination given to both the JSON export and extract_binary, and neither may
    // have created it.
    EXPECT_FALSE(fs::exists(d.path / "out.txt"));
}

// The link appears only once a command has started sending requests, so a check for a free name
// made earlier cannot notice it. The command must still succeed, under another name.
TEST(FileArgs, a_link_planted_at_an_output_name_is_never_written_through) {
    enum class Output { WriteCopy, CleanCopy, Sidecar };
    for (Output kind : {Output::WriteCopy, Output::CleanCopy, Output::Sidecar}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Dir d;
        fs::path a = photo(d.path / "a.jpg", "ann");
        fs::path out = d.path / "out";
        fs::create_directory(out);
        // The folder is created but the file is not. Writing through the link would therefore
        // succeed and create the victim, which makes the mistake visible.
        fs::path victim = d.path / "elsewhere" / "victim.jpg";
        fs::create_directory(victim.parent_path());
        fs::path planted = out / (kind == Output::Sidecar ? "a.xmp" : "a.jpg");
        // Another process plants a link at the chosen name while ExifTool writes the file.
        EngineRun run = [&](const Args& args) {
            // symlink_status sees the dangling link itself. A plain exists() would follow it,
            // answer false, and make create_symlink throw on the second request.
            if (!fs::exists(fs::symlink_status(planted))) fs::create_symlink(victim, planted);
            return engine().run(args);
        };
        std::atomic<bool> cancel{false};
        WriteContext ctx{run, cancel, {}};
        std::vector<FileResult> r;
        if (kind == Output::WriteCopy) {
            exif_core::WriteOptions opts;
            opts.output_dir = out.string();
            r = write_tag(ctx, {a.string()}, "EXIF:Artist", "bob", false, false, opts);
        } else if (kind == Output::CleanCopy) {
            r = clean_copies(ctx, {}, {a.string()}, CleanMode::Personal, out.string()).value();
        } else {
            r = export_metadata(run, {a.string()}, ExportFormat::XmpSidecars, out.string()).value();
        }
        ASSERT_EQ(r.size(), 1u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
        // The planted link must also survive unchanged: replacing it would be as wrong as
        // following it.
        EXPECT_EQ(fs::read_symlink(planted), victim);
        ASSERT_TRUE(r[0].ok) << r[0].message;
        ASSERT_TRUE(r[0].output);
        EXPECT_NE(*r[0].output, planted.string());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*r[0].output)));
        std::string artist = tag(*r[0].output, "Artist");
        // The copy holds the newly written "bob", the sidecar carries over the source's "ann", and
        // the Personal clean has removed the tag, which reads back as "".
        EXPECT_EQ(artist, kind == Output::WriteCopy ? "bob" : kind == Output::Sidecar ? "ann" : "");
    }
}

// Takes away the place where private folders are made and checks that each command gives up with
// NO_PRIVATE_FOLDER instead of falling back to the output folder, the photo's folder or the
// current one.
TEST(FileArgs, without_a_private_folder_nothing_is_written_anywhere_else) {
    Dir d, cwd;
    fs::path plain = photo(d.path / "a.jpg", "ann");
    fs::path hostile = photo(d.path / "a$b\tc.jpg", "ann");
    const std::string plain_before = slurp(plain), hostile_before = slurp(hostile);
    fs::path out = d.path / "out";
    // ExifTool keeps the folder it was started in; relative names would land in either.
    fs::path old_cwd = fs::current_path();
    // This folder is not the test's own and may hold files already, so it is compared with a
    // snapshot; `cwd` is new and must simply stay empty.
    const auto old_cwd_before = entries(old_cwd);
    fs::current_path(cwd.path);
    const char* old_tmp = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned. Afterwards `old_tmp`
    // only tells whether the variable was set at all.
    std::string saved = old_tmp ? old_tmp : "";
    // No folder can be made under /proc.
    ::setenv("TMPDIR", "/proc", 1);
    // Has to come after TMPDIR is changed: with the existing folder gone, the next private_dir()
    // must try to make one under /proc, and fails.
    remove_private_dir();
    EXPECT_TRUE(private_dir().empty());

    Loop loop;
    exif_core::WriteOptions to_out;
    to_out.output_dir = out.string();
    // Errors are collected here and checked only after TMPDIR and the current folder are back, so
    // the checks run in the normal environment.
    std::vector<std::pair<const char*, std::string>> errors = {
        {"output copy",
         write_tag(loop.ctx, {plain.string()}, "Artist", "bob", false, false, to_out)[0].message},
        {"in place through an alias",
         write_tag(loop.ctx, {hostile.string()}, "Artist", "bob", false, false, {})[0].message},
        {"clean copy",
         clean_copies(loop.ctx, {}, {plain.string()}, CleanMode::Personal, out.string())
             .value()[0]
             .message},
        {"sidecar", error_of(export_metadata(engine().runner(), {plain.string()},
                                             ExportFormat::XmpSidecars, out.string()))},
        {"read", error_of(read_metadata(engine().runner(), hostile.string(), false))},
    };

    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Leaves `cwd` before that folder is deleted at the end of the test.
    fs::current_path(old_cwd);
    for (const auto& [what, error] : errors)
        EXPECT_TRUE(error.starts_with("NO_PRIVATE_FOLDER")) << what << ": " << error;
    EXPECT_EQ(entries(cwd.path), std::set<std::string>{});
    EXPECT_EQ(entries(old_cwd), old_cwd_before);
    // An empty set here covers both outcomes: `out` was never created, or it was created and left
    // empty.
    EXPECT_EQ(entries(out), std::set<std::string>{});
    EXPECT_EQ(slurp(plain), plain_before);
    EXPECT_EQ(slurp(hostile), hostile_before);
    // A failed attempt must not be remembered. With TMPDIR restored, the private folder can be
    // made again, and later tests in the process depend on that.
    EXPECT_FALSE(private_dir().empty());
}

TEST(FileArgs, exported_reports_name_the_file_and_not_its_alias) {
    Dir d;
    // The comma and the quotes are there for the CSV and JSON escaping, the "$" and the tab to
    // make the name a hostile one.
    fs::path photo_path = photo(d.path / "a$b\tc, \"d\".jpg", "ann");
    fs::create_directory(d.path / "sub");
    // Lies in another folder, so a report that gave the first file's folder to both photos would
    // fail.
    fs::path second = photo(d.path / "sub" / "e@f\n.jpg", "bob");
    struct Case {
        ExportFormat format;
        // JSON writes the tab as \t and each quote as \". CSV keeps the tab, doubles the quotes
        // and holds the full path. Text shows the raw name from ": " to the end of the line.
        std::string own_name;  // the file's name as the format writes it
    } cases[] = {
        {ExportFormat::JsonFile, "\"a$b\\tc, \\\"d\\\".jpg\""},
        {ExportFormat::CsvFile, "\"" + d.path.string() + "/a$b\tc, \"\"d\"\".jpg\""},
        {ExportFormat::TextFile, ": " + photo_path.filename().string() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        // The same name serves all three formats, so the second and third exports go onto a report
        // that already exists.
        fs::path dest = d.path / "report";
        auto r = export_metadata(engine().runner(), {photo_path.string(), second.string()},
                                 c.format, dest.string());
        ASSERT_TRUE(r) << r.error();
        std::string report = slurp(dest);
        EXPECT_NE(report.find(c.own_name), std::string::npos) << report;
        EXPECT_EQ(report.find(private_dir().string()), std::string::npos) << report;
        // Searched for separately from the folder's path, because a field with only a file name
        // would show an alias without its folder.
        EXPECT_EQ(report.find("arg-"), std::string::npos) << report;
        if (c.format == ExportFormat::JsonFile) {
            auto j = nlohmann::json::parse(report);
            EXPECT_EQ(j[0]["SourceFile"], photo_path.string());
            EXPECT_EQ(j[0]["System:FileName"], photo_path.filename().string());
            EXPECT_EQ(j[0]["System:Directory"], d.path.string());
            EXPECT_EQ(j[1]["SourceFile"], second.string());
            EXPECT_EQ(j[1]["System:FileName"], second.filename().string());
            EXPECT_EQ(j[1]["System:Directory"], (d.path / "sub").string());
        }
    }
}
