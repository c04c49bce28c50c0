// Byte copies and the page's JSON documents, on files made here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "../../../exif-core/tests/image_fixtures.hpp"
#include "commands/files.hpp"
#include "exif_core/text.hpp"
#include "state/app_state.hpp"

using namespace quarlo;
using namespace quarlo::commands;
namespace fs = std::filesystem;

namespace {

// The messages are spelled out here, so a change in their wording fails the tests. The 2 in the
// last one is ENOENT.
const std::string kNotJson = "Only .json files can be imported or exported.";
const std::string kTooLarge = "The file is too large.";
const std::string kNotFound = "No such file or directory (os error 2)";

// A fresh folder for one test, removed with it.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-files-test-") {}
    // Creates missing parent folders, so "one/pic.jpg" works in an empty folder. The temporary
    // stream closes at the end of its statement, so the bytes are in the file before the path is
    // returned.
    fs::path file(const std::string& name, const std::string& bytes) const {
        fs::path p = path / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

using fixtures::slurp;

// Only the folder's own entries, so a test sees any stray temporary file.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Both callbacks find nothing whatever they are asked, so the state does not pick up settings or
// programs of the machine through them.
struct State {
    AppState state{std::nullopt, LocateEnv{[](const char*) { return std::nullopt; },
                                           [](std::string_view) { return std::nullopt; }}};
};

}  // namespace

TEST(JsonFile, only_names_ending_in_json_pass) {
    struct Case {
        const char* name;
        bool ok;
    };
    // "a..json" passes because "a." is left before the extension, while ".json" has nothing before
    // it. "a.js\xc3\xb6" is six bytes long like "a.json", so a check of the length or the first
    // letters would not be enough.
    const Case cases[] = {
        {"a.json", true},   {"a.JSON", true},        {"a.Json", true},      {"a..json", true},
        {"x.y.json", true}, {"notes.txt", false},    {"a.jsonl", false},    {"a.jso", false},
        {"json", false},    {".json", false},        {"a.json.txt", false}, {"a.json/", false},
        {"a.", false},      {"a.js\xc3\xb6", false},
    };
    for (const auto& c : cases) {
        auto r = json_path(c.name);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error(), kNotJson) << c.name;
        }
    }
    // Only the last part of the path counts: an odd folder name does no harm, and a folder ending
    // in .json does not help.
    EXPECT_TRUE(json_path("folder.txt/a.json").ok());
    EXPECT_FALSE(json_path("folder.json/a").ok());
}

TEST(JsonFile, wrong_extension_writes_nothing_and_reads_nothing) {
    Dir d;
    // The content is valid JSON, so the refusal to read it can only come from the name.
    fs::path txt = d.file("notes.txt", "{}");
    auto w = write_json_file((d.path / "other.txt").string(), "{}");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), kNotJson);
    auto r = read_json_file(txt.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotJson);
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"notes.txt"});
}

TEST(JsonFile, limit_of_two_mebibytes_both_ways) {
    Dir d;
    // The limit itself is still allowed; one byte more is refused, for writing and for reading
    // alike.
    for (std::size_t size : {kJsonFileLimit, kJsonFileLimit + 1}) {
        bool fits = size <= kJsonFileLimit;
        // A run of "x" is not valid JSON, so passing shows that the text is neither parsed on
        // writing nor on reading but handed over as a string.
        std::string text(size, 'x');
        fs::path out = d.path / ("w" + std::to_string(size) + ".json");
        auto w = write_json_file(out.string(), text);
        EXPECT_EQ(w.ok(), fits) << size;
        if (fits) {
            EXPECT_EQ(w.value(), nullptr);
            EXPECT_EQ(fs::file_size(out), size);
        } else {
            EXPECT_EQ(w.error(), kTooLarge);
            // The size is checked before anything is left on disk, so a refused write does not
            // leave a cut-off file.
            EXPECT_FALSE(fs::exists(out));
        }

        // Written by the helper and not by write_json_file, which would refuse the oversized text
        // that the read has to be tried on.
        fs::path in = d.file("r" + std::to_string(size) + ".json", text);
        auto r = read_json_file(in.string());
        EXPECT_EQ(r.ok(), fits) << size;
        if (fits)
            EXPECT_EQ(r.value().get<std::string>(), text);
        else
            EXPECT_EQ(r.error(), kTooLarge);
    }
}

TEST(JsonFile, write_replaces_whole_file_and_reads_back_utf8) {
    Dir d;
    // Longer than the new text, so old bytes left at the end would show. The mode is then set to
    // 0640, and the replaced file must keep it.
    fs::path p = d.file("Quarlo tag views.json", std::string(5000, 'o'));
    ::chmod(p.c_str(), 0640);
    const std::string text =
        "{\n  \"app\": \"Quarlo\",\n  \"name\": \"Z\xc3\xbcrich \xe2\x9c\x93\"\n}";
    ASSERT_TRUE(write_json_file(p.string(), text));
    EXPECT_EQ(slurp(p), text);
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto r = read_json_file(p.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().get<std::string>(), text);
    // A temporary file left over from the replacement would be listed here.
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"Quarlo tag views.json"});
}

TEST(JsonFile, system_errors_name_the_cause) {
    Dir d;
    auto missing = read_json_file((d.path / "missing.json").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNotFound);
    // The folder "no" does not exist. Writing must report that and not create the folder.
    auto nowhere = write_json_file((d.path / "no" / "folder.json").string(), "{}");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), kNotFound);
    // 0xff and 0xfe never occur in UTF-8, so the read fails with the text for EILSEQ although the
    // quotes around them are in order.
    fs::path bad = d.file("bad.json", "\"\xff\xfe\"");
    auto invalid = read_json_file(bad.string());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), exif_core::text::errno_text(EILSEQ));
}

TEST(JsonFile, reads_only_regular_files_and_never_blocks) {
    Dir d;
    fs::path fifo = d.path / "pipe.json";
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(d.path / "folder.json");
    // /dev/zero never ends and, being a device, reports no useful size, so it has to be turned
    // away by its type. The type that counts is that of the link's target.
    fs::create_symlink("/dev/zero", d.path / "zero.json");
    fs::create_symlink(fifo, d.path / "to-pipe.json");
    struct Case {
        const char* name;
        std::string error;
    };
    const Case cases[] = {
        {"pipe.json", exif_core::text::errno_text(EINVAL)},
        {"to-pipe.json", exif_core::text::errno_text(EINVAL)},
        {"zero.json", exif_core::text::errno_text(EINVAL)},
        {"folder.json", exif_core::text::errno_text(EISDIR)},
    };
    for (const auto& c : cases) {
        auto r = read_json_file((d.path / c.name).string());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // A link to a regular file is followed.
    d.file("real.json", "[1]");
    fs::create_symlink(d.path / "real.json", d.path / "link.json");
    auto r = read_json_file((d.path / "link.json").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().get<std::string>(), "[1]");
}

TEST(CopyFiles, same_names_get_unique_names_and_are_allow_listed) {
    Dir d;
    State s;
    fs::path a = d.file("one/pic.jpg", "first");
    fs::path b = d.file("two/pic.jpg", "second");
    ::chmod(b.c_str(), 0600);
    fs::create_directory(d.path / "out");
    auto results = copy_files(s.state, {a.string(), b.string()}, (d.path / "out").string());
    ASSERT_EQ(results.size(), 2u);
    const fs::path want[] = {d.path / "out" / "pic.jpg", d.path / "out" / "pic-1.jpg"};
    const std::string data[] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        // Results come in the order of the input, each with its source path and the output it got.
        // The second "pic.jpg" finds the name taken by the first and becomes "pic-1.jpg".
        EXPECT_EQ(results[i],
                  (FileResult{i == 0 ? a.string() : b.string(), true, true, want[i].string(), ""}));
        EXPECT_EQ(slurp(want[i]), data[i]);
        EXPECT_TRUE(s.state.is_allowed(want[i]));
    }
    // The second source was set to 0600, and the copy must not be readable by more users than
    // that.
    EXPECT_EQ(fs::status(want[1]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CopyFiles, never_replaces_what_is_in_the_folder) {
    Dir d;
    State s;
    fs::path src = d.file("src/a.txt", "new");
    d.file("out/a.txt", "old");
    // A dangling link counts as taken: nothing is written through it.
    fs::create_symlink(d.path / "out" / "elsewhere", d.path / "out" / "a-1.txt");
    // "a.txt" is a file and "a-1.txt" a link that leads nowhere; both count as taken, so the copy
    // ends up as "a-2.txt".
    auto results = copy_files(s.state, {src.string()}, (d.path / "out").string());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].output.value_or(""), (d.path / "out" / "a-2.txt").string());
    EXPECT_EQ(slurp(d.path / "out" / "a.txt"), "old");
    EXPECT_FALSE(fs::exists(d.path / "out" / "elsewhere"));
    EXPECT_EQ(slurp(d.path / "out" / "a-2.txt"), "new");
}

TEST(CopyFiles, a_failed_file_does_not_stop_the_others) {
    Dir d;
    State s;
    fs::path good = d.file("good.txt", "ok");
    fs::path missing = d.path / "missing.txt";
    fs::create_directory(d.path / "out");
    // The missing file comes first, so the good one is copied only if the loop goes on after a
    // failure.
    auto results =
        copy_files(s.state, {missing.string(), good.string()}, (d.path / "out").string());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], FileResult::failed(missing.string(), kNotFound));
    EXPECT_TRUE(results[1].ok);
    EXPECT_EQ(slurp(d.path / "out" / "good.txt"), "ok");

    // A missing target folder is reported for each file, in the same form as a missing source, and
    // is not created.
    auto nowhere = copy_files(s.state, {good.string()}, (d.path / "no-folder").string());
    ASSERT_EQ(nowhere.size(), 1u);
    EXPECT_EQ(nowhere[0], FileResult::failed(good.string(), kNotFound));
    EXPECT_FALSE(fs::exists(d.path / "no-folder"));
}

TEST(CopyFileTo, replaces_the_chosen_file) {
    Dir d;
    State s;
    fs::path src = d.file("src.bin", "fresh");
    // Longer than "fresh", so a copy that overwrites without shortening the file would leave old
    // bytes at the end.
    fs::path dest = d.file("out/dest.bin", "a much longer old content");
    auto r = copy_file_to(s.state, src.string(), dest.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), nullptr);
    EXPECT_EQ(slurp(dest), "fresh");
    EXPECT_TRUE(s.state.is_allowed(dest));
    EXPECT_EQ(names_in(d.path / "out"), std::vector<std::string>{"dest.bin"});

    // The destination need not exist beforehand; the same call also creates a new file.
    fs::path fresh = d.path / "out" / "new.bin";
    ASSERT_TRUE(copy_file_to(s.state, src.string(), fresh.string()));
    EXPECT_EQ(slurp(fresh), "fresh");
}

TEST(CopyFileTo, onto_itself_leaves_the_file_intact) {
    Dir d;
    State s;
    fs::path src = d.file("photo.jpg", "precious bytes");
    fs::create_symlink(src, d.path / "alias.jpg");
    fs::create_hard_link(src, d.path / "hard.jpg");
    // The same path, a symbolic link and a hard link all lead to one file. Emptying the
    // destination before reading the source would destroy it, and comparing path strings would
    // catch only the first case.
    for (const char* dest : {"photo.jpg", "alias.jpg", "hard.jpg"}) {
        auto r = copy_file_to(s.state, src.string(), (d.path / dest).string());
        ASSERT_TRUE(r) << dest << ": " << r.error();
        EXPECT_EQ(slurp(src), "precious bytes") << dest;
    }
    // "photo.jpg" and "hard.jpg" must still share one file. Renaming a fresh copy over either of
    // them would keep the bytes but bring the count down to 1.
    EXPECT_EQ(fs::hard_link_count(src), 2u);
}

TEST(CopyFileTo, failures_give_the_system_text) {
    Dir d;
    State s;
    fs::path src = d.file("src.bin", "x");
    fs::path fifo = d.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path from, to;
        std::string error;
    };
    // The pipe as a source has no writer, so it must be refused with EINVAL without waiting for
    // data.
    const Case cases[] = {
        {src, d.path / "no" / "dest.bin", kNotFound},
        {d.path / "missing.bin", d.path / "dest.bin", kNotFound},
        {fifo, d.path / "dest.bin", exif_core::text::errno_text(EINVAL)},
    };
    for (const auto& c : cases) {
        auto r = copy_file_to(s.state, c.from.string(), c.to.string());
        ASSERT_FALSE(r) << c.to;
        EXPECT_EQ(r.error(), c.error) << c.to;
        // Only a copy that succeeded may put its destination on the allow list.
        EXPECT_FALSE(s.state.is_allowed(c.to));
    }
    // The last two cases share this destination, and neither failed copy may leave an empty or
    // partial file there.
    EXPECT_FALSE(fs::exists(d.path / "dest.bin"));
}
