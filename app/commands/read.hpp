#pragma once
// Reading for the page: every tag of one file, one raw value, the tag catalogue search, a
// file's kind, and the dates that file names hold.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/write.hpp"
#include "exif_core/metadata.hpp"
#include "exif_core/result.hpp"

namespace quarlo::commands {

// Whether `path` may be handed to ExifTool for reading: a regular file (links followed), or a
// path without a status (missing, not searchable), which it answers like any file it cannot
// read. ExifTool reads what it is given to
// the end under the engine lock, so a FIFO or a device (a link to /dev/zero named like a photo)
// would hold every other user of the engine for good, and so would a folder holding one.
bool engine_may_read(const std::string& path);

std::vector<std::string> read_metadata_args(const std::string& path, bool numeric);
std::vector<std::string> raw_value_args(const std::string& path, const std::string& key);

// Fails with "EXIFTOOL_NOT_FOUND", the ExifTool error text or "NO_METADATA".
exif_core::Result<exif_core::FileMetadata, std::string> read_metadata(const EngineRun& run,
                                                                      const std::string& path,
                                                                      bool numeric);
exif_core::Result<std::string, std::string> raw_value(const EngineRun& run, const std::string& path,
                                                      const std::string& key);

nlohmann::ordered_json names_to_dates(const std::vector<std::string>& paths,
                                      std::int32_t local_offset);

}  // namespace quarlo::commands
