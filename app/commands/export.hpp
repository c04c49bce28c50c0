#pragma once
// Metadata written out to files the user chose: ExifTool's JSON, CSV or text listing of many
// files in one file, or one XMP sidecar per file; and the photo map's small CSV report, written
// natively.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/write.hpp"
#include "core/context.hpp"
#include "exif_core/quick.hpp"

namespace quarlo::commands {

enum class ExportFormat { JsonFile, CsvFile, XmpSidecars, TextFile };

// "json", "csv", "xmp" or "txt"; anything else is not a format.
std::optional<ExportFormat> export_format_from(std::string_view text);

// The ExifTool options that come before the paths of a listing (not for XMP sidecars).
std::vector<std::string> export_args(ExportFormat format);

// JsonFile, CsvFile, TextFile: one request for all paths, its standard output becomes `dest` (one
// result for `dest`). XmpSidecars: one request per path, each writing a new sidecar into the folder
// `dest` (one result per path). An engine failure fails the whole command.
exif_core::Result<std::vector<FileResult>, std::string> export_metadata(
    const EngineRun& run, const std::vector<std::string>& paths, ExportFormat format,
    const std::string& dest);

// The map report's text: a header and one CRLF-ended line per item.
std::string map_csv(const std::vector<exif_core::QuickInfo>& items);
// Writes map_csv(items) to `dest`, replacing what is there; null or the system error text.
CommandResult export_map_csv(const std::vector<exif_core::QuickInfo>& items,
                             const std::string& dest);

}  // namespace quarlo::commands
