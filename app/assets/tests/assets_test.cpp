/*
 * Checks the compiled-in table against the page folder on disk, then the lookup and media type
 * rules. The first test needs QUARLO_UI_DIR to name the folder the table was built from, since it
 * compares both the set of files and their bytes.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quarlo::assets {
namespace {

namespace fs = std::filesystem;

TEST(Assets, TableHoldsEveryPageFileAndEachDecompressesToItsSource) {
    const fs::path root = QUARLO_UI_DIR;
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::string rel = fs::relative(e.path(), root).generic_string();
            // The page's own tests are not expected in the table.
            if (rel.rfind("tests/", 0) != 0) on_disk.insert(rel);
        }

    std::set<std::string> in_table;
    for (const auto& a : table()) {
        in_table.insert(std::string(a.path));
        auto raw = decompress(a);
        // Stops here, because *raw below must not read an empty optional.
        ASSERT_TRUE(raw) << a.path;
        std::ifstream in(root / a.path, std::ios::binary);
        std::ostringstream src;
        src << in.rdbuf();
        EXPECT_EQ(*raw, src.str()) << a.path;
    }
    EXPECT_EQ(in_table, on_disk);
    EXPECT_TRUE(on_disk.count("index.html"));
}

TEST(Assets, LookupIsExactAndRootIsTheStartDocument) {
    // Has to hold first: without index.html the next two comparisons would pass as null against
    // null.
    ASSERT_TRUE(find("index.html"));
    EXPECT_EQ(find("/"), find("index.html"));
    EXPECT_EQ(find(""), find("index.html"));
    EXPECT_EQ(find("/lib.js"), find("lib.js"));
    // Near misses: other case, a trailing slash, a parent step and a bare prefix of lib.js.
    for (const char* missing : {"Index.html", "index.html/", "../index.html", "nope.js", "lib"})
        EXPECT_FALSE(find(missing)) << missing;
}

TEST(Assets, ModuleScriptsAndStylesGetTheirTypes) {
    EXPECT_EQ(mime_type("app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mime_type("i18n/de.json"), "application/json");
    EXPECT_EQ(mime_type("style.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(mime_type("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type("a.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quarlo::assets
