#pragma once
// Renaming files after their capture dates: the plan (new names for a pattern, touching nothing)
// and carrying a plan out without ever replacing a file.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/write.hpp"
#include "exif_core/rename.hpp"

namespace quarlo {
class AppState;
}

namespace quarlo::commands {

// One Rename per path, in order. Dates come from the native reader, then from one ExifTool
// request for the files it could not date; a failed request only leaves those files undated.
std::vector<exif_core::Rename> rename_plan(const EngineRun& run,
                                           const std::vector<std::string>& paths,
                                           const std::string& pattern, const std::string& prefix,
                                           bool keep_original, bool fallback);

// One FileResult per entry, in order. Renamed targets are allow-listed.
std::vector<FileResult> rename_apply(AppState& state, const std::vector<exif_core::Rename>& plan);

// Renames `from` to `to` only when nothing is at `to`, atomically where the file system can.
// Returns 0 or the error number (EEXIST when something is there).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quarlo::commands
