/*
 * Turns edit requests into argument lists for ExifTool. The from_json overloads read scopes,
 * restore items and write options from JSON and throw nlohmann's exceptions on wrong input; the
 * functions in args then build one string per argument. Single assignments share one builder, and
 * restoring reuses the date and location builders before it adds its own conditions. The remaining
 * helpers judge tag names, pick a separator for list values and print numbers. No mutable state is
 * shared, so calls are independent, but the order inside a returned list matters and must be kept.
 */
#include "exif_core/args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "exif_core/text.hpp"

namespace exif_core {

namespace {

// Absent, empty and whitespace-only text all count as blank; all_of is true for an empty string,
// so that case needs no test of its own.
bool blank(const std::optional<std::string>& s) {
    if (!s) return true;
    return std::all_of(s->begin(), s->end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// The value goes in unquoted, so it may hold spaces or further "=" signs. An empty value gives
// "-TAG=", which ExifTool takes as a deletion. A tag that ends in "-" or "+" gives the "-TAG-="
// and "-TAG+=" forms that restore() uses.
std::string assign(std::string_view tag, std::string_view value) {
    std::string out;
    out.reserve(tag.size() + value.size() + 2);
    out += '-';
    out += tag;
    out += '=';
    out += value;
    return out;
}

// A missing key and a null both give none; a value of the wrong type still throws from get<T>().
template <class T>
std::optional<T> optional_key(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// find() on an array or a string simply returns end(), so without this check such a value would
// read as an object with no keys. 302 is nlohmann's own id for a type mismatch.
void require_object(const nlohmann::json& j, const char* what) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(
            302, std::string(what) + " must be an object, but is " + j.type_name(), &j);
}

}  // namespace

std::optional<std::filesystem::path> WriteOptions::output() const {
    if (blank(output_dir)) return std::nullopt;
    return std::filesystem::path(*output_dir);
}

// A folder counts only while backups are on; a folder left in the options with keep_backup off has
// no effect.
std::optional<std::filesystem::path> WriteOptions::backup_folder() const {
    if (!keep_backup || blank(backup_dir)) return std::nullopt;
    return std::filesystem::path(*backup_dir);
}

// By default ExifTool keeps the old file beside the new one as "_original". That default stays
// when an output folder is set, or when a backup is wanted and no backup folder is named;
// otherwise it is switched off. With keep_backup on and a backup folder given, for example,
// "-overwrite_original" is passed.
std::vector<std::string> WriteOptions::args() const {
    std::vector<std::string> out;
    bool exiftool_keeps_copy = output() || (keep_backup && !backup_folder());
    if (!exiftool_keeps_copy) out.emplace_back("-overwrite_original");
    if (preserve_file_date) out.emplace_back("-P");
    return out;
}

// The comparison is case-sensitive, and get_ref throws when the value is not a string.
void from_json(const nlohmann::json& j, DateScope& out) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "all") {
        out = DateScope::All;
    } else if (s == "taken") {
        out = DateScope::Taken;
    } else {
        throw nlohmann::json::other_error::create(
            501, "unknown date scope \"" + s + "\", expected \"all\" or \"taken\"", &j);
    }
}

// All three keys are required, since at() throws on a missing one. The result is built in a local,
// so a throw leaves `out` as it was.
void from_json(const nlohmann::json& j, EraseScope& out) {
    require_object(j, "erase scope");
    EraseScope s;
    s.everything = j.at("everything").get<bool>();
    s.location = j.at("location").get<bool>();
    s.groups = j.at("groups").get<std::vector<std::string>>();
    out = std::move(s);
}

void from_json(const nlohmann::json& j, Restore& out) {
    require_object(j, "restore item");
    Restore r;
    r.date = optional_key<std::string>(j, "date");
    r.offset = optional_key<std::string>(j, "offset");
    r.lat = optional_key<double>(j, "lat");
    r.lon = optional_key<double>(j, "lon");
    r.alt = optional_key<double>(j, "alt");
    r.description = optional_key<std::string>(j, "description");
    r.people =
        optional_key<std::vector<std::string>>(j, "people").value_or(std::vector<std::string>{});
    out = std::move(r);
}

void from_json(const nlohmann::json& j, WriteOptions& out) {
    require_object(j, "write options");
    WriteOptions o;
    // A missing flag keeps the default of WriteOptions, but a null one throws, unlike the two
    // folders below, where null means none.
    if (auto it = j.find("keepBackup"); it != j.end()) o.keep_backup = it->get<bool>();
    if (auto it = j.find("preserveFileDate"); it != j.end()) o.preserve_file_date = it->get<bool>();
    o.output_dir = optional_key<std::string>(j, "outputDir");
    o.backup_dir = optional_key<std::string>(j, "backupDir");
    out = std::move(o);
}

namespace args {

// Takes a path or a bare extension: without a dot the whole text is compared, so "clip.MP4" and
// "mov" both match.
bool is_video_ext(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
    std::string lower(ext);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 12> kVideo = {
        "mp4", "mov", "m4v", "3gp", "3g2", "avi", "mkv", "mts", "lrv", "webm", "m2ts", "insv"};
    return std::find(kVideo.begin(), kVideo.end(), lower) != kVideo.end();
}

// AllDates is ExifTool's shortcut for DateTimeOriginal, CreateDate and ModifyDate. Videos need
// more names because the QuickTime container repeats its dates per track and per media.
std::vector<std::string> date_tags(bool taken, bool video) {
    if (taken && video) return {"QuickTime:CreateDate", "Keys:CreationDate", "DateTimeOriginal"};
    if (taken) return {"DateTimeOriginal"};
    if (video)
        return {"AllDates",        "QuickTime:CreateDate", "QuickTime:ModifyDate",
                "TrackCreateDate", "TrackModifyDate",      "MediaCreateDate",
                "MediaModifyDate", "Keys:CreationDate"};
    return {"AllDates"};
}

std::vector<std::string> set_date(const std::string& date, const std::optional<std::string>& offset,
                                  bool taken, bool video) {
    // "-m" makes ExifTool ignore minor errors, which would otherwise stop the write.
    std::vector<std::string> out{"-m"};
    if (video) {
        out.emplace_back("-api");
        // QuickTime dates are meant to be stored in UTC; with this option ExifTool converts the
        // given time. The offset therefore joins the value, as in "2023:01:15 12:00:00+02:00";
        // without one ExifTool assumes the local time zone.
        out.emplace_back("QuickTimeUTC=1");
        std::string value = date + offset.value_or("");
        for (const auto& tag : date_tags(taken, true))
            out.push_back(assign(tag, value));
        return out;
    }
    for (const auto& tag : date_tags(taken, false))
        out.push_back(assign(tag, date));
    // The EXIF dates carry no zone, so for photos the offset goes into tags of its own. With
    // `taken` only the offset that belongs to DateTimeOriginal is written, and without an offset
    // these tags are not touched.
    if (offset) {
        out.push_back(assign("OffsetTimeOriginal", *offset));
        if (!taken) {
            out.push_back(assign("OffsetTimeDigitized", *offset));
            out.push_back(assign("OffsetTime", *offset));
        }
    }
    return out;
}

// EXIF holds unsigned coordinates with the hemisphere in a separate Ref tag, so both are written:
// -33.5 gives "-GPSLatitude=-33.5" and "-GPSLatitudeRef=S".
std::vector<std::string> set_location(double lat, double lon, std::optional<double> alt) {
    std::vector<std::string> out{"-m"};
    out.push_back(assign("GPSLatitude", number(lat)));
    out.push_back(assign("GPSLatitudeRef", lat < 0 ? "S" : "N"));
    out.push_back(assign("GPSLongitude", number(lon)));
    out.push_back(assign("GPSLongitudeRef", lon < 0 ? "W" : "E"));
    if (alt) {
        // The sign lives in GPSAltitudeRef, so -12 becomes "12" with "Below Sea Level".
        out.push_back(assign("GPSAltitude", number(std::fabs(*alt))));
        out.push_back(assign("GPSAltitudeRef", *alt < 0 ? "Below Sea Level" : "Above Sea Level"));
    }
    // The video tags take latitude, longitude and altitude as one text, with 0 standing in for an
    // absent altitude. The "#" makes ExifTool take the value raw, without its print conversion.
    std::string coords = number(lat) + " " + number(lon) + " " + number(alt.value_or(0.0));
    for (const char* group : {"ItemList", "UserData", "Keys"})
        out.push_back(std::string("-") + group + ":GPSCoordinates#=" + coords);
    return out;
}

std::vector<std::string> erase(const EraseScope& scope) {
    std::vector<std::string> out;
    // This case returns early, so `location` and `groups` are ignored when everything goes.
    if (scope.everything) {
        out.emplace_back("-all=");
        // In TIFF-based files IFD0 also describes the image, so ExifTool does not drop it as a
        // whole; its descriptive tags are cleared by name.
        for (const char* tag :
             {"Artist", "Copyright", "ImageDescription", "Make", "Model", "Software", "DateTime",
              "HostComputer", "XP*", "Rating", "RatingPercent", "CameraSerialNumber"})
            out.push_back(std::string("-IFD0:") + tag + "=");
        return out;
    }
    // Walks the fixed list, not the request: names outside it are ignored, a repeated name gives
    // one argument, and matching is case-sensitive.
    for (const char* group : {"EXIF", "XMP", "IPTC", "QuickTime", "MakerNotes"}) {
        if (std::find(scope.groups.begin(), scope.groups.end(), group) != scope.groups.end())
            out.push_back(std::string("-") + group + ":all=");
    }
    if (scope.location) {
        // Covers the EXIF GPS directory, the XMP copies and the three QuickTime groups that
        // set_location() writes.
        for (const char* arg : {"-gps:all=", "-XMP-exif:GPS*=", "-ItemList:GPSCoordinates=",
                                "-UserData:GPSCoordinates=", "-Keys:GPSCoordinates="})
            out.emplace_back(arg);
    }
    return out;
}

// Gathers the plain assignments first, then copies them out with a condition before each when
// `only_missing` is set. People come last and are outside that condition.
std::vector<std::string> restore(const Restore& item, bool video, bool only_missing) {
    std::vector<std::string> gathered;
    if (item.date) {
        for (auto& arg : set_date(*item.date, item.offset, false, video)) {
            static constexpr std::string_view kAllDates = "-AllDates=";
            // AllDates is split into its three tags so that each can get its own condition below:
            // a file that has only CreateDate then keeps it and still receives the other two.
            if (arg.starts_with(kAllDates)) {
                auto value = std::string_view(arg).substr(kAllDates.size());
                for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
                    gathered.push_back(assign(tag, value));
            } else {
                gathered.push_back(std::move(arg));
            }
        }
    }
    // A position needs both halves; an altitude without them is dropped.
    if (item.lat && item.lon) {
        for (auto& arg : set_location(*item.lat, *item.lon, item.alt))
            gathered.push_back(std::move(arg));
    }
    if (item.description) {
        gathered.push_back(assign("ImageDescription", *item.description));
        gathered.push_back(assign("XMP-dc:Description", *item.description));
        if (video) gathered.push_back(assign("Keys:Description", *item.description));
    }
    // set_date() and set_location() each start with "-m"; one at the front of the final list is
    // enough.
    std::erase(gathered, std::string("-m"));

    std::vector<std::string> out{"-m"};
    for (auto& arg : gathered) {
        // "-TAG-=" before "-TAG=value" tells ExifTool to write only where the tag does not exist
        // yet. "-api" has no "=" and "QuickTimeUTC=1" no leading dash, so both pass through
        // without a condition.
        if (only_missing && arg.starts_with('-')) {
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                std::string_view name = std::string_view(arg).substr(1, eq - 1);
                if (!name.ends_with('-') && !name.ends_with('+')) {
                    // The condition names the tag without the raw marker: "-Keys:GPSCoordinates#=1
                    // 2 0" is preceded by "-Keys:GPSCoordinates-=".
                    while (name.ends_with('#'))
                        name.remove_suffix(1);
                    out.push_back("-" + std::string(name) + "-=");
                }
            }
        }
        out.push_back(std::move(arg));
    }
    // Removing a name and then adding it leaves it in the list once, whether or not it was there,
    // and keeps the other names.
    for (const auto& name : item.people) {
        out.push_back(assign("XMP-iptcExt:PersonInImage-", name));
        out.push_back(assign("XMP-iptcExt:PersonInImage+", name));
    }
    return out;
}

namespace {

bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::unicode_lower(a) == text::unicode_lower(b);
}

bool iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequal(s.substr(s.size() - suffix.size()), suffix);
}

// ASCII only and independent of the locale. This keeps out characters such as "=", "<", "#", "*"
// and "?", which have a meaning of their own in ExifTool's arguments.
bool key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// ExifTool takes "-NAME=..." for these as options that read tags from another file.
constexpr std::array<std::string_view, 6> kFileOptions = {
    "csv", "j", "json", "tagsFromFile", "allTagsFromFile", "addTagsFromFile"};
// Pseudo tags no edit names: links, test renames, geotagging from a track, owners.
constexpr std::array<std::string_view, 8> kNeverWritten = {
    "HardLink", "SymLink", "TestName", "Geotag", "Geotime", "Geosync", "FileUserID", "FileGroupID"};
// Pseudo tags the tag editor offers for a file's own name, folder, dates and permissions.
constexpr std::array<std::string_view, 5> kEditorFileTags = {
    "FileName", "Directory", "FileModifyDate", "FileCreateDate", "FilePermissions"};

template <std::size_t N>
bool named_in(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return iequal(n, name); });
}

}  // namespace

// Returns none for an acceptable key, else a sentence for the user. `part` counts the characters
// since the last colon: 0 marks an empty part, as in "EXIF::Artist" or "EXIF:", and npos a
// forbidden character.
std::optional<std::string> key_problem(std::string_view key, FileTags file_tags) {
    if (key.empty()) return std::string("The tag name is empty.");
    std::size_t part = 0;
    for (char c : key) {
        if (c == ':') {
            if (part == 0) break;
            part = 0;
        } else if (!key_char(c)) {
            part = std::string::npos;
            break;
        } else {
            ++part;
        }
    }
    // A dash is fine inside, as in "XMP-dc:Title", but at the end it would turn "-Artist=x" into
    // "-Artist-=x", which removes a value instead of setting one.
    if (part == 0 || part == std::string::npos || key.front() == '-' || key.back() == '-')
        return quoted(key) +
               " is not a tag name: only letters, digits, \"-\" and \"_\", with groups joined by "
               "\":\", are allowed.";
    // The whole key is compared here, because only a bare name reads as an option; the file-system
    // tags below are matched on the last part, so a prefix as in "System:FileName" does not hide
    // them.
    if (named_in(kFileOptions, key))
        return quoted(key) + " is not a tag name: ExifTool reads it as an option.";
    // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole key is the name.
    std::string_view name = key.substr(key.rfind(':') + 1);
    bool editor_tag = named_in(kEditorFileTags, name);
    if (named_in(kNeverWritten, name) || (editor_tag && file_tags == FileTags::Refused))
        return quoted(key) +
               " is one of ExifTool's file-system tags, which rename, move, link or re-date the "
               "file instead of writing metadata; it is not written here.";
    return std::nullopt;
}

// AllDates needs its own test because it ends in "Dates"; DateTimeOriginal matches neither and
// gives false.
bool is_quicktime_date_key(std::string_view key) {
    std::string_view name = key.substr(key.rfind(':') + 1);
    return iends_with(name, "Date") || iequal(name, "AllDates");
}

std::string list_separator(const std::vector<std::string>& items,
                           const std::vector<std::string>& plain) {
    auto in_items = [&](std::string_view sep) {
        return std::any_of(items.begin(), items.end(),
                           [&](const std::string& s) { return s.find(sep) != std::string::npos; });
    };
    // Looks for a bare comma, so an item "a,b" already rules out ", ". `plain` matters only for
    // the other separators: items "a,b" and "c;d" with no "|" anywhere give "|".
    if (!in_items(",")) return ", ";
    auto in_any = [&](std::string_view sep) {
        return in_items(sep) || std::any_of(plain.begin(), plain.end(), [&](const std::string& s) {
                   return s.find(sep) != std::string::npos;
               });
    };
    for (std::string_view sep : {";", "|", "/"})
        if (!in_any(sep)) return std::string(sep);
    // A run longer than any text cannot be in one.
    std::string sep = ";;";
    while (in_any(sep))
        sep += ';';
    return sep;
}

// Gives the shortest decimal text that reads back as the same double, without an exponent and with
// a point under any locale: 1e-7 becomes "0.0000001".
std::string number(double value) {
    if (value == 0.0) return "0";  // also -0: zero is neither north nor south
    // Fixed notation can be long: the largest double has 309 digits and the smallest need over 320
    // places, which 400 characters hold.
    std::array<char, 400> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buf.data(), res.ptr);
}

}  // namespace args

}  // namespace exif_core
