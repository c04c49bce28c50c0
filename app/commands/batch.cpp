/*
 * Turns a JSON description of one bulk edit into ExifTool argument lists and runs them.
 * parse_batch_op picks the operation by its "type" field, reads the values through small typed
 * readers and throws DecodeError at the first problem. batch_jobs visits the resulting variant and
 * builds the jobs without running anything. run_batch first registers the operation's extra input
 * file, because the jobs must use the name FileArgs gives it, then passes the jobs to run_each and
 * sends the messages back through the same FileArgs. Geotagging alone adds a second pass, over the
 * videos it changed.
 */
#include "commands/batch.hpp"

#include <cstdlib>
#include <limits>

namespace quarlo::commands {

using nlohmann::json;

namespace {

// Returns a reference into j, so j must outlive its use. A key that is present but null passes
// here and is left for the typed reader to refuse.
const json& field(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw DecodeError(std::string("missing field `") + key + "`");
    return *it;
}

// Missing and null mean the same here: both give nullptr.
const json* optional_field(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrong_type(const char* key, const char* expected) {
    throw DecodeError(std::string("invalid type for `") + key + "`: expected " + expected);
}

std::string text(const json& v, const char* key) {
    if (!v.is_string()) wrong_type(key, "a string");
    return v.get<std::string>();
}

bool boolean(const json& v, const char* key) {
    if (!v.is_boolean()) wrong_type(key, "a boolean");
    return v.get<bool>();
}

double number(const json& v, const char* key) {
    if (!v.is_number()) wrong_type(key, "a number");
    return v.get<double>();
}

// nlohmann keeps parsed non-negative integers as unsigned, so these need their own upper check:
// 9223372036854775808 is refused instead of wrapping to a negative number. A float such as 1.0 is
// refused too.
std::int64_t i64(const json& v, const char* key) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrong_type(key, "a 64-bit signed integer");
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (!v.is_number_integer()) wrong_type(key, "a 64-bit signed integer");
    return v.get<std::int64_t>();
}

// Accepts 0 to 4294967295 from either integer form the library stores. Larger values and negatives
// such as -1 throw instead of being cut to 32 bits.
std::uint32_t u32(const json& v, const char* key) {
    if (!v.is_number_integer()) wrong_type(key, "a 32-bit unsigned integer");
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<std::uint32_t>::max())
            wrong_type(key, "a 32-bit unsigned integer");
        return static_cast<std::uint32_t>(u);
    }
    auto s = v.get<std::int64_t>();
    if (s < 0 || s > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        wrong_type(key, "a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(s);
}

// An empty string counts as given and comes back as "", not as nullopt; a value of another type
// throws.
std::optional<std::string> opt_text(const json& j, const char* key) {
    if (const json* v = optional_field(j, key)) return text(*v, key);
    return std::nullopt;
}

const json& array(const json& v, const char* key) {
    if (!v.is_array()) wrong_type(key, "an array");
    return v;
}

exif_core::DateScope date_scope(const json& v) {
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "all") return exif_core::DateScope::All;
        if (s == "taken") return exif_core::DateScope::Taken;
        throw DecodeError("unknown variant `" + s + "` for `scope`, expected `all` or `taken`");
    }
    wrong_type("scope", "a string");
}

// Finds from_json through T's own namespace and turns the library's exceptions into DecodeError,
// so a caller of parse_batch_op sees one error type for bad input. T must be default
// constructible.
template <class T>
T via_from_json(const json& v, const char* key) {
    try {
        T out;
        from_json(v, out);
        return out;
    } catch (const json::exception& e) {
        throw DecodeError(std::string("invalid `") + key + "`: " + e.what());
    }
}

// Batch writes name no file-system pseudo tag: a preset or an edit applied to many files never
// renames, moves or links them.
std::string tag_key(const json& v, const char* key) {
    std::string k = text(v, key);
    if (auto problem = exif_core::args::key_problem(k, exif_core::args::FileTags::Refused))
        throw DecodeError("invalid `" + std::string(key) + "`: " + *problem);
    return k;
}

CopySet copy_set(const json& v) {
    static const std::pair<const char*, CopySet> names[] = {
        {"all", CopySet::All},       {"dates", CopySet::Dates},
        {"gps", CopySet::Gps},       {"camera", CopySet::Camera},
        {"rights", CopySet::Rights}, {"description", CopySet::Description}};
    std::string s = text(v, "sets");
    for (const auto& [name, set] : names)
        if (s == name) return set;
    throw DecodeError("unknown variant `" + s + "` for `sets`");
}

// Compares the whole name, ignoring ASCII case and independent of the locale: "Keywords" matches,
// while "IPTC:Keywords" already fails on its length.
bool is_keywords(const std::string& tag) {
    static const char k[] = "keywords";
    if (tag.size() != 8) return false;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = tag[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != k[i]) return false;
    }
    return true;
}

std::string assign(const std::string& tag, const std::string& value) {
    return "-" + tag + "=" + value;
}

// The lists are static, so the returned reference stays valid. The entries are meant to follow
// -tagsFromFile, where "-TAG" copies a tag under its own name.
const std::vector<std::string>& copy_args(CopySet set) {
    static const std::vector<std::string> all{"-all:all"};
    static const std::vector<std::string> dates{"-AllDates", "-OffsetTime", "-OffsetTimeOriginal",
                                                "-OffsetTimeDigitized", "-SubSecTimeOriginal"};
    // The entries with "<" fill a destination from a differently named source: the three
    // GPSCoordinates tags take their value from GPSPosition.
    static const std::vector<std::string> gps{"-gps:all",
                                              "-GPSLatitude",
                                              "-GPSLatitudeRef",
                                              "-GPSLongitude",
                                              "-GPSLongitudeRef",
                                              "-GPSAltitude",
                                              "-GPSAltitudeRef",
                                              "-Keys:GPSCoordinates<GPSPosition",
                                              "-UserData:GPSCoordinates<GPSPosition",
                                              "-ItemList:GPSCoordinates<GPSPosition"};
    static const std::vector<std::string> camera{
        "-Make",     "-Model",        "-LensMake",        "-LensModel",
        "-LensInfo", "-SerialNumber", "-LensSerialNumber"};
    static const std::vector<std::string> rights{"-Artist",
                                                 "-Copyright",
                                                 "-XMP-dc:Creator",
                                                 "-XMP-dc:Rights",
                                                 "-XMP-photoshop:Credit",
                                                 "-XMP-xmpRights:UsageTerms",
                                                 "-XMP-xmpRights:WebStatement"};
    static const std::vector<std::string> description{
        "-ImageDescription", "-XMP-dc:Title",          "-XMP-dc:Description", "-XMP-dc:Subject",
        "-IPTC:Keywords",    "-IPTC:Caption-Abstract", "-IPTC:ObjectName"};
    switch (set) {
        case CopySet::All:
            return all;
        case CopySet::Dates:
            return dates;
        case CopySet::Gps:
            return gps;
        case CopySet::Camera:
            return camera;
        case CopySet::Rights:
            return rights;
        case CopySet::Description:
            return description;
    }
    return all;
}

// Merges several lambdas into one visitor with an operator() for each operation. std::visit needs
// a match for each alternative, so a new operation in BatchOp will not compile until batch_jobs
// handles it.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

}  // namespace

// Reads "type" first, since it decides which other fields are required; fields that the chosen
// operation does not use are ignored. Names are compared exactly, so "setmany" is an unknown
// variant.
BatchOp parse_batch_op(const json& j) {
    if (!j.is_object()) wrong_type("op", "an object");
    const std::string type = text(field(j, "type"), "type");
    if (type == "setMany") {
        op::SetMany o;
        // Fields come as an array of pairs, not an object, which keeps their order and allows a
        // tag to appear twice. A pair looks like ["Artist", "Ann"] or ["Keywords", ["a", "b"]].
        for (const auto& pair : array(field(j, "fields"), "fields")) {
            if (!pair.is_array() || pair.size() != 2)
                wrong_type("fields", "pairs of a tag and a string or a list of strings");
            auto value = tag_value(pair[1]);
            if (!value) wrong_type("fields", "pairs of a tag and a string or a list of strings");
            o.fields.emplace_back(tag_key(pair[0], "fields"), std::move(*value));
        }
        return o;
    }
    if (type == "erase")
        return op::Erase{via_from_json<exif_core::EraseScope>(field(j, "scope"), "scope")};
    if (type == "setDate") {
        op::SetDate o;
        o.value = text(field(j, "value"), "value");
        o.offset = opt_text(j, "offset");
        o.scope = date_scope(field(j, "scope"));
        return o;
    }
    if (type == "setDates") {
        op::SetDates o;
        for (const auto& item : array(field(j, "items"), "items")) {
            if (!item.is_array() || item.size() != 3)
                wrong_type("items", "[path, date, offset] arrays");
            op::DatedItem d{text(item[0], "items"), text(item[1], "items"), std::nullopt};
            // The third element must be there even without an offset; null then stands for none.
            if (!item[2].is_null()) d.offset = text(item[2], "items");
            o.items.push_back(std::move(d));
        }
        o.scope = date_scope(field(j, "scope"));
        return o;
    }
    if (type == "shiftDate") {
        op::ShiftDate o;
        o.seconds = i64(field(j, "seconds"), "seconds");
        o.scope = date_scope(field(j, "scope"));
        return o;
    }
    if (type == "setLocation") {
        op::SetLocation o;
        o.lat = number(field(j, "lat"), "lat");
        o.lon = number(field(j, "lon"), "lon");
        if (const json* v = optional_field(j, "alt")) o.alt = number(*v, "alt");
        return o;
    }
    if (type == "removeLocation") return op::RemoveLocation{};
    if (type == "copyFrom") {
        op::CopyFrom o;
        o.source = text(field(j, "source"), "source");
        // An empty array is accepted, and batch_jobs reads it as a copy of everything.
        for (const auto& s : array(field(j, "sets"), "sets"))
            o.sets.push_back(copy_set(s));
        return o;
    }
    if (type == "geotag") {
        const json& g = field(j, "options");
        if (!g.is_object()) wrong_type("options", "an object");
        op::Geotag o;
        o.options.track = text(field(g, "track"), "track");
        o.options.tz = text(field(g, "tz"), "tz");
        o.options.sync_seconds = i64(field(g, "syncSeconds"), "syncSeconds");
        o.options.max_gap_minutes = u32(field(g, "maxGapMinutes"), "maxGapMinutes");
        return o;
    }
    if (type == "replaceBinary") {
        return op::ReplaceBinary{tag_key(field(j, "key"), "key"), text(field(j, "image"), "image")};
    }
    if (type == "restore") {
        op::Restore o;
        for (const auto& item : array(field(j, "items"), "items")) {
            if (!item.is_array() || item.size() != 2) wrong_type("items", "[path, restore] arrays");
            o.items.emplace_back(text(item[0], "items"),
                                 via_from_json<exif_core::Restore>(item[1], "items"));
        }
        o.only_missing = boolean(field(j, "onlyMissing"), "onlyMissing");
        return o;
    }
    throw DecodeError("unknown variant `" + type + "` for `type`");
}

// Writes seconds as ExifTool's "years:months:days hours:minutes:seconds" shift. Years and months
// stay 0 because their length varies, so the days simply grow. For 90061 the result is "0:0:1
// 1:1:1": one day leaves 3661 seconds, which is one hour, one minute and one second. The sign is
// not part of the text; the caller adds it.
std::string shift_text(std::uint64_t s) {
    return "0:0:" + std::to_string(s / 86400) + " " + std::to_string((s % 86400) / 3600) + ":" +
           std::to_string((s % 3600) / 60) + ":" + std::to_string(s % 60);
}

namespace {

std::uint64_t magnitude(std::int64_t v) {
    // The absolute value without overflow at the smallest 64-bit number.
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

std::string two(std::uint64_t v) {
    return v < 10 ? "0" + std::to_string(v) : std::to_string(v);
}

// Builds the arguments for one file. track is the name to hand to ExifTool, which may differ from
// g.track, so it comes in separately.
std::vector<std::string> geotag_args(const GeotagOptions& g, const std::string& track, bool video) {
    std::vector<std::string> a;
    a.push_back("-geotag=" + track);
    // Track points are in UTC, so the file's time needs a zone. A video's CreateDate is taken as
    // UTC already; a photo's DateTimeOriginal gets the zone text from the options.
    a.push_back(video ? "-geotime<${CreateDate}+00:00" : "-geotime<${DateTimeOriginal}" + g.tz);
    if (g.sync_seconds != 0) {
        std::uint64_t s = magnitude(g.sync_seconds);
        // The sign is written once and the parts come from the magnitude: -3725 seconds gives
        // "-geosync=-1:02:05". A zero correction adds no argument.
        a.push_back(std::string("-geosync=") + (g.sync_seconds < 0 ? "-" : "+") +
                    std::to_string(s / 3600) + ":" + two((s % 3600) / 60) + ":" + two(s % 60));
    }
    // Widened before multiplying, since the largest 32-bit minute count times 60 does not fit in
    // 32 bits. One limit serves both for interpolating between track points and for extrapolating
    // past them: 30 minutes gives 1800 for each.
    std::string secs = std::to_string(static_cast<std::uint64_t>(g.max_gap_minutes) * 60);
    a.insert(a.end(), {"-api", "GeoMaxIntSecs=" + secs, "-api", "GeoMaxExtSecs=" + secs});
    return a;
}

// The files other than the edited ones that an operation hands to ExifTool.
std::vector<const std::string*> file_operands(const BatchOp& batch) {
    if (auto* o = std::get_if<op::CopyFrom>(&batch)) return {&o->source};
    if (auto* o = std::get_if<op::ReplaceBinary>(&batch)) return {&o->image};
    if (auto* o = std::get_if<op::Geotag>(&batch)) return {&o->options.track};
    return {};
}

}  // namespace

// For most operations each entry of paths becomes a job in the same order; SetDates and Restore
// take their files from their own items and leave paths unused. Without files, operand paths go
// into the arguments unchanged.
std::vector<Job> batch_jobs(const BatchOp& batch, const std::vector<std::string>& paths,
                            const FileArgs* files) {
    using exif_core::DateScope;
    namespace args = exif_core::args;
    auto given = [&](const std::string& p) -> const std::string& {
        return files ? files->given(p) : p;
    };
    std::vector<Job> jobs;
    // build receives the path and whether its extension is a video's, as date and geotag arguments
    // differ between photos and videos.
    auto each_path = [&](auto build) {
        for (const auto& p : paths)
            jobs.push_back({p, build(p, args::is_video_ext(p))});
    };
    std::visit(
        overloaded{
            [&](const op::SetMany& o) {
                // Two passes over the fields: one -sep value serves the whole command, so it is
                // chosen from all the values before any of them is joined with it.
                std::vector<std::string> items, plain;
                bool dates = false;
                for (const auto& [tag, value] : o.fields) {
                    if (const auto* list = std::get_if<std::vector<std::string>>(&value))
                        items.insert(items.end(), list->begin(), list->end());
                    else
                        plain.push_back(std::get<std::string>(value));
                    dates = dates || args::is_quicktime_date_key(tag);
                }
                std::string sep = args::list_separator(items, plain);
                std::vector<std::string> a{"-m", "-sep", sep};
                // With this option ExifTool converts between local time and the UTC that QuickTime
                // dates are stored in. One such date key among the fields is enough to add it.
                if (dates) a.insert(a.end(), {"-api", "QuickTimeUTC=1"});
                for (const auto& [tag, value] : o.fields) {
                    std::string v = value_text(value, sep);
                    a.push_back(assign(tag, v));
                    // A bare keywords tag is mirrored to XMP so that both places agree. An empty
                    // value clears both, and then there is no text whose character set would need
                    // declaring.
                    if (is_keywords(tag)) {
                        a.push_back(assign("XMP-dc:Subject", v));
                        if (!v.empty()) a.push_back("-IPTC:CodedCharacterSet=UTF8");
                    }
                }
                each_path([&](const std::string&, bool) { return a; });
            },
            [&](const op::Erase& o) {
                auto a = args::erase(o.scope);
                each_path([&](const std::string&, bool) { return a; });
            },
            [&](const op::SetDate& o) {
                each_path([&](const std::string&, bool video) {
                    return args::set_date(o.value, o.offset, o.scope == DateScope::Taken, video);
                });
            },
            [&](const op::SetDates& o) {
                // Each item has its own date and offset, so the arguments are built per item and
                // not shared.
                for (const auto& item : o.items) {
                    jobs.push_back({item.path, args::set_date(item.date, item.offset,
                                                              o.scope == DateScope::Taken,
                                                              args::is_video_ext(item.path))});
                }
            },
            [&](const op::ShiftDate& o) {
                // ExifTool shifts with "+=" and "-=", so the sign goes before the equals sign:
                // -3600 seconds gives "-TAG-=0:0:0 1:0:0".
                std::string sign = o.seconds < 0 ? "-" : "+";
                std::string shift = shift_text(magnitude(o.seconds));
                each_path([&](const std::string&, bool video) {
                    std::vector<std::string> a{"-m"};
                    for (const auto& tag : args::date_tags(o.scope == DateScope::Taken, video))
                        a.push_back("-" + tag + sign + "=" + shift);
                    return a;
                });
            },
            [&](const op::SetLocation& o) {
                auto a = args::set_location(o.lat, o.lon, o.alt);
                each_path([&](const std::string&, bool) { return a; });
            },
            [&](const op::RemoveLocation&) {
                // Goes through the same builder as Erase, with a fixed scope in place of one from
                // the request.
                auto a = args::erase(exif_core::EraseScope{false, true, {}});
                each_path([&](const std::string&, bool) { return a; });
            },
            [&](const op::CopyFrom& o) {
                // -tagsFromFile has to come before the tags it applies to, so the copy arguments
                // are appended after it.
                std::vector<std::string> a{"-m", "-tagsFromFile", given(o.source)};
                // No sets at all, or "all" anywhere among them, means a full copy and makes the
                // other sets redundant.
                bool all = o.sets.empty();
                for (auto s : o.sets)
                    all = all || s == CopySet::All;
                if (all) {
                    a.push_back("-all:all");
                } else {
                    for (auto s : o.sets) {
                        const auto& more = copy_args(s);
                        a.insert(a.end(), more.begin(), more.end());
                    }
                }
                // The source is not copied onto itself: when it is among the paths it gets no job.
                for (const auto& p : paths)
                    if (p != o.source) jobs.push_back({p, a});
            },
            [&](const op::Geotag& o) {
                each_path([&](const std::string&, bool video) {
                    return geotag_args(o.options, given(o.options.track), video);
                });
            },
            [&](const op::ReplaceBinary& o) {
                // "<=" makes ExifTool take the tag's value from the content of the named file, not
                // from the text after the sign.
                std::vector<std::string> a{"-" + o.key + "<=" + given(o.image)};
                each_path([&](const std::string&, bool) { return a; });
            },
            [&](const op::Restore& o) {
                for (const auto& [path, item] : o.items)
                    jobs.push_back(
                        {path, args::restore(item, args::is_video_ext(path), o.only_missing)});
            },
        },
        batch);
    return jobs;
}

// Problems with an operand file are found before any job runs. In that case each path gets a
// failed result with the same reason, and no file is changed.
std::vector<FileResult> run_batch(WriteContext& ctx, const BatchOp& batch,
                                  const std::vector<std::string>& paths,
                                  const exif_core::WriteOptions& opts) {
    // Must live until the messages are restored below, and must know the operands before
    // batch_jobs asks for their names.
    FileArgs files;
    for (const std::string* operand : file_operands(batch)) {
        if (auto name = files.name(*operand, FileArgs::Use::Source); !name) {
            std::vector<FileResult> refused;
            for (const auto& p : paths)
                refused.push_back(FileResult::failed(p, name.error()));
            return refused;
        }
    }
    // ExifTool reads a track or an image to embed with a blocking open: a FIFO there would hold
    // the engine for good.
    std::optional<std::string> input;
    if (const auto* g = std::get_if<op::Geotag>(&batch)) input = g->options.track;
    if (const auto* b = std::get_if<op::ReplaceBinary>(&batch)) input = b->image;
    if (input) {
        if (auto err = not_regular(*input)) {
            std::vector<FileResult> refused;
            for (const auto& p : paths)
                refused.push_back(FileResult::failed(
                    p, "INVALID_INPUT: " + file_name_text(*input) + ": " + *err));
            return refused;
        }
    }

    // The messages of the finished jobs go through the FileArgs that named the operands, so they
    // refer to files as the caller knows them.
    auto results = run_each(ctx, batch_jobs(batch, paths, &files), opts);
    for (auto& r : results)
        r.message = files.restore(std::move(r.message));
    if (!std::holds_alternative<op::Geotag>(batch)) return results;

    // Geotagging writes a video's coordinates into one group only (ItemList, or XMP with older
    // ExifTool releases); the second pass copies them to the groups players read. A copy whose
    // source is missing is skipped, so the later ItemList source wins where it exists and the
    // composite position, which any of those groups feeds, is the fallback.
    std::vector<Job> videos;
    for (const auto& r : results) {
        if (r.changed && exif_core::args::is_video_ext(r.path)) {
            // When the first pass wrote to a separate output, that file received the coordinates,
            // so the second pass works on it and not on the source.
            videos.push_back(
                {r.output ? *r.output : r.path,
                 {"-m", "-Keys:GPSCoordinates<GPSPosition", "-UserData:GPSCoordinates<GPSPosition",
                  "-Keys:GPSCoordinates<ItemList:GPSCoordinates",
                  "-UserData:GPSCoordinates<ItemList:GPSCoordinates"}});
        }
    }
    // Just the file date setting is carried over; the other options keep their defaults, as these
    // files have already been through the requested write. The returned list still describes the
    // first pass.
    if (!videos.empty()) {
        exif_core::WriteOptions plain;
        plain.preserve_file_date = opts.preserve_file_date;
        (void)run_each(ctx, videos, plain);
    }
    // Reached for geotagging alone: a run that succeeded but changed nothing is reported as a file
    // without a matching track position. The file stays ok, and its earlier message is replaced.
    for (auto& r : results)
        if (r.ok && !r.changed) r.message = "NO_MATCH";
    return results;
}

}  // namespace quarlo::commands
