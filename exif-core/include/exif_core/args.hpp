#pragma once
// The ExifTool arguments of the edits (dates, locations, erasing, restoring from sidecar data) and
// the write options every write command receives. Pure functions: nothing here touches a file or
// runs ExifTool, and nothing validates dates, coordinates or names (ExifTool reports what it
// cannot write).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace exif_core {

// Which dates an edit touches. JSON: "all" or "taken".
enum class DateScope { All, Taken };

// What an erase removes. JSON: {"everything", "location", "groups"}, all required.
struct EraseScope {
    bool everything = false;
    bool location = false;
    // Only "EXIF", "XMP", "IPTC", "QuickTime" and "MakerNotes" have an effect (case matters).
    std::vector<std::string> groups;

    bool operator==(const EraseScope&) const = default;
};

// What a sidecar scan found for one file. JSON: every key optional and nullable.
struct Restore {
    std::optional<std::string> date;    // EXIF form, 2020:01:02 03:04:05
    std::optional<std::string> offset;  // +02:00
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> alt;
    std::optional<std::string> description;
    std::vector<std::string> people;

    bool operator==(const Restore&) const = default;
};

// The "opts" of every write command. JSON keys "keepBackup", "preserveFileDate", "outputDir",
// "backupDir", all optional; unknown keys are ignored.
struct WriteOptions {
    bool keep_backup = false;
    bool preserve_file_date = false;
    std::optional<std::string> output_dir;
    std::optional<std::string> backup_dir;

    // output_dir unless absent or blank.
    std::optional<std::filesystem::path> output() const;
    // backup_dir when keep_backup is set and backup_dir is not blank.
    std::optional<std::filesystem::path> backup_folder() const;
    // "-overwrite_original" unless ExifTool must keep a new file or its own "_original" backup,
    // then "-P" when the file date is kept.
    std::vector<std::string> args() const;

    bool operator==(const WriteOptions&) const = default;
};

// JSON readers (nlohmann's from_json convention). A wrong type or a missing required key throws
// nlohmann::json::exception with a text that names the problem.
void from_json(const nlohmann::json& j, DateScope& out);
void from_json(const nlohmann::json& j, EraseScope& out);
void from_json(const nlohmann::json& j, Restore& out);
void from_json(const nlohmann::json& j, WriteOptions& out);

namespace args {

// True for the twelve video extensions (mp4, mov, m4v, 3gp, 3g2, avi, mkv, mts, lrv, webm, m2ts,
// insv) after the last "." of `path`, or for the whole text when it has no ".".
bool is_video_ext(std::string_view path);

// The date tags an edit writes, in writing order.
std::vector<std::string> date_tags(bool taken, bool video);

std::vector<std::string> set_date(const std::string& date, const std::optional<std::string>& offset,
                                  bool taken, bool video);

std::vector<std::string> set_location(double lat, double lon, std::optional<double> alt);

std::vector<std::string> erase(const EraseScope& scope);

std::vector<std::string> restore(const Restore& item, bool video, bool only_missing);

// The shortest decimal text that reads back as `value`, never in exponent form: 48.8566, 2, -5,
// 0.0000001.
std::string number(double value);

}  // namespace args

}  // namespace exif_core
