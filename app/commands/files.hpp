#pragma once
// Plain byte copies for the page (a job's outputs into a folder, one file under a name chosen in a
// save dialog) and the page's own small JSON documents. None of these reads metadata.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/write.hpp"
#include "core/context.hpp"

namespace quarlo::commands {

// Each file goes to a free name in `dest_dir`, created exclusively; copies are allow-listed.
std::vector<FileResult> copy_files(AppState& state, const std::vector<std::string>& paths,
                                   const std::string& dest_dir);
// Copies `source` into `dir` under a free name for `name`'s last component, created exclusively,
// so nothing there is ever replaced. The target, or the error number.
exif_core::Result<std::filesystem::path, int> copy_to_free_name(const std::filesystem::path& source,
                                                                const std::filesystem::path& dir,
                                                                const std::filesystem::path& name);
// Replaces whatever is at `dest` (the save dialog has asked); null or the system error text.
CommandResult copy_file_to(AppState& state, const std::string& path, const std::string& dest);

inline constexpr std::size_t kJsonFileLimit = 2'097'152;

// The path when its name ends in ".json" (any ASCII case), else the error.
exif_core::Result<std::filesystem::path, std::string> json_path(const std::string& path);
CommandResult write_json_file(const std::string& path, const std::string& text);
CommandResult read_json_file(const std::string& path);

// Makes `bytes` the whole file at `dest`, creating it or replacing what is there. The bytes go to
// a temporary name in the same folder first, so a failed write never leaves `dest` cut short.
// Returns the system error text on failure.
std::optional<std::string> replace_file(const std::filesystem::path& dest, std::string_view bytes);

}  // namespace quarlo::commands
