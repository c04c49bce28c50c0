// The folders of app/ are layers: a folder includes only the folders below it. Tests are left out
// of the scan on purpose: they drive a layer from above, through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each folder and the folders it may include, bottom to top.
const std::map<std::string, std::set<std::string>>& allowed() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"core", {}},
        {"net", {}},
        {"assets", {}},
        {"tools", {}},
        {"state", {"core"}},
        {"commands", {"core", "state"}},
        {"media", {"core", "state"}},
        {"places", {"core", "state", "net"}},
        {"account", {"core", "state", "net"}},
        {"dispatch", {"core", "state", "commands", "media", "places", "account"}},
        {"shell",
         {"core", "state", "net", "assets", "commands", "media", "places", "account", "dispatch"}},
    };
    return table;
}

// The folder of an app/ path ("media/thumbs.hpp" -> "media"), or nothing for a path outside any
// folder of the table (exif_core, system headers, map_bridge.h).
std::optional<std::string> folder_of(const std::string& path) {
    auto slash = path.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto folder = path.substr(0, slash);
    if (!allowed().contains(folder)) return std::nullopt;
    return folder;
}

// Why `file` may not include `included`, or nothing when it may.
std::optional<std::string> wrong_way(const std::string& file, const std::string& included) {
    auto from = folder_of(file);
    auto to = folder_of(included);
    if (!from || !to || *from == *to) return std::nullopt;
    if (allowed().at(*from).contains(*to)) return std::nullopt;
    return file + " includes " + included + ": " + *from + "/ may not include " + *to + "/";
}

TEST(Layers, an_include_across_folders_is_allowed_only_downwards) {
    struct Case {
        std::string file;
        std::string included;
        bool wrong;
    };
    const std::vector<Case> cases = {
        {"state/app_state.hpp", "core/context.hpp", false},
        {"state/app_state.hpp", "media/thumbs.hpp", true},
        {"state/hooks.hpp", "commands/write.hpp", true},
        {"core/context.hpp", "state/app_state.hpp", true},
        {"media/commands.cpp", "commands/write.hpp", true},
        {"commands/photos.cpp", "media/thumbs.hpp", true},
        {"places/search.cpp", "account/account.hpp", true},
        {"commands/write.cpp", "dispatch/dispatch.hpp", true},
        {"dispatch/dispatch.cpp", "shell/shell.hpp", true},
        {"dispatch/dispatch.cpp", "media/commands.hpp", false},
        {"shell/bridge.cpp", "dispatch/dispatch.hpp", false},
        {"media/serve.cpp", "media/thumbs.hpp", false},
        {"media/serve.cpp", "exif_core/quick.hpp", false},
        {"places/bridge.cpp", "map_bridge.h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrong_way(c.file, c.included).has_value(), c.wrong)
            << c.file << " -> " << c.included;
}

TEST(Layers, the_table_of_folders_has_no_cycle) {
    // Depth-first search; a folder met again while still on the path closes a cycle.
    std::map<std::string, int> mark;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> cycle;
    std::function<bool(const std::string&)> visit = [&](const std::string& f) {
        if (mark[f] == 1) {
            cycle.push_back(f);
            return true;
        }
        if (mark[f] == 2) return false;
        mark[f] = 1;
        for (const auto& below : allowed().at(f)) {
            if (!allowed().contains(below)) {
                ADD_FAILURE() << f << " names " << below << ", which has no row";
                continue;
            }
            if (visit(below)) {
                cycle.push_back(f);
                return true;
            }
        }
        mark[f] = 2;
        return false;
    };
    for (const auto& [folder, _] : allowed())
        ASSERT_FALSE(visit(folder)) << "cycle through " << cycle.front();
}

TEST(Layers, every_include_of_the_app_sources_points_down) {
    const fs::path root = QUARLO_APP_DIR;
    const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> problems;
    std::size_t scanned = 0;
    for (const auto& top : fs::directory_iterator(root)) {
        if (!top.is_directory()) continue;
        auto folder = top.path().filename().string();
        if (folder == "tests") continue;
        if (!allowed().contains(folder)) {
            problems.push_back(folder + "/ has no row in the table of layers");
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
            auto rel = fs::relative(entry.path(), root).generic_string();
            if (rel.find("/tests/") != std::string::npos) continue;
            ++scanned;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (!std::regex_search(line, m, include_line)) continue;
                if (auto why = wrong_way(rel, m[1].str())) problems.push_back(*why);
            }
        }
    }
    EXPECT_GT(scanned, 50u);  // the scan found the sources at all
    EXPECT_TRUE(problems.empty()) << [&] {
        std::string all;
        for (const auto& p : problems)
            all += p + "\n";
        return all;
    }();
}

}  // namespace
