#pragma once
// Whole-file reads of files named by the page or found beside its files (tracks, sidecars,
// pictures, JSON imports) and of the app's own private files, with a ceiling on what is held in
// memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exif_core/result.hpp"

namespace quarlo::commands {

// Whether a symbolic link at the path itself is followed or refused (ELOOP).
enum class Links { Follow, Refuse };

// The bytes of the regular file at `path`, or the error number: EISDIR for a folder, EINVAL for
// anything else that is not a regular file (a FIFO or a device would block the reader or never
// end), EFBIG when the file holds more than `limit` bytes.
exif_core::Result<std::string, int> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t limit,
                                                      Links links = Links::Follow);
exif_core::Result<std::vector<std::uint8_t>, int> read_regular_bytes(
    const std::filesystem::path& path, std::size_t limit, Links links = Links::Follow);

}  // namespace quarlo::commands
