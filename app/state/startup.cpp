/*
 * Builds the page's content security policy and finds the folder of the shipped ExifTool, in
 * functions that keep no state. Split host settings can fill the fields of `MapHosts`, from which
 * a table with one row per directive is made and then joined into a single header text. Only the
 * folder search touches the disk.
 */
#include "state/startup.hpp"

namespace quarlo::startup {

namespace fs = std::filesystem;

std::vector<CspDirective> csp_table(const MapHosts& hosts) {
    // Each custom scheme in both forms web views use: its own scheme and an http origin under
    // localhost.
    const std::vector<std::string> own = {"'self'", "quarlo:", "http://quarlo.localhost"};
    const std::vector<std::string> media = {"media:", "http://media.localhost"};
    // Takes pointers so that no list is copied into the initializer list. Sources keep their
    // order, and an empty list, such as `eval` without `script_eval`, adds nothing.
    auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
        std::vector<std::string> out;
        for (const auto* p : parts)
            out.insert(out.end(), p->begin(), p->end());
        return out;
    };
    const std::vector<std::string> data_blob = {"data:", "blob:"};
    // WebKitGTK's media player cannot read a custom scheme: the page plays `media` files through
    // blob: URLs of the fetched bytes.
    const std::vector<std::string> blob = {"blob:"};
    const std::vector<std::string> inline_style = {"'unsafe-inline'"};
    const std::vector<std::string> eval =
        hosts.script_eval ? std::vector<std::string>{"'unsafe-eval'"} : std::vector<std::string>{};
    std::vector<CspDirective> table = {
        {"default-src", join({&own})},
        {"img-src", join({&own, &data_blob, &media, &hosts.tiles_and_services})},
        {"media-src", join({&own, &media, &blob})},
        {"style-src", join({&own, &inline_style, &hosts.styles})},
        {"font-src", join({&own, &hosts.fonts})},
        {"connect-src", join({&own, &media, &hosts.tiles_and_services, &data_blob})},
        {"script-src", join({&own, &hosts.script, &eval})},
        {"worker-src", {"blob:"}},
    };
    // Without this row a browser falls back to default-src for frames, which leaves just the app's
    // own sources.
    if (!hosts.frames.empty()) table.push_back({"frame-src", hosts.frames});
    return table;
}

// A run of spaces and tabs counts as one separator: in "a  b" the words start at 0 and 3, giving
// "a" and "b". Blank text gives an empty list.
std::vector<std::string> host_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto start = text.find_first_not_of(" \t", i);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        i = end;
    }
    return out;
}

std::string csp_header(const std::vector<CspDirective>& table) {
    std::string out;
    for (const auto& d : table) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources)
            out += " " + s;
    }
    return out;
}

std::optional<fs::path> included_engine_dir(const fs::path& resource_dir, const fs::path& exe_dir,
                                            const fs::path& project_dir) {
    std::vector<fs::path> candidates;
    if (!resource_dir.empty()) {
        candidates.push_back(resource_dir / "resources" / "exiftool");
        candidates.push_back(resource_dir / "exiftool");
    }
    if (!exe_dir.empty()) candidates.push_back(exe_dir / "resources" / "exiftool");
    if (!project_dir.empty()) candidates.push_back(project_dir / "resources" / "exiftool");
    for (const auto& dir : candidates) {
        // The error_code overload makes a folder that cannot be read count as no match instead of
        // throwing, so the next candidate is still tried.
        std::error_code ec;
        if (fs::is_regular_file(dir / "exiftool", ec) ||
            fs::is_regular_file(dir / "exiftool.exe", ec))
            return dir;
    }
    return std::nullopt;
}

}  // namespace quarlo::startup
