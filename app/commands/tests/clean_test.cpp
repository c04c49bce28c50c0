// Clean copies: the native cleaner for JPEG, PNG and WebP in the "all" mode, the real ExifTool for
// everything else, on tagged images made by the real encoders. Every test checks that the sources
// are left byte for byte as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/clean.hpp"
#include "commands/engine_slot.hpp"

using namespace quarlo::commands;
namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::quote;
using StrList = std::vector<std::string>;

namespace {

// The engine is built on first call and then shared by the tests that run the real ExifTool; tests
// that pass a fake runner never reach it.
EngineSlot& engine() {
    static EngineSlot e(QUARLO_EXIFTOOL);
    return e;
}

// Everything one call did besides its answer.
struct Recorder {
    // An atomic cannot be copied, so contexts work on this very flag: a test can set it after
    // context() has returned and the running call sees it.
    std::atomic<bool> cancel{false};
    std::vector<Progress> events;
    std::vector<fs::path> allowed;
    std::vector<StrList> requests;

    // The lambdas hold `this`, so the Recorder must stay in place and outlive the context. `run`
    // is captured by value, so a caller may pass a temporary lambda. Arguments are stored before
    // `run` is called, so a request that fails is recorded too.
    WriteContext context(EngineRun run) {
        EngineRun recording = [this, run](const StrList& args) {
            requests.push_back(args);
            return run(args);
        };
        return WriteContext{recording, cancel, [this](const Progress& p) { events.push_back(p); }};
    }
    // Paths are kept in the order they are reported, duplicates included, so a test can compare
    // the whole list with the copies it expects.
    AllowSink allow() {
        return [this](const fs::path& p) { allowed.push_back(p); };
    }
};

// Gives no output and an error code. Tests look for this same code as the message of each file
// that had to go to ExifTool.
RunOutcome no_exiftool(const StrList&) {
    return {std::nullopt, "EXIFTOOL_NOT_FOUND", false};
}

// Stands in for ExifTool where only the arguments matter: writes a small file at the -o target.
RunOutcome fake_writer(const StrList& args) {
    // The argument after "-o" is the target. Without one nothing is written, yet success is still
    // reported. The three bytes are no image, so tests using this writer compare names, arguments
    // and events, not pixels.
    auto o = std::find(args.begin(), args.end(), "-o");
    if (o != args.end() && o + 1 != args.end()) fixtures::write_file(*(o + 1), Bytes{1, 2, 3});
    return {exif_core::Output{"    1 image files created\n", ""}, "", true};
}

// The decoded pixels, as ImageMagick gives them without applying any orientation.
std::string pixels(const fs::path& p) {
    // Raw RGBA at 8 bits gives four bytes per pixel and no header, so two equal strings mean equal
    // samples. Errors are discarded, so a file that cannot be decoded gives an empty string.
    return fixtures::capture("convert " + quote(p.string()) + " -depth 8 rgba:- 2>/dev/null");
}

// Searches the raw bytes, whatever structure they belong to. Needles should be ASCII: unsigned
// bytes are compared with char, which may be signed, and a value above 127 could then fail to
// match.
bool contains(const Bytes& hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Groups whose presence means private metadata survived.
bool private_key(const std::string& key) {
    // The names match anywhere in the key, so "XMP" covers "XMP-dc:Title" and "Comment" covers a
    // comment in whichever group it is listed.
    for (const char* g : {"GPS:", "XMP", "IPTC", "IFD1:", "ExifIFD:", "Photoshop:", "Comment"})
        if (key.find(g) != std::string::npos) return true;
    // In IFD0 only the orientation may stay, because viewers need it to turn the picture. The rest
    // counts as private: "IFD0:XResolution" fails just as "IFD0:Make" does.
    return key.starts_with("IFD0:") && key != "IFD0:Orientation";
}

// Lists one level, subfolders included by name. Directory order is unspecified, so a set is
// returned to make comparisons stable.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A copy of a tagged fixture under a new name in `dir`.
fs::path place(const fs::path& dir, const std::string& ext, const std::string& name) {
    // An extension without a fixture throws from at(), and copy_file throws when the target
    // exists, so a name can be placed only once per folder.
    fs::path to = dir / name;
    fs::copy_file(fixtures::tagged().files.at(ext), to);
    return to;
}

}  // namespace

// The runner fails each request, so a file wrongly handed to ExifTool would show up twice: as a
// failed result and as a recorded request.
TEST(CleanCopies, all_mode_strips_jpeg_png_webp_natively_and_keeps_pixels_and_orientation) {
    fixtures::TempDir src, out;
    Recorder rec;
    auto ctx = rec.context(no_exiftool);
    StrList paths;
    std::vector<Bytes> before;
    for (std::string ext : {"jpg", "png", "webp"}) {
        // The name mixes a non-ASCII letter, a space and a percent sign, so a copy that appears
        // under exactly this name shows that none of them was altered or expanded.
        paths.push_back(place(src.path, ext, "fête 100%." + ext).string());
        before.push_back(fixtures::read_file(paths.back()));
    }
    auto r = clean_copies(ctx, rec.allow(), paths, CleanMode::All, out.path.string());
    ASSERT_TRUE(r) << r.error();
    // One result per source, in the order given. This stops the test on a mismatch because the
    // loop below indexes both lists together.
    ASSERT_EQ(r.value().size(), paths.size());
    EXPECT_TRUE(rec.requests.empty()) << "ExifTool was used";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const FileResult& res = r.value()[i];
        SCOPED_TRACE(paths[i]);
        fs::path copy = out.path / fs::path(paths[i]).filename();
        EXPECT_EQ(res, (FileResult{paths[i], true, true, copy.string(), ""}));
        EXPECT_EQ(fixtures::read_file(paths[i]), before[i]);
        EXPECT_EQ(pixels(copy), pixels(paths[i]));
        // Two failed decodes would both be empty and compare equal, so the comparison above needs
        // this check as well.
        EXPECT_FALSE(pixels(copy).empty());
        auto meta = fixtures::exiftool_json(copy);
        // The fixtures carry orientation 6. A missing tag reads as the default 0 and fails, so
        // this proves the tag was kept, not merely left unharmed where present.
        EXPECT_EQ(meta.value("IFD0:Orientation", 0), 6);
        for (const auto& [key, value] : meta.items())
            EXPECT_FALSE(private_key(key)) << key << " = " << value.dump();
        // ExifTool lists only what it can parse. Searching the file itself also finds leftover
        // text in blocks that no tag points to any more.
        Bytes bytes = fixtures::read_file(copy);
        for (const char* text : {"TestCam", "Model X", "Title", "2023:07:14"})
            EXPECT_FALSE(contains(bytes, text)) << text;
    }
    // The sink must be told of each finished copy once, in result order, and of nothing else, such
    // as a source or a temporary file.
    std::vector<fs::path> copies;
    for (const auto& res : r.value())
        copies.emplace_back(*res.output);
    EXPECT_EQ(rec.allowed, copies);
}

// The PNG named .JPG must be cleaned natively and stay a PNG, while the text file named .jpg must
// go to ExifTool. Trusting the extension would get both wrong.
TEST(CleanCopies, format_is_told_by_content_and_shared_names_get_numbers) {
    fixtures::TempDir src, out;
    fs::create_directories(src.path / "a");
    fs::create_directories(src.path / "b");
    fs::path png_named_jpg = place(src.path / "a", "png", "shot.JPG");
    fs::path second = place(src.path / "b", "jpg", "shot.JPG");
    fs::path not_image = src.path / "notes.jpg";
    fixtures::write_file(not_image, Bytes{'h', 'e', 'l', 'l', 'o'});

    Recorder rec;
    auto ctx = rec.context(fake_writer);
    auto r = clean_copies(ctx, rec.allow(),
                          {png_named_jpg.string(), second.string(), not_image.string()},
                          CleanMode::All, out.path.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().size(), 3u);
    // Both sources are called shot.JPG. The first keeps the name and the second gets its number
    // before the extension, with the case of the extension unchanged.
    EXPECT_EQ(r.value()[0].output, (out.path / "shot.JPG").string());
    EXPECT_EQ(r.value()[1].output, (out.path / "shot-1.JPG").string());
    Bytes first = fixtures::read_file(out.path / "shot.JPG");
    ASSERT_GE(first.size(), 8u);
    EXPECT_EQ(exif_core::strip::detect(first), exif_core::strip::Format::Png);
    EXPECT_EQ(exif_core::strip::detect(fixtures::read_file(out.path / "shot-1.JPG")),
              exif_core::strip::Format::Jpeg);
    // Only notes.jpg has no native format, so three inputs lead to a single request.
    ASSERT_EQ(rec.requests.size(), 1u);
    StrList expected = clean_args(CleanMode::All, not_image.string());
    // A request is the edit arguments followed by three more. With n edits, index n holds "-o", n
    // + 1 the staged path and n + 2 the source.
    ASSERT_EQ(rec.requests[0].size(), expected.size() + 3);
    EXPECT_EQ(fs::path(rec.requests[0][expected.size() + 1]).parent_path(), private_dir());
    // The staged name cannot be known beforehand. Its folder has been checked above, so the name
    // is taken from the request itself to compare the rest exactly.
    expected.insert(expected.end(),
                    {"-o", rec.requests[0][expected.size() + 1], not_image.string()});
    EXPECT_EQ(rec.requests[0], expected);
    EXPECT_EQ(expected.front(), "-all=");
    // The request named a path in the private folder, yet the result must name the final place in
    // the output folder.
    EXPECT_EQ(r.value()[2].output, (out.path / "notes.jpg").string());
}

// Which files go to ExifTool and how its copy reaches the output folder; what each mode removes
// is checked on real files below.
TEST(CleanCopies, exiftool_copies_are_staged_privately_by_mode_and_file) {
    struct Case {
        CleanMode mode;
        std::string fixture;  // a tagged fixture's extension, or "" for a file of text
        std::string name;
        bool whole_pdf;  // a PDF is cleaned whole: its one edit is "-all:all="
    } cases[] = {
        {CleanMode::Location, "jpg", "a.jpg", false}, {CleanMode::Personal, "jpg", "a.jpg", false},
        {CleanMode::All, "", "doc.pdf", true},        {CleanMode::All, "", "DOC.PDF", true},
        {CleanMode::All, "tif", "a.tif", false},      {CleanMode::All, "heic", "a.heic", false},
    };
    // The JPEG cases show that the native cleaner serves the "all" mode only. The two PDF cases
    // must give the same edit, so the case of the extension makes no difference.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir src, out;
        fs::path file = src.path / c.name;
        if (c.fixture.empty())
            fixtures::write_file(file, Bytes{'%', 'P', 'D', 'F'});
        else
            place(src.path, c.fixture, c.name);
        Recorder rec;
        auto ctx = rec.context(fake_writer);
        auto r = clean_copies(ctx, rec.allow(), {file.string()}, c.mode, out.path.string());
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(rec.requests.size(), 1u);
        const StrList& request = rec.requests[0];
        // At least one edit plus the three closing arguments. The slices below count back from the
        // end and would leave the list if it were shorter.
        ASSERT_GE(request.size(), 4u);
        // The copy is written under a private name and moved to its place afterwards.
        const std::string staged = request[request.size() - 2];
        EXPECT_EQ(fs::path(staged).parent_path(), private_dir());
        EXPECT_EQ(StrList(request.end() - 3, request.end()),
                  (StrList{"-o", staged, file.string()}));
        const StrList edit(request.begin(), request.end() - 3);
        if (c.whole_pdf) {
            EXPECT_EQ(edit, StrList{"-all:all="});
        }
        // The check above makes "-all:all=" the sole edit of a PDF; this one also forbids it for
        // the other files, where the count must be 0.
        EXPECT_EQ(std::count(edit.begin(), edit.end(), "-all:all="), c.whole_pdf ? 1 : 0);
        EXPECT_EQ(r.value()[0],
                  (FileResult{file.string(), true, true, (out.path / c.name).string(), ""}));
    }
}

TEST(CleanCopies, exiftool_modes_remove_their_tags_from_a_new_file_only) {
    fixtures::TempDir src, out;
    // `gone` and `kept` are ExifTool keys with their group. Both are needed: a copy stripped of
    // everything would satisfy `gone` alone, and an untouched one `kept` alone.
    struct Case {
        CleanMode mode;
        std::string ext;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    } cases[] = {
        {CleanMode::Location, "jpg", {"GPS:GPSLatitude"}, {"IFD0:Make", "XMP-dc:Title"}},
        {CleanMode::Personal,
         "jpg",
         {"GPS:GPSLatitude", "IFD0:Make", "IFD0:Model"},
         {"XMP-dc:Title", "ExifIFD:DateTimeOriginal"}},
        {CleanMode::All,
         "tif",
         {"GPS:GPSLatitude", "XMP-dc:Title", "IFD1:ThumbnailImage", "IFD0:Make", "IFD0:Model"},
         {"IFD0:Orientation"}},
        {CleanMode::All,
         "heic",
         {"GPS:GPSLatitude", "IFD0:Make", "XMP-dc:Title"},
         {"IFD0:Orientation"}},
    };
    std::set<std::string> written;
    for (const auto& c : cases) {
        // The cases share both folders, so mode and extension go into the name; otherwise the two
        // JPEG cases would collide. "%f" is a code ExifTool expands in an output name, so an
        // unescaped path would end up under another name.
        fs::path file =
            place(src.path, c.ext, "50%fOFF naïve " + std::to_string(int(c.mode)) + "." + c.ext);
        written.insert(file.filename().string());
        SCOPED_TRACE(file.filename().string());
        Bytes before = fixtures::read_file(file);
        Recorder rec;
        // A fresh Recorder for each case, so that `allowed` below holds this case's copy alone.
        auto ctx = rec.context(engine().runner());
        auto r = clean_copies(ctx, rec.allow(), {file.string()}, c.mode, out.path.string());
        ASSERT_TRUE(r) << r.error();
        const FileResult& res = r.value().at(0);
        fs::path copy = out.path / file.filename();
        EXPECT_TRUE(res.ok) << res.message;
        EXPECT_TRUE(res.changed);
        EXPECT_EQ(res.output, copy.string());
        EXPECT_EQ(rec.allowed, std::vector<fs::path>{copy});
        EXPECT_EQ(fixtures::read_file(file), before);
        auto meta = fixtures::exiftool_json(copy);
        for (const auto& key : c.gone)
            EXPECT_FALSE(meta.contains(key)) << key;
        for (const auto& key : c.kept)
            EXPECT_TRUE(meta.contains(key)) << key;
        EXPECT_EQ(pixels(copy), pixels(file));
    }
    // Nothing of ExifTool's "%" expansion or temporary names is left beside the copies.
    EXPECT_EQ(names_in(out.path), written);
}

TEST(CleanCopies, without_exiftool_only_the_native_formats_are_cleaned) {
    fixtures::TempDir src, out;
    fs::path jpg = place(src.path, "jpg", "a.jpg");
    fs::path tif = place(src.path, "tif", "a.tif");
    // The three modes share one output folder. The JPEG succeeds only in the "all" mode, so the
    // final listing must be exactly a.jpg; anything left by the failing modes would appear there.
    for (CleanMode mode : {CleanMode::Location, CleanMode::Personal, CleanMode::All}) {
        Recorder rec;
        auto ctx = rec.context(no_exiftool);
        auto r =
            clean_copies(ctx, rec.allow(), {jpg.string(), tif.string()}, mode, out.path.string());
        ASSERT_TRUE(r) << r.error();
        const auto& res = r.value();
        // The TIFF fails in each mode with the runner's own code, and the call as a whole still
        // succeeds: errors belong to the file, not to the batch.
        EXPECT_EQ(res[1], FileResult::failed(tif.string(), "EXIFTOOL_NOT_FOUND"));
        if (mode == CleanMode::All)
            EXPECT_TRUE(res[0].ok && res[0].output) << res[0].message;
        else
            EXPECT_EQ(res[0], FileResult::failed(jpg.string(), "EXIFTOOL_NOT_FOUND"));
    }
    EXPECT_EQ(names_in(out.path), std::set<std::string>{"a.jpg"});
}

TEST(CleanCopies, broken_native_files_fail_without_leaving_a_copy) {
    fixtures::TempDir src, out;
    Bytes jpeg = fixtures::read_file(fixtures::tagged().files.at("jpg"));
    Bytes png = fixtures::read_file(fixtures::tagged().files.at("png"));
    // Each start is intact, so the format is still recognised. The JPEG loses its two-byte end
    // marker. The PNG loses its 12-byte IEND chunk: 4 length, 4 type, 4 checksum and no data. The
    // WebP chunk claims 99 bytes but only 2 follow.
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"cut.jpg", Bytes(jpeg.begin(), jpeg.end() - 2), "JPEG without end marker"},
        {"cut.png", Bytes(png.begin(), png.end() - 12), "PNG without IEND"},
        {"cut.webp", Bytes{'R', 'I', 'F', 'F', 40,  0,  0, 0, 'W', 'E', 'B',
                           'P', 'V', 'P', '8', ' ', 99, 0, 0, 0,   1,   2},
         "broken WebP chunk"},
    };
    StrList paths;
    for (const auto& c : cases) {
        paths.push_back((src.path / c.name).string());
        fixtures::write_file(paths.back(), c.bytes);
    }
    Recorder rec;
    // This runner would succeed, so falling back to ExifTool after a native failure would show as
    // a good result and a recorded request.
    auto ctx = rec.context(fake_writer);
    auto r = clean_copies(ctx, rec.allow(), paths, CleanMode::All, out.path.string());
    ASSERT_TRUE(r) << r.error();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(r.value()[i], FileResult::failed(paths[i], cases[i].message));
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_TRUE(rec.allowed.empty());
    EXPECT_TRUE(fs::is_empty(out.path));
}

TEST(CleanCopies, cancel_during_the_first_file_cancels_the_rest_with_every_event) {
    fixtures::TempDir src, out;
    StrList paths;
    for (const char* n : {"one.jpg", "two.jpg", "three.jpg"})
        paths.push_back(place(src.path, "jpg", n).string());
    Recorder rec;
    // The flag is raised while the first file is being written. That needs a mode in which a JPEG
    // goes through the runner, hence Location below: in the "all" mode this lambda would never
    // run.
    auto ctx = rec.context([&rec](const StrList& args) {
        rec.cancel.store(true);
        return fake_writer(args);
    });
    rec.cancel.store(true);  // a cancel from before the call is forgotten
    auto r = clean_copies(ctx, rec.allow(), paths, CleanMode::Location, out.path.string());
    ASSERT_TRUE(r) << r.error();
    // The file already under way is finished and kept; the flag takes effect from the next file
    // on.
    EXPECT_TRUE(r.value()[0].ok);
    EXPECT_EQ(r.value()[1], FileResult::failed(paths[1], "CANCELLED"));
    EXPECT_EQ(r.value()[2], FileResult::failed(paths[2], "CANCELLED"));
    // Each file is announced with the number done before it, cancelled ones too, and a last event
    // with an empty name closes the run. A listener therefore reaches 3 of 3 even after a cancel.
    EXPECT_EQ(rec.events,
              (std::vector<Progress>{
                  {0, 3, "one.jpg"}, {1, 3, "two.jpg"}, {2, 3, "three.jpg"}, {3, 3, ""}}));
}

TEST(CleanCopies, output_folder_is_made_with_parents_or_fails_before_any_event) {
    fixtures::TempDir base;
    Recorder rec;
    auto ctx = rec.context(fake_writer);
    fs::path nested = base.path / "x" / "y";
    // With no files the folder and its missing parents are still made, and the closing event is
    // still sent, here as 0 of 0.
    auto empty = clean_copies(ctx, rec.allow(), {}, CleanMode::All, nested.string());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty.value().empty());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(rec.events, (std::vector<Progress>{{0, 0, ""}}));

    fixtures::write_file(base.path / "file", Bytes{1});
    // A second recorder, because the first already holds the closing event of the empty run and
    // the checks below need empty lists.
    Recorder rec2;
    auto ctx2 = rec2.context(fake_writer);
    // One path is a regular file, the other lies below one, so neither can become a directory.
    // Only the fixed part of the error text is compared, which leaves the system's error number
    // open.
    for (fs::path bad : {base.path / "file", base.path / "file" / "sub"}) {
        auto r = clean_copies(ctx2, rec2.allow(), {(base.path / "file").string()},
                              CleanMode::Location, bad.string());
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    }
    EXPECT_TRUE(rec2.events.empty());
    EXPECT_TRUE(rec2.requests.empty());
}

// The default folder lives in the shared temporary directory, where another user could have
// put a folder or a link of their own first.
TEST(CleanCopies, default_folder_is_new_and_private_and_refuses_a_planted_link) {
    fixtures::TempDir tmp, elsewhere;
    // Copied into a string at once, since the pointer from getenv may become invalid when setenv
    // changes the variable. Unset and empty are treated alike and both end up unset.
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    fs::path jpg = place(elsewhere.path, "jpg", "a.jpg");

    Recorder rec;
    auto ctx = rec.context(no_exiftool);
    auto r = clean_copies(ctx, rec.allow(), {jpg.string()}, CleanMode::All, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    fs::path copy = *r.value().at(0).output;
    // The expected layout is TMPDIR/Quarlo/clean-<digits>/a.jpg, so two steps up from the copy
    // lies the shared parent. The 6 below is the length of "clean-".
    EXPECT_EQ(copy.parent_path().parent_path(), tmp.path / "Quarlo");
    std::string folder = copy.parent_path().filename().string();
    ASSERT_TRUE(folder.starts_with("clean-")) << folder;
    EXPECT_TRUE(std::all_of(folder.begin() + 6, folder.end(), ::isdigit)) << folder;
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path / "Quarlo").c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: full access for the owner, none
    // for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The link points to a folder this same user owns and can write, so the refusal must come from
    // its being a link and not from a failed write.
    fs::remove_all(tmp.path / "Quarlo");
    fs::create_directory_symlink(elsewhere.path, tmp.path / "Quarlo");
    auto planted = clean_copies(ctx, rec.allow(), {jpg.string()}, CleanMode::All, std::nullopt);
    if (old.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old.c_str(), 1);
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error(), "UNSAFE_FOLDER: " + (tmp.path / "Quarlo").string());
    // Nothing was written through the link: its target still holds only the source image.
    EXPECT_EQ(names_in(elsewhere.path), std::set<std::string>{"a.jpg"});
}

namespace {

// Values carry the kind of the tag they were planted in, so a read-back tells at a glance
// which mode's kind survived: "loc:" for places, "who:" for people, owners and devices, "txt:"
// for the other metadata only the "all" mode removes.
const char* const kPrivateTags =
    "-GPSLatitude=48.5\n-GPSLatitudeRef=N\n-GPSLongitude=2.25\n-GPSLongitudeRef=E\n"
    "-GPSAltitude=35\n-IPTC:City=loc:Paris\n-IPTC:Sub-location=loc:Old Town\n"
    "-IPTC:Province-State=loc:IDF\n-IPTC:Country-PrimaryLocationName=loc:France\n"
    "-XMP-iptcCore:Location=loc:Quarter\n-XMP-photoshop:City=loc:Paris\n"
    "-IFD0:Artist=who:Jane Artist\n-IFD0:Make=who:TestCam\n-IFD0:Model=who:Model X\n"
    "-IFD0:Software=who:EditorPro\n-IFD0:HostComputer=who:janes-laptop\n"
    "-IFD0:XPAuthor=who:Jane XP\n-ExifIFD:SerialNumber=who:SN123\n-ExifIFD:OwnerName=who:Owner\n"
    "-XMP-dc:Creator=who:Jane DC\n-XMP-iptcCore:CreatorAddress=who:1 Main St\n"
    "-XMP-iptcCore:CreatorCity=who:Springfield\n-XMP-iptcCore:CreatorRegion=who:Region\n"
    "-XMP-iptcCore:CreatorPostalCode=who:12345\n-XMP-iptcCore:CreatorCountry=who:Freedonia\n"
    "-XMP-iptcCore:CreatorWorkEmail=who:jane@example.com\n"
    "-XMP-iptcCore:CreatorWorkTelephone=who:+1 555 0100\n"
    "-XMP-iptcCore:CreatorWorkURL=who:https://jane.example\n-IPTC:By-line=who:Byline Jane\n"
    "-IPTC:Contact=who:Contact Jane\n-IPTC:Writer-Editor=who:Writer Jane\n"
    "-XMP-photoshop:CaptionWriter=who:Caption Jane\n"
    "-IFD0:ImageDescription=txt:description\n-IFD0:XPComment=txt:xp comment\n"
    "-IFD0:Copyright=txt:(c) Jane\n-IFD0:DocumentName=txt:/home/jane/scan.tif\n"
    "-IFD0:PageName=txt:page\n-IFD0:ProcessingSoftware=txt:converter\n-XMP-dc:Title=txt:Title\n"
    "-IPTC:Keywords=txt:kw\n-Orientation#=6\n";

// A small but well-formed colour profile: its bytes must reach every copy unchanged.
Bytes icc_profile() {
    // The sizes are the 128-byte ICC header, the tag count, one 12-byte table entry and 16 bytes
    // of tag data, 160 in all. The length field at offset 0 is taken from this size.
    Bytes b(128 + 4 + 12 + 16, 0);
    // Copies the characters without a terminator and without a bounds check, so the offset plus
    // the length must stay within the buffer.
    auto put = [&](std::size_t at, std::string_view s) { std::copy(s.begin(), s.end(), &b[at]); };
    fixtures::put32be(b, 0, static_cast<std::uint32_t>(b.size()));
    put(4, "none");
    fixtures::put32be(b, 8, 0x02100000);
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    fixtures::put32be(b, 68, 63190);
    fixtures::put32be(b, 72, 65536);
    fixtures::put32be(b, 76, 54061);
    // One tag. Its data offset 144 is 128 + 4 + 12, and its 16 bytes end at 160, the end of the
    // profile. A change to the sizes above must be carried into these numbers.
    fixtures::put32be(b, 128, 1);
    put(132, "cprt");
    fixtures::put32be(b, 136, 144);
    fixtures::put32be(b, 140, 16);
    put(144, "text");
    put(152, "icc");
    return b;
}

// A multi-picture JPEG: `primary` with an MPF index after its JFIF segment and `second` appended
// after its end, as cameras store a preview or a second view.
Bytes multi_picture(const Bytes& primary, const Bytes& second) {
    // Position 2 is just after the start-of-image marker. A JFIF segment is stepped over: its
    // length field counts itself but not the marker, so a length of 16 gives 4 + 16 = 20.
    std::size_t at = 2;
    if (primary[2] == 0xFF && primary[3] == 0xE0) at = 4 + (primary[4] << 8 | primary[5]);
    // "MPF\0", then a big-endian TIFF header and one directory: version, count, entries.
    Bytes seg = {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3};
    // Appends one 12-byte big-endian directory entry: tag, type, count, value. The high byte of
    // the type is written as 0, so types must be below 256.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t v) {
        Bytes e{std::uint8_t(tag >> 8),
                std::uint8_t(tag),
                0,
                std::uint8_t(type),
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0};
        fixtures::put32be(e, 4, count);
        fixtures::put32be(e, 8, v);
        seg.insert(seg.end(), e.begin(), e.end());
    };
    // Offset of the image list, counted from the TIFF header: 8 header bytes, 2 for the count, 3
    // entries of 12 and 4 for the next-directory link, 50 in all.
    const std::uint32_t ifd_end = 8 + 2 + 3 * 12 + 4;
    entry(0xB000, 7, 4, 0x30313030);  // "0100"
    entry(0xB001, 4, 1, 2);
    // 32 bytes do not fit in the four-byte value field, so it holds the offset of the data
    // instead.
    entry(0xB002, 7, 32, ifd_end);
    // A zero link to the next directory: there is none.
    seg.insert(seg.end(), 4, 0);
    // This is the same place as ifd_end but counted from the start of the segment: 18 + 36 + 4 =
    // 58, which is 50 plus the 8 bytes before the TIFF header.
    const std::size_t list = seg.size();
    seg.insert(seg.end(), 32, 0);
    // The segment becomes part of the primary image, so its size is added. This must come after
    // the list has been appended, when the segment has its full 90 bytes.
    const std::uint32_t primary_size = static_cast<std::uint32_t>(primary.size() + seg.size());
    const std::size_t tiff_start = at + 8;
    fixtures::put32be(seg, list, 0x20030000);  // representative baseline primary image
    fixtures::put32be(seg, list + 4, primary_size);
    fixtures::put32be(seg, list + 16, 0x00010001);  // large thumbnail
    fixtures::put32be(seg, list + 20, static_cast<std::uint32_t>(second.size()));
    // Offsets count from the TIFF header, not from the start of the file. With a primary of 1000
    // bytes and `at` 20, the new size is 1090 and the header lies at 28, so 1062 is stored and 28
    // + 1062 is where `second` begins.
    fixtures::put32be(seg, list + 24, static_cast<std::uint32_t>(primary_size - tiff_start));
    // The segment length leaves out the two marker bytes, so 90 bytes are stored as 88, high byte
    // first. It is filled in last, once the size is final.
    seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
    seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
    Bytes out(primary.begin(), primary.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), primary.begin() + static_cast<std::ptrdiff_t>(at), primary.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// A TIFF and a JPEG with every private tag and a colour profile, and a multi-picture JPEG whose
// second image has its own place, camera and owner. Made once per process.
const std::map<std::string, fs::path>& private_files() {
    // Declared before the map because the map's initialiser writes into this folder. Both are
    // static, so the returned paths stay usable for the whole run.
    static fixtures::TempDir holder("quarlo-private-");
    static std::map<std::string, fs::path> files = [] {
        const fs::path d = holder.path;
        fixtures::write_ppm(d / "src.ppm", 64, 48);
        fixtures::write_ppm(d / "small.ppm", 16, 12);
        fixtures::write_file(d / "p.icc", icc_profile());
        auto q = [](const fs::path& p) { return quote(p.string()); };
        fixtures::sh("cjpeg -quality 90 " + q(d / "src.ppm") + " > " + q(d / "tags.jpg"));
        fixtures::sh("cjpeg " + q(d / "small.ppm") + " > " + q(d / "second.jpg"));
        fixtures::sh("convert " + q(d / "src.ppm") + " -compress none " + q(d / "t0.tif") +
                     " && tiffcp -c none " + q(d / "t0.tif") + " " + q(d / "tags.tif"));
        // Tagged before it is embedded, with the same "who:" and "txt:" marks as the primary, so
        // one search through the values finds survivors from either image.
        fixtures::sh(fixtures::exiftool() + " -q -overwrite_original -GPSLatitude=10.5" +
                     " -GPSLatitudeRef=S -GPSLongitude=20.25 -GPSLongitudeRef=W" +
                     " '-Make=who:SecondCam' '-SerialNumber=who:SN2' '-Artist=who:Second'" +
                     " '-ImageDescription=txt:second' " + q(d / "second.jpg"));
        // Built while tags.jpg is still bare; the loop below then gives multi.jpg the same private
        // tags and profile as the other two files.
        fixtures::write_file(d / "multi.jpg", multi_picture(fixtures::read_file(d / "tags.jpg"),
                                                            fixtures::read_file(d / "second.jpg")));
        // An ExifTool argument file takes one argument per line, so values with spaces need no
        // quoting. "-execute" ends each file's batch, so a single process tags all three.
        std::ofstream args(d / "args.txt");
        for (const char* name : {"tags.jpg", "tags.tif", "multi.jpg"})
            args << kPrivateTags << "-ICC_Profile<=" << (d / "p.icc").string()
                 << "\n-overwrite_original\n"
                 << (d / name).string() << "\n-execute\n";
        // Closing flushes the buffer; ExifTool would otherwise read a file that is empty or cut
        // short.
        args.close();
        fixtures::sh(fixtures::exiftool() + " -q -q -@ " + q(d / "args.txt"));
        return std::map<std::string, fs::path>{
            {"jpg", d / "tags.jpg"}, {"tif", d / "tags.tif"}, {"mpf", d / "multi.jpg"}};
    }();
    return files;
}

// Every tag ExifTool finds anywhere in the file, embedded images included, as "Doc2:GPS:..."
// for the second image; the file system's own fields left out.
std::map<std::string, std::string> every_tag(const fs::path& p) {
    // "-a" keeps duplicate tags, which would otherwise hide a survivor behind another of the same
    // name, and "-ee" reads embedded images as well.
    auto out = fixtures::capture(fixtures::exiftool() + " -j -a -G3:1 -ee " + quote(p.string()) +
                                 " 2>/dev/null");
    // Parsing does not throw here. Empty or broken output gives a value that is no array, and the
    // result is an empty map.
    auto j = nlohmann::json::parse(out, nullptr, false);
    std::map<std::string, std::string> tags;
    if (!j.is_array() || j.empty()) return tags;
    for (const auto& [key, value] : j[0].items()) {
        if (key == "SourceFile" || key.starts_with("System:") || key.starts_with("File:") ||
            key.starts_with("ExifTool:"))
            continue;
        // Numbers and lists become JSON text so they can be searched like strings. A list comes
        // out as ["who:a"], so its mark is found by a search but not at the very start.
        tags[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return tags;
}

// The profile's raw bytes, or an empty string when the file has none.
std::string icc_of(const fs::path& p) {
    return fixtures::capture(fixtures::exiftool() + " -b -ICC_Profile " + quote(p.string()) +
                             " 2>/dev/null");
}

}  // namespace

// The page is told where the copies are and sends those paths back (save to a folder, reveal):
// a temporary directory it cannot name is passed over for the system's own.
TEST(CleanCopies, default_folder_is_one_the_page_can_name) {
    fixtures::TempDir tmp, elsewhere;
    // The byte E9 opens a three-byte UTF-8 sequence, but nothing follows it, so this folder's name
    // is not valid UTF-8.
    const fs::path unnamed = tmp.path / "t\xE9";
    fs::create_directory(unnamed);
    fs::path jpg = place(elsewhere.path, "jpg", "a.jpg");
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", unnamed.c_str(), 1);
    Recorder rec;
    auto ctx = rec.context(no_exiftool);
    auto r = clean_copies(ctx, rec.allow(), {jpg.string()}, CleanMode::All, std::nullopt);
    // Put back before the first assertion, because a failed ASSERT leaves the test at once and
    // later tests would inherit the changed variable.
    if (old.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old.c_str(), 1);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r.value().at(0).output);
    fs::path copy = *r.value().at(0).output;
    EXPECT_EQ(copy.parent_path().parent_path(), fs::path("/tmp/Quarlo"));
    EXPECT_TRUE(fs::is_regular_file(copy));
    // The passed-over folder must not have been touched, not even by an empty subfolder.
    EXPECT_TRUE(fs::is_empty(unnamed));
    // This copy lies in the real /tmp, outside the test's own folders, so it is removed by hand.
    // Only its clean-<digits> folder goes; the shared Quarlo parent stays for others.
    fs::remove_all(copy.parent_path());
}

TEST(CleanCopies, no_tag_of_the_modes_kind_survives_anywhere_in_the_copy) {
    struct Case {
        CleanMode mode;
        std::vector<std::string> gone;  // value kinds that must not survive
        std::string kept;               // a kind the mode leaves in the primary image
    } cases[] = {
        {CleanMode::Location, {"loc:"}, "who:"},
        {CleanMode::Personal, {"loc:", "who:"}, "txt:"},
        {CleanMode::All, {"loc:", "who:", "txt:"}, ""},
    };
    const auto& files = private_files();
    for (const auto& c : cases) {
        // Three files in three modes give nine runs, each with its own output folder so that the
        // source names never clash.
        for (const auto& [kind, file] : files) {
            SCOPED_TRACE(kind + " in mode " + std::to_string(int(c.mode)));
            fixtures::TempDir out;
            Bytes before = fixtures::read_file(file);
            Recorder rec;
            auto ctx = rec.context(engine().runner());
            auto r = clean_copies(ctx, rec.allow(), {file.string()}, c.mode, out.path.string());
            ASSERT_TRUE(r) << r.error();
            const FileResult& res = r.value().at(0);
            ASSERT_TRUE(res.ok && res.output) << res.message;
            fs::path copy = *res.output;
            EXPECT_EQ(fixtures::read_file(file), before);

            auto tags = every_tag(copy);
            bool kept = false;
            for (const auto& [key, value] : tags) {
                // The coordinates are plain numbers without a "loc:" mark, so they are caught by
                // key. This holds in each mode, since all three remove the place.
                EXPECT_EQ(key.find("GPS"), std::string::npos) << key << " = " << value;
                for (const auto& gone : c.gone)
                    EXPECT_EQ(value.find(gone), std::string::npos) << key << " = " << value;
                // Only the primary image counts here. Keys starting with "Doc" belong to embedded
                // images, and a tag surviving there would not show that the main picture kept its
                // own.
                if (!c.kept.empty() && !key.starts_with("Doc") && value.starts_with(c.kept))
                    kept = true;
            }
            // Location must leave at least one "who:" value and Personal one "txt:" value. For the
            // "all" mode `kept` is empty, the flag is never set and both sides are false.
            EXPECT_EQ(kept, !c.kept.empty()) << "the mode removed more than its kind";
            EXPECT_EQ(fixtures::exiftool_json(copy).value("IFD0:Orientation", 0), 6);
            EXPECT_EQ(icc_of(copy), icc_of(file));
            // Without this, a profile missing from both files would pass as unchanged.
            EXPECT_FALSE(icc_of(copy).empty());
            EXPECT_EQ(pixels(copy), pixels(file));
        }
    }
}

// ExifTool cleans a file it takes for XMP by writing a bare XMP packet: the "clean copy" of a track
// would hold no track at all.
TEST(CleanCopies, xml_files_get_no_copy_that_lost_their_content) {
    fixtures::TempDir src, out;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"track.gpx",
         "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"x\"><trk><trkseg>"
         "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-01T10:00:00Z</time></trkpt>"
         "</trkseg></trk></gpx>\n"},
        {"places.kml",
         "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark>"
         "<Point><coordinates>11.5,48.1</coordinates></Point></Placemark></kml>\n"},
        {"C0001M01.XML",
         "<?xml version=\"1.0\"?>\n<NonRealTimeMeta><Device manufacturer=\"x\"/>"
         "</NonRealTimeMeta>\n"},
    };
    for (CleanMode mode : {CleanMode::All, CleanMode::Personal, CleanMode::Location}) {
        for (const auto& [name, text] : files) {
            SCOPED_TRACE(name + " in mode " + std::to_string(int(mode)));
            fs::path file = src.path / name;
            // The temporary stream is closed at the end of the statement, so the text is on disk
            // before the call. Binary mode keeps the bytes exact for the comparison below.
            std::ofstream(file, std::ios::binary) << text;
            Recorder rec;
            // The real engine is offered but the request list must stay empty: the refusal has to
            // come before ExifTool is asked, not from its output.
            auto ctx = rec.context(engine().runner());
            auto r = clean_copies(ctx, rec.allow(), {file.string()}, mode, out.path.string());
            ASSERT_TRUE(r) << r.error();
            const FileResult& res = r.value().at(0);
            EXPECT_FALSE(res.ok);
            EXPECT_EQ(res.output, std::nullopt);
            EXPECT_NE(res.message.find("XMP packet"), std::string::npos) << res.message;
            EXPECT_TRUE(rec.requests.empty());
            EXPECT_EQ(fixtures::read_file(file), Bytes(text.begin(), text.end()));
        }
    }
    // One check after all nine runs is enough, since they share the output folder and a copy or
    // temporary file from one of them would still be there.
    EXPECT_TRUE(names_in(out.path).empty());
}
