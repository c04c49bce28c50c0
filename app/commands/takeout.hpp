#pragma once
// The Takeout sidecar scan: finds the JSON file that an export put beside each photo or video
// (under any of the names exports use: shortened, numbered, shared with an edited copy) and reads
// the capture time, position, description and people from it. Reads only; nothing fails: a file
// without a usable sidecar is left out.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarlo::commands {

// The names of a folder's JSON files in listing order: valid UTF-8, ending in ".json" in any
// letter case, folders left out. Empty when the folder cannot be listed.
std::vector<std::string> folder_json_names(const std::filesystem::path& folder);
using FolderLister = std::function<std::vector<std::string>(const std::filesystem::path&)>;

// The sidecar's name among `json_names` for the media file named `file_name` (valid UTF-8).
std::optional<std::string> find_sidecar(std::string_view file_name,
                                        const std::vector<std::string>& json_names);

// The `TakeoutInfo` record of a parsed sidecar: {"path", "json", "taken", "lat", "lon", "alt",
// "description", "people"}; a document that is no object gives nulls and no people.
nlohmann::ordered_json takeout_info(const std::string& path, const std::string& json_path,
                                    const nlohmann::json& doc);

// One record per path whose sidecar was found, read and parsed, in input order. Each folder is
// listed once per call.
nlohmann::ordered_json takeout_scan(const std::vector<std::string>& paths,
                                    const FolderLister& list = folder_json_names);

}  // namespace quarlo::commands
