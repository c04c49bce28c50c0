#include "commands/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "commands/files.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

std::string lossy(const std::string& s) {
    return exif_core::quick::utf8_lossy(s);
}

// One new sidecar. ExifTool expands "%" codes in an -o name, so a sidecar name with "%" is
// written under a private %-free name and moved into place afterwards.
exif_core::Result<FileResult, std::string> write_sidecar(const EngineRun& run,
                                                         const std::string& path,
                                                         const fs::path& dir) {
    fs::path name = fs::path(path).filename().stem();
    fs::path sidecar = unique_path(dir / (name.string() + ".xmp"));
    std::optional<fs::path> alias;
    if (sidecar.string().find('%') != std::string::npos) alias = private_name("xmp-", "xmp");
    RunOutcome o = run({"-o", alias ? alias->string() : sidecar.string(), path});
    if (!o.output) return exif_core::fail(o.error);
    FileResult r = summary_result(path, exif_core::WriteSummary::parse(*o.output));
    if (alias && is_regular(*alias)) {
        sidecar = unique_path(dir / (name.string() + ".xmp"));
        if (auto err = move_no_replace(*alias, sidecar)) {
            ::unlink(alias->c_str());
            r.ok = false;
            r.message = *err;
            return r;
        }
    }
    r.ok = is_regular(sidecar);
    if (r.ok) r.output = lossy(sidecar.string());
    return r;
}

// Quoted when a reader would otherwise split the field or lose its edge spaces.
void append_text_field(std::string& out, const std::string& text) {
    bool quote = text.find_first_of(",\"\n\r") != std::string::npos ||
                 (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Fixed six decimals without the locale: the window's toolkit may have set a decimal comma.
void append_coordinate(std::string& out, const std::optional<double>& v) {
    if (!v) return;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 6);
    if (ec == std::errc()) out.append(buf, end);
}

}  // namespace

std::optional<ExportFormat> export_format_from(std::string_view text) {
    if (text == "json") return ExportFormat::JsonFile;
    if (text == "csv") return ExportFormat::CsvFile;
    if (text == "xmp") return ExportFormat::XmpSidecars;
    if (text == "txt") return ExportFormat::TextFile;
    return std::nullopt;
}

std::vector<std::string> export_args(ExportFormat format) {
    switch (format) {
        case ExportFormat::JsonFile:
            return {"-j", "-a", "-G1"};
        case ExportFormat::CsvFile:
            return {"-csv", "-a", "-G1"};
        case ExportFormat::TextFile:
            return {"-a", "-G1"};
        case ExportFormat::XmpSidecars:
            break;
    }
    return {};
}

exif_core::Result<std::vector<FileResult>, std::string> export_metadata(
    const EngineRun& run, const std::vector<std::string>& paths, ExportFormat format,
    const std::string& dest) {
    std::vector<FileResult> results;
    if (paths.empty()) return results;
    if (format == ExportFormat::XmpSidecars) {
        for (const auto& path : paths) {
            auto r = write_sidecar(run, path, dest);
            if (!r) return exif_core::fail(r.error());
            results.push_back(std::move(r).value());
        }
        return results;
    }
    auto args = export_args(format);
    args.insert(args.end(), paths.begin(), paths.end());
    // The engine is held for the request only; the file is written after it is released.
    RunOutcome o = run(args);
    if (!o.output) return exif_core::fail(o.error);
    if (auto err = replace_file(dest, o.output->stdout_bytes)) return exif_core::fail(*err);
    results.push_back({dest, true, true, dest, ""});
    return results;
}

std::string map_csv(const std::vector<exif_core::QuickInfo>& items) {
    std::string out = "File,DateTaken,Latitude,Longitude\r\n";
    for (const auto& q : items) {
        append_text_field(out, q.path);
        out += ',';
        // A date comes from the file's own tags, and the date parser accepts trailing text: a
        // line break in it must not start a row of its own.
        if (q.dateTaken) append_text_field(out, *q.dateTaken);
        out += ',';
        append_coordinate(out, q.lat);
        out += ',';
        append_coordinate(out, q.lon);
        out += "\r\n";
    }
    return out;
}

CommandResult export_map_csv(const std::vector<exif_core::QuickInfo>& items,
                             const std::string& dest) {
    if (auto err = replace_file(dest, map_csv(items))) return exif_core::fail(*err);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quarlo::commands
