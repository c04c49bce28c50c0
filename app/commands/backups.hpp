#pragma once
// The "_original" copies ExifTool leaves beside the files it changes: listing them, putting them
// back over the edited files, and moving them to the Trash. Only allow-listed files are looked at.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/write.hpp"

namespace quarlo {
class AppState;
}

namespace quarlo::commands {

namespace backups {
// photo.jpg gives photo.jpg_original.
std::filesystem::path backup_of(const std::filesystem::path& path);
}  // namespace backups

struct Backup {
    std::string path;
    std::string backup;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    bool operator==(const Backup&) const = default;
};
nlohmann::ordered_json to_json(const std::vector<Backup>& list);

std::vector<Backup> list_backups(const AppState& state, const std::vector<std::string>& paths);
std::vector<FileResult> restore_backups(const AppState& state,
                                        const std::vector<std::string>& paths);
std::vector<FileResult> trash_backups(const AppState& state, const std::vector<std::string>& paths);

}  // namespace quarlo::commands
