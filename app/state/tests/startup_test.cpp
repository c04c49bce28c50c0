#include "state/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quarlo::startup {
namespace {

namespace fs = std::filesystem;

TEST(IncludedEngineDir, FirstCandidateHoldingTheScriptWins) {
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

}  // namespace
}  // namespace quarlo::startup
