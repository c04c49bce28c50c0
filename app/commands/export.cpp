#include "commands/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "commands/files.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

std::string lossy(const std::string& s) {
    return exif_core::text::utf8_lossy(s);
}

// One new sidecar. ExifTool writes it under a private name, where nothing can be planted (it would
// follow a link at an -o target and expand "%" codes in the name), and it is moved into place
// without replacing anything.
exif_core::Result<FileResult, std::string> write_sidecar(const EngineRun& run,
                                                         const std::string& path,
                                                         const std::string& name,
                                                         const fs::path& dir) {
    fs::path stem = fs::path(path).filename().stem();
    auto staged = private_name("xmp-", "xmp");
    if (!staged) return exif_core::fail(staged.error());
    RunOutcome o = run({"-o", staged.value().string(), name});
    if (!o.output) {
        ::unlink(staged.value().c_str());
        return exif_core::fail(o.error);
    }
    FileResult r = summary_result(path, exif_core::WriteSummary::parse(*o.output));
    r.ok = false;
    if (!is_regular(staged.value())) return r;
    auto placed =
        place_new_file(staged.value(), [&] { return unique_path(dir / (stem.string() + ".xmp")); });
    if (!placed) {
        r.message = placed.error();
        return r;
    }
    r.ok = true;
    r.output = lossy(placed.value().string());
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

std::string json_string(const std::string& text) {
    return nlohmann::json(lossy(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool csv_field_edge(const std::string& text, std::size_t at, bool before) {
    if (before) return at == 0 || text[at - 1] == ',' || text[at - 1] == '\n';
    return at == text.size() || text[at] == ',' || text[at] == '\r' || text[at] == '\n';
}

// ExifTool reports a file read through an alias under the alias's path, folder and name; the
// report shows the file's own, in the format's own quoting. Only whole values are replaced.
std::string restore_report(std::string text, ExportFormat format, const FileArgs& files) {
    for (const auto& [token, own] : files.substitutions()) {
        std::string find = token, put = lossy(own);
        if (format == ExportFormat::JsonFile) {
            find = json_string(token);
            put = json_string(own);
        } else if (format == ExportFormat::CsvFile) {
            put.clear();
            append_text_field(put, lossy(own));
        }
        for (auto at = text.find(find); at != std::string::npos; at = text.find(find, at)) {
            bool whole =
                format != ExportFormat::CsvFile ||
                (csv_field_edge(text, at, true) && csv_field_edge(text, at + find.size(), false));
            if (!whole) {
                at += find.size();
                continue;
            }
            text.replace(at, find.size(), put);
            at += put.size();
        }
    }
    return text;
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
    FileArgs files;
    auto names = files.names(paths);
    if (!names) return exif_core::fail(names.error());
    if (format == ExportFormat::XmpSidecars) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            auto r = write_sidecar(run, paths[i], names.value()[i], dest);
            if (!r) return exif_core::fail(files.restore(r.error()));
            r.value().message = files.restore(std::move(r.value().message));
            results.push_back(std::move(r).value());
        }
        return results;
    }
    auto args = export_args(format);
    args.insert(args.end(), names.value().begin(), names.value().end());
    // The engine is held for the request only; the file is written after it is released.
    RunOutcome o = run(args);
    if (!o.output) return exif_core::fail(o.error);
    std::string report = restore_report(std::move(o.output->stdout_bytes), format, files);
    if (auto err = replace_file(dest, report)) return exif_core::fail(*err);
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
