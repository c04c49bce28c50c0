#pragma once
// Whole-file reads of files named by the page or found beside its files (tracks, sidecars), with
// a ceiling on what is held in memory.
#include <cstddef>
#include <filesystem>
#include <string>

#include "exif_core/result.hpp"

namespace quarlo::commands {

// The bytes of the regular file at `path` (symbolic links followed), or the error number: EISDIR
// for a folder, EINVAL for anything else that is not a regular file (a FIFO or a device would
// block the reader or never end), EFBIG when the file holds more than `limit` bytes.
exif_core::Result<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t limit);

}  // namespace quarlo::commands
