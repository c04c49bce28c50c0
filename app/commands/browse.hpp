#pragma once
// Browsing: opened files and folders become browser records, read natively on a few threads and
// completed through ExifTool where the native reader could not.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/write.hpp"
#include "exif_core/quick.hpp"

namespace quarlo::commands {

// Minutes east of UTC of the page's clock; the rename planner uses it for files without a date.
extern std::atomic<std::int32_t> LOCAL_OFFSET;

// quick::read over up to 8 threads; one record per path, in input order.
std::vector<exif_core::QuickInfo> read_parallel(const std::vector<std::string>& paths);

// The files an open of `paths` covers: folders walked, files taken as given, anything else
// skipped, at most 20,000 in all.
std::vector<std::string> collect_open_paths(const std::vector<std::string>& paths, bool recursive);

// The one ExifTool request that completes records the native reader could not fill.
std::vector<std::string> fill_info_args(const std::vector<std::string>& paths);
// Records for ExifTool's JSON answer, merged over the native reads of the same files.
std::vector<exif_core::QuickInfo> merge_fill_output(const std::string& stdout_text);

// Runs the request through `run` (the engine acquired for this request) and merges the answer.
// Fails with "EXIFTOOL_NOT_FOUND" or the ExifTool error text.
exif_core::Result<std::vector<exif_core::QuickInfo>, std::string> fill_info_with(
    const EngineRun& run, const std::vector<std::string>& paths);

nlohmann::ordered_json to_json(const std::vector<exif_core::QuickInfo>& records);

}  // namespace quarlo::commands
