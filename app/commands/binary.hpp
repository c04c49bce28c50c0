#pragma once
// Saving the raw bytes of one binary tag (a preview, a thumbnail, an ICC profile) to a file.
#include <string>
#include <vector>

#include "commands/write.hpp"
#include "core/context.hpp"

namespace quarlo::commands {

std::vector<std::string> extract_binary_args(const std::string& path, const std::string& key);

// Null, or "EXIFTOOL_NOT_FOUND", the ExifTool error text, "EMPTY" when nothing was printed for the
// tag (then `dest` is left alone), or the system error text of the write.
CommandResult extract_binary(const EngineRun& run, const std::string& path, const std::string& key,
                             const std::string& dest);

}  // namespace quarlo::commands
