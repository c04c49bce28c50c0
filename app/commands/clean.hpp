#pragma once
// Copies of the user's files with private metadata removed, for sharing. The sources are never
// written: every copy is a new file in a folder of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/write.hpp"
#include "core/context.hpp"

namespace quarlo::commands {

enum class CleanMode { Location, Personal, All };

// "location", "personal" or "all"; anything else is not a mode.
std::optional<CleanMode> clean_mode_from(std::string_view text);

// The ExifTool edit of a mode for one file, without "-o", the destination and the source.
std::vector<std::string> clean_args(CleanMode mode, const std::string& path);

// Where the copies go when the caller names no folder: a folder of its own per call, under a
// per-user "Quarlo" folder in the system temporary directory.
std::filesystem::path default_clean_folder();

// Adds a written copy to the paths the page may read.
using AllowSink = std::function<void(const std::filesystem::path&)>;

// One result per path, in order, with a "progress" event before each file and one at the end.
// Fails as a whole only when the output folder cannot be made.
exif_core::Result<std::vector<FileResult>, std::string> clean_copies(
    WriteContext& ctx, const AllowSink& allow, const std::vector<std::string>& paths,
    CleanMode mode, const std::optional<std::string>& out_dir);

}  // namespace quarlo::commands
