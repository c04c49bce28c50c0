/*
 * Asks ExifTool for a file's metadata or one raw value and turns its output into results, and
 * reads dates out of file names. Both queries take the name to pass from FileArgs, refuse what
 * exists but is not a regular file, run the engine, and use the same FileArgs to put the file's
 * own name back where ExifTool reported an alias.
 */
#include "commands/read.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "exif_core/name_dates.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

// -G0:1 supplies the group0 that read_metadata checks, -a keeps duplicate tags and -x leaves out
// ExifTool's own. QuickTimeUTC=1 has QuickTime times read as UTC.
std::vector<std::string> read_metadata_args(const std::string& path, bool numeric) {
    std::vector<std::string> a;
    if (numeric) a.push_back("-n");
    a.insert(a.end(),
             {"-j", "-a", "-G0:1", "-s", "-x", "ExifTool:all", "-api", "QuickTimeUTC=1", path});
    return a;
}

// The "#" asks for the unconverted value of this tag alone, and -s3 prints values without names:
// "Orientation" gives "-Orientation#" and output such as "6".
std::vector<std::string> raw_value_args(const std::string& path, const std::string& key) {
    return {"-s3", "-a", "-" + key + "#", path};
}

bool engine_may_read(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined passes, so that ExifTool reports the error itself. A pipe is
    // refused, as opening one could wait forever for a writer.
    if (::stat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode);
}

namespace {

// A file read through an alias is reported under the alias's path, folder and name: a value that
// is one of those is the file's own.
std::string own_value(const FileArgs& files, std::string value) {
    for (const auto& [token, own] : files.substitutions())
        if (value == token) return exif_core::text::utf8_lossy(own);
    return value;
}

}  // namespace

exif_core::Result<exif_core::FileMetadata, std::string> read_metadata(const EngineRun& run,
                                                                      const std::string& path,
                                                                      bool numeric) {
    FileArgs files;
    auto name = files.name(path);
    if (!name) return exif_core::fail(name.error());
    if (!engine_may_read(path)) return exif_core::fail(exif_core::text::errno_text(EINVAL));
    RunOutcome o = run(read_metadata_args(name.value(), numeric));
    if (!o.output) return exif_core::fail(o.error);
    auto list =
        exif_core::metadata::parse_json(exif_core::text::utf8_lossy(o.output->stdout_bytes));
    if (list.empty()) return exif_core::fail(std::string("NO_METADATA"));
    exif_core::FileMetadata meta = std::move(list.back());
    // ExifTool names the file in its own text form, which replaces bytes that are not UTF-8.
    meta.path = path;
    // Only the file's name and folder tags are touched; an embedded tag may hold the same text by
    // chance.
    for (auto& t : meta.tags) {
        if ((t.group0 == "File" || t.group0 == "System") &&
            (t.name == "FileName" || t.name == "Directory"))
            t.value = own_value(files, std::move(t.value));
    }
    meta.read_only = is_read_only(path);
    return meta;
}

exif_core::Result<std::string, std::string> raw_value(const EngineRun& run, const std::string& path,
                                                      const std::string& key) {
    FileArgs files;
    auto name = files.name(path);
    if (!name) return exif_core::fail(name.error());
    if (!engine_may_read(path)) return exif_core::fail(exif_core::text::errno_text(EINVAL));
    RunOutcome o = run(raw_value_args(name.value(), key));
    if (!o.output) return exif_core::fail(o.error);
    std::string text = exif_core::text::utf8_lossy(o.output->stdout_bytes);
    // With -a several values may come, one per line; "6\r\n8\n" gives "6". Empty output gives an
    // empty string, not an error.
    auto nl = text.find('\n');
    if (nl != std::string::npos) {
        text.resize(nl);
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return own_value(files, std::move(text));
}

nlohmann::ordered_json names_to_dates(const std::vector<std::string>& paths,
                                      std::int32_t local_offset) {
    // Starts as an array, so no paths give [] rather than null. A name without a date keeps its
    // pair, with null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& p : paths) {
        auto found = exif_core::dates::name_date(file_name_text(p), local_offset);
        out.push_back(nlohmann::ordered_json::array(
            {nlohmann::ordered_json(p),
             found ? nlohmann::ordered_json(*found) : nlohmann::ordered_json(nullptr)}));
    }
    return out;
}

}  // namespace quarlo::commands
