// Clean copies: the native cleaner for JPEG, PNG and WebP in the "all" mode, the real ExifTool for
// everything else, on tagged images made by the real encoders. Every test checks that the sources
// are left byte for byte as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

EngineSlot& engine() {
    static EngineSlot e(QUARLO_EXIFTOOL);
    return e;
}

// Everything one call did besides its answer.
struct Recorder {
    std::atomic<bool> cancel{false};
    std::vector<Progress> events;
    std::vector<fs::path> allowed;
    std::vector<StrList> requests;

    WriteContext context(EngineRun run) {
        EngineRun recording = [this, run](const StrList& args) {
            requests.push_back(args);
            return run(args);
        };
        return WriteContext{recording, cancel, [this](const Progress& p) { events.push_back(p); }};
    }
    AllowSink allow() {
        return [this](const fs::path& p) { allowed.push_back(p); };
    }
};

RunOutcome no_exiftool(const StrList&) {
    return {std::nullopt, "EXIFTOOL_NOT_FOUND", false};
}

// Stands in for ExifTool where only the arguments matter: writes a small file at the -o target.
RunOutcome fake_writer(const StrList& args) {
    auto o = std::find(args.begin(), args.end(), "-o");
    if (o != args.end() && o + 1 != args.end()) fixtures::write_file(*(o + 1), Bytes{1, 2, 3});
    return {exif_core::Output{"    1 image files created\n", ""}, "", true};
}

// The decoded pixels, as ImageMagick gives them without applying any orientation.
std::string pixels(const fs::path& p) {
    return fixtures::capture("convert " + quote(p.string()) + " -depth 8 rgba:- 2>/dev/null");
}

bool contains(const Bytes& hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Groups whose presence means private metadata survived.
bool private_key(const std::string& key) {
    for (const char* g : {"GPS:", "XMP", "IPTC", "IFD1:", "ExifIFD:", "Photoshop:", "Comment"})
        if (key.find(g) != std::string::npos) return true;
    return key.starts_with("IFD0:") && key != "IFD0:Orientation";
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A copy of a tagged fixture under a new name in `dir`.
fs::path place(const fs::path& dir, const std::string& ext, const std::string& name) {
    fs::path to = dir / name;
    fs::copy_file(fixtures::tagged().files.at(ext), to);
    return to;
}

}  // namespace

TEST(CleanCopies, all_mode_strips_jpeg_png_webp_natively_and_keeps_pixels_and_orientation) {
    fixtures::TempDir src, out;
    Recorder rec;
    auto ctx = rec.context(no_exiftool);
    StrList paths;
    std::vector<Bytes> before;
    for (std::string ext : {"jpg", "png", "webp"}) {
        paths.push_back(place(src.path, ext, "fête 100%." + ext).string());
        before.push_back(fixtures::read_file(paths.back()));
    }
    auto r = clean_copies(ctx, rec.allow(), paths, CleanMode::All, out.path.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r.value().size(), paths.size());
    EXPECT_TRUE(rec.requests.empty()) << "ExifTool was used";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const FileResult& res = r.value()[i];
        SCOPED_TRACE(paths[i]);
        fs::path copy = out.path / fs::path(paths[i]).filename();
        EXPECT_EQ(res, (FileResult{paths[i], true, true, copy.string(), ""}));
        EXPECT_EQ(fixtures::read_file(paths[i]), before[i]);
        EXPECT_EQ(pixels(copy), pixels(paths[i]));
        EXPECT_FALSE(pixels(copy).empty());
        auto meta = fixtures::exiftool_json(copy);
        EXPECT_EQ(meta.value("IFD0:Orientation", 0), 6);
        for (const auto& [key, value] : meta.items())
            EXPECT_FALSE(private_key(key)) << key << " = " << value.dump();
        Bytes bytes = fixtures::read_file(copy);
        for (const char* text : {"TestCam", "Model X", "Title", "2023:07:14"})
            EXPECT_FALSE(contains(bytes, text)) << text;
    }
    std::vector<fs::path> copies;
    for (const auto& res : r.value())
        copies.emplace_back(*res.output);
    EXPECT_EQ(rec.allowed, copies);
}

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
    EXPECT_EQ(r.value()[0].output, (out.path / "shot.JPG").string());
    EXPECT_EQ(r.value()[1].output, (out.path / "shot-1.JPG").string());
    Bytes first = fixtures::read_file(out.path / "shot.JPG");
    ASSERT_GE(first.size(), 8u);
    EXPECT_EQ(exif_core::strip::detect(first), exif_core::strip::Format::Png);
    EXPECT_EQ(exif_core::strip::detect(fixtures::read_file(out.path / "shot-1.JPG")),
              exif_core::strip::Format::Jpeg);
    ASSERT_EQ(rec.requests.size(), 1u);
    ASSERT_EQ(rec.requests[0].size(), 9u);
    EXPECT_EQ(fs::path(rec.requests[0][7]).parent_path(), private_dir());
    EXPECT_EQ(rec.requests[0],
              (StrList{"-all=", "-tagsFromFile", "@", "-Orientation", "-ICC_Profile",
                       "-ColorSpaceTags", "-o", rec.requests[0][7], not_image.string()}));
    EXPECT_EQ(r.value()[2].output, (out.path / "notes.jpg").string());
}

TEST(CleanCopies, exiftool_arguments_by_mode_and_file) {
    const StrList location{"-gps:all=",
                           "-*GPS*=",
                           "-XMP-iptcExt:Location*=",
                           "-XMP-iptcCore:Location=",
                           "-City=",
                           "-Sub-location=",
                           "-Province-State=",
                           "-XMP-photoshop:State=",
                           "-Country*=",
                           "-Keys:LocationName="};
    StrList personal = location;
    personal.insert(
        personal.end(),
        {"-*SerialNumber*=", "-*Owner*=", "-Artist=", "-Creator=", "-By-line=", "-Make=", "-Model=",
         "-Software=", "-HostComputer=", "-Author=", "-LastModifiedBy=", "-Company=", "-Manager="});
    const StrList all{"-all=",        "-tagsFromFile", "@",
                      "-Orientation", "-ICC_Profile",  "-ColorSpaceTags"};
    struct Case {
        CleanMode mode;
        std::string fixture;  // a tagged fixture's extension, or "" for a file of text
        std::string name;
        StrList edit;
    } cases[] = {
        {CleanMode::Location, "jpg", "a.jpg", location},
        {CleanMode::Personal, "jpg", "a.jpg", personal},
        {CleanMode::All, "", "doc.pdf", {"-all:all="}},
        {CleanMode::All, "", "DOC.PDF", {"-all:all="}},
        {CleanMode::All, "tif", "a.tif", all},
        {CleanMode::All, "heic", "a.heic", all},
    };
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
        ASSERT_EQ(rec.requests[0].size(), c.edit.size() + 3);
        // The copy is written under a private name and moved to its place afterwards.
        const std::string staged = rec.requests[0][c.edit.size() + 1];
        EXPECT_EQ(fs::path(staged).parent_path(), private_dir());
        StrList expected = c.edit;
        expected.insert(expected.end(), {"-o", staged, file.string()});
        EXPECT_EQ(rec.requests[0], expected);
        EXPECT_EQ(r.value()[0],
                  (FileResult{file.string(), true, true, (out.path / c.name).string(), ""}));
    }
}

TEST(CleanCopies, exiftool_modes_remove_their_tags_from_a_new_file_only) {
    fixtures::TempDir src, out;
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
        // ExifTool cannot drop the primary directory of a TIFF, so its camera tags stay.
        {CleanMode::All,
         "tif",
         {"GPS:GPSLatitude", "XMP-dc:Title", "IFD1:ThumbnailImage"},
         {"IFD0:Orientation"}},
        {CleanMode::All,
         "heic",
         {"GPS:GPSLatitude", "IFD0:Make", "XMP-dc:Title"},
         {"IFD0:Orientation"}},
    };
    std::set<std::string> written;
    for (const auto& c : cases) {
        fs::path file =
            place(src.path, c.ext, "50%fOFF naïve " + std::to_string(int(c.mode)) + "." + c.ext);
        written.insert(file.filename().string());
        SCOPED_TRACE(file.filename().string());
        Bytes before = fixtures::read_file(file);
        Recorder rec;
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
    for (CleanMode mode : {CleanMode::Location, CleanMode::Personal, CleanMode::All}) {
        Recorder rec;
        auto ctx = rec.context(no_exiftool);
        auto r =
            clean_copies(ctx, rec.allow(), {jpg.string(), tif.string()}, mode, out.path.string());
        ASSERT_TRUE(r) << r.error();
        const auto& res = r.value();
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
    auto ctx = rec.context([&rec](const StrList& args) {
        rec.cancel.store(true);
        return fake_writer(args);
    });
    rec.cancel.store(true);  // a cancel from before the call is forgotten
    auto r = clean_copies(ctx, rec.allow(), paths, CleanMode::Location, out.path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value()[0].ok);
    EXPECT_EQ(r.value()[1], FileResult::failed(paths[1], "CANCELLED"));
    EXPECT_EQ(r.value()[2], FileResult::failed(paths[2], "CANCELLED"));
    EXPECT_EQ(rec.events,
              (std::vector<Progress>{
                  {0, 3, "one.jpg"}, {1, 3, "two.jpg"}, {2, 3, "three.jpg"}, {3, 3, ""}}));
}

TEST(CleanCopies, output_folder_is_made_with_parents_or_fails_before_any_event) {
    fixtures::TempDir base;
    Recorder rec;
    auto ctx = rec.context(fake_writer);
    fs::path nested = base.path / "x" / "y";
    auto empty = clean_copies(ctx, rec.allow(), {}, CleanMode::All, nested.string());
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty.value().empty());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(rec.events, (std::vector<Progress>{{0, 0, ""}}));

    fixtures::write_file(base.path / "file", Bytes{1});
    Recorder rec2;
    auto ctx2 = rec2.context(fake_writer);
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
    std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    fs::path jpg = place(elsewhere.path, "jpg", "a.jpg");

    Recorder rec;
    auto ctx = rec.context(no_exiftool);
    auto r = clean_copies(ctx, rec.allow(), {jpg.string()}, CleanMode::All, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    fs::path copy = *r.value().at(0).output;
    EXPECT_EQ(copy.parent_path().parent_path(), tmp.path / "Quarlo");
    std::string folder = copy.parent_path().filename().string();
    ASSERT_TRUE(folder.starts_with("clean-")) << folder;
    EXPECT_TRUE(std::all_of(folder.begin() + 6, folder.end(), ::isdigit)) << folder;
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path / "Quarlo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove_all(tmp.path / "Quarlo");
    fs::create_directory_symlink(elsewhere.path, tmp.path / "Quarlo");
    auto planted = clean_copies(ctx, rec.allow(), {jpg.string()}, CleanMode::All, std::nullopt);
    if (old.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old.c_str(), 1);
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error(), "UNSAFE_FOLDER: " + (tmp.path / "Quarlo").string());
    EXPECT_EQ(names_in(elsewhere.path), std::set<std::string>{"a.jpg"});
}
