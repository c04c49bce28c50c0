/*
 * Tests two startup helpers against expected values: the search for the folder that holds the
 * ExifTool script, and the content security policy built with and without map hosts. The folder
 * test adds candidates to a scratch tree one at a time and asks again after each. The policy test
 * renders single directives to text and compares whole lines, so an extra or misplaced host fails
 * it too.
 */
#include "state/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quarlo::startup {
namespace {

namespace fs = std::filesystem;

TEST(IncludedEngineDir, FirstCandidateHoldingTheScriptWins) {
    // mkdtemp overwrites the X's in place, so it needs a writable string rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "quarlo-startup-XXXXXX").string();
    fs::path root = mkdtemp(tmpl.data());
    auto put = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    fs::path res = root / "res", exe = root / "bin", project = root / "src";

    // Nothing shipped, and a project folder that does not exist: stays empty.
    EXPECT_FALSE(included_engine_dir(res, exe, root / "missing"));
    EXPECT_FALSE(included_engine_dir({}, {}, {}));

    // A folder named exiftool is not the script.
    fs::create_directories(project / "resources" / "exiftool" / "exiftool");
    EXPECT_FALSE(included_engine_dir(res, exe, project));

    // From here each new script sits in a place that ranks above the one before, while the older
    // ones stay. The expected answer therefore moves from exe/resources to res and then to
    // res/resources, which proves the ranking and not just the lookup.
    put(exe / "resources" / "exiftool" / "exiftool.exe");
    EXPECT_EQ(included_engine_dir(res, exe, project), exe / "resources" / "exiftool");
    put(res / "exiftool" / "exiftool");
    EXPECT_EQ(included_engine_dir(res, exe, project), res / "exiftool");
    put(res / "resources" / "exiftool" / "exiftool");
    EXPECT_EQ(included_engine_dir(res, exe, project), res / "resources" / "exiftool");
    // An unknown base is skipped, not taken as the current folder.
    EXPECT_EQ(included_engine_dir({}, exe, project), exe / "resources" / "exiftool");
    fs::remove_all(root);
}

TEST(PagePolicy, MapHostsReachOnlyTheirDirectives) {
    // Renders one row of the table as a header of its own. An absent directive gives an empty
    // string, which is how the missing frame-src is checked below.
    auto directive = [](const std::vector<CspDirective>& table, const std::string& name) {
        for (const auto& d : table)
            if (d.name == name) return csp_header({d});
        return std::string();
    };
    const auto plain = csp_table();
    EXPECT_EQ(directive(plain, "script-src"), "script-src 'self' quarlo: http://quarlo.localhost");
    EXPECT_EQ(directive(plain, "frame-src"), "");

    // The leading blank, the tab and the trailing blanks must all vanish, leaving two hosts.
    const MapHosts maps{host_list(" https://*.googleapis.com\t*.google.com  "),
                        host_list("https://tiles.example"),
                        host_list("https://fonts.example"),
                        host_list("https://styles.example"),
                        host_list("*.google.com"),
                        true};
    const auto table = csp_table(maps);
    // The tile host must appear in both img-src and connect-src, while default-src and media-src
    // must gain no map host. The frame-src line has no 'self', and the directive exists only when
    // map hosts are given.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"default-src", "default-src 'self' quarlo: http://quarlo.localhost"},
        {"script-src",
         "script-src 'self' quarlo: http://quarlo.localhost https://*.googleapis.com *.google.com "
         "'unsafe-eval'"},
        {"img-src",
         "img-src 'self' quarlo: http://quarlo.localhost data: blob: media: http://media.localhost "
         "https://tiles.example"},
        {"connect-src",
         "connect-src 'self' quarlo: http://quarlo.localhost media: http://media.localhost "
         "https://tiles.example data: blob:"},
        {"font-src", "font-src 'self' quarlo: http://quarlo.localhost https://fonts.example"},
        {"style-src",
         "style-src 'self' quarlo: http://quarlo.localhost 'unsafe-inline' https://styles.example"},
        {"frame-src", "frame-src *.google.com"},
        {"media-src",
         "media-src 'self' quarlo: http://quarlo.localhost media: http://media.localhost blob:"},
    };
    for (const auto& [name, line] : want)
        EXPECT_EQ(directive(table, name), line) << name;
    EXPECT_TRUE(host_list("").empty());
    EXPECT_TRUE(host_list(" \t ").empty());
}

}  // namespace
}  // namespace quarlo::startup
