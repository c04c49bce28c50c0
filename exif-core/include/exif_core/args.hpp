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

// Which of ExifTool's file-system pseudo tags a key may name. The tag editor offers the five the
// metadata model marks writable (FileName, Directory, FileModifyDate, FileCreateDate,
// FilePermissions) because the user edits them there on purpose; batch writes and imported
// presets name none of them.
enum class FileTags { Refused, Editable };

// Why `key` cannot be handed to ExifTool as the tag of an assignment, or nothing when it can. A
// key is group prefixes and a tag name joined by ":", each made of ASCII letters, digits, "-" and
// "_"; it neither starts nor ends with "-" (ExifTool would read an operator), and it names no
// option that reads another file (-csv=, -json=, -tagsFromFile=) and no file-system pseudo tag
// beyond what `file_tags` allows (those rename, move, link or re-date the file, or read a track).
std::optional<std::string> key_problem(std::string_view key, FileTags file_tags);

// True when the tag a key names can be one of QuickTime's date-time tags, which ExifTool stores as
// UTC only with "-api QuickTimeUTC=1" (the reads use it, so the writes must too): its name ends
// in "Date" or it is the AllDates shortcut, in any letter case.
bool is_quicktime_date_key(std::string_view key);

// The "-sep" text for a write of the list items `items` whose other values are `plain`. ExifTool
// splits a list value at the separator, reading a blank in it as any run of white space, so ", "
// serves only while no item holds a comma; otherwise the first of ";", "|", "/", ";;", ";;;" ...
// that appears in no item and no other value (which are then never split).
std::string list_separator(const std::vector<std::string>& items,
                           const std::vector<std::string>& plain = {});

}  // namespace args

}  // namespace exif_core
