#include "commands/takeout.hpp"
#include "exif_core/text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/bounded_read.hpp"
#include "exif_core/quick.hpp"

namespace quarlo::commands {

namespace fs = std::filesystem;

namespace {

using J = nlohmann::ordered_json;

// Sidecars hold a few hundred bytes to a few kilobytes; anything this large is no sidecar and is
// not read into memory.
constexpr std::size_t kSidecarLimit = std::size_t{4} << 20;

// The word for "edited" that exports append to edited copies, which get no sidecar of their own.
constexpr std::array<std::string_view, 12> kEditedSuffixes = {
    "-edited",   "-bearbeitet", "-modifié", "-modificato", "-editado",   "-bewerkt",
    "-編集済み", "-편집됨",     "-已修改",  "-編輯",       "-chỉnh sửa", "-ред."};

constexpr std::string_view kSupplemental = "supplemental-metadata";

bool is_utf8(std::string_view s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr) &&
           s.find('\0') == std::string_view::npos;
}

// Full Unicode lower-casing: shortened names are compared without regard to case in any script.
std::string unicode_lower(std::string_view s) {
    std::unique_ptr<gchar, decltype(&g_free)> down(
        g_utf8_strdown(s.data(), static_cast<gssize>(s.size())), g_free);
    return down ? std::string(down.get()) : std::string(s);
}

bool ends_with_json(std::string_view name) {
    return name.size() >= 5 &&
           exif_core::text::ascii_lower(name.substr(name.size() - 5)) == ".json";
}

// The Unicode white space characters, as UTF-8.
// A decimal floating-point text, as a whole; "+" is allowed before the digits.
std::optional<double> parse_decimal(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// A JSON number or a string holding one. Non-finite values count as no number: they are no
// coordinate, and a position must be both numbers or both absent.
std::optional<double> number_of(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    std::optional<double> d;
    if (v->is_number())
        d = v->get<double>();
    else if (v->is_string())
        d = parse_decimal(v->get_ref<const std::string&>());
    if (d && !std::isfinite(*d)) return std::nullopt;
    return d;
}

// Integers are taken exactly; fractions are cut off and values out of range saturate.
std::int64_t integer_of(const nlohmann::json* v) {
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    if (!v) return 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(u);
    }
    std::optional<double> d;
    if (v->is_number_float())
        d = v->get<double>();
    else if (v->is_string())
        d = parse_decimal(v->get_ref<const std::string&>());
    if (!d || std::isnan(*d)) return 0;
    if (*d >= 9223372036854775808.0) return hi;
    if (*d < -9223372036854775808.0) return lo;
    return static_cast<std::int64_t>(*d);
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A folder's JSON names with what matching needs, computed once per folder.
struct Folder {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> by_stem;   // Unicode lower case stem -> first
    std::unordered_map<std::string, std::size_t> by_ascii;  // ASCII lower case -> first index

    explicit Folder(std::vector<std::string> list) {
        for (auto& n : list)
            if (ends_with_json(n) && is_utf8(n)) names.push_back(std::move(n));
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            by_stem.try_emplace(unicode_lower(std::string_view(n).substr(0, n.size() - 5)), i);
            by_ascii.try_emplace(exif_core::text::ascii_lower(n), i);
        }
    }

    const std::string* exact(const std::string& candidate) const {
        auto it = by_ascii.find(exif_core::text::ascii_lower(candidate));
        return it == by_ascii.end() ? nullptr : &names[it->second];
    }

    // A shortened sidecar is either the name plus "." plus a cut "supplemental-metadata", or a cut
    // of the name longer than 39 characters, with any counter after it. Both are looked up by
    // their few possible stems, so a folder of many files is matched in linear time; of several
    // matches the first in listing order wins.
    const std::string* shortened(const std::string& variant, std::string_view counter) const {
        std::string lower = unicode_lower(variant);
        std::size_t best = names.size();
        auto consider = [&](std::string stem) {
            stem += counter;
            if (auto it = by_stem.find(stem); it != by_stem.end())
                best = std::min(best, it->second);
        };
        for (std::size_t cut = 0; cut <= kSupplemental.size(); ++cut)
            consider(lower + "." + std::string(kSupplemental.substr(0, cut)));
        std::size_t chars = 0;
        for (std::size_t i = 0; i < lower.size(); ++i) {
            if ((static_cast<unsigned char>(lower[i]) & 0xC0) == 0x80) continue;
            if (chars > 39) consider(lower.substr(0, i));
            ++chars;
        }
        if (chars > 39) consider(lower);
        return best < names.size() ? &names[best] : nullptr;
    }

    const std::string* sidecar(std::string_view file_name) const {
        // A duplicate "name(N).ext" keeps its counter at the very end of its sidecar's name.
        std::string plain(file_name);
        std::string counter;
        auto open = file_name.rfind('(');
        auto close = file_name.rfind(')');
        auto dot = file_name.rfind('.');
        if (open != std::string_view::npos && close != std::string_view::npos &&
            dot != std::string_view::npos && open < close && close + 1 == dot) {
            auto digits = file_name.substr(open + 1, close - open - 1);
            if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
                counter = file_name.substr(open, close - open + 1);
                plain = std::string(file_name.substr(0, open)) + std::string(file_name.substr(dot));
            }
        }

        std::vector<std::string> variants{plain};
        if (auto d = plain.rfind('.'); d != std::string::npos) {
            std::string_view stem = std::string_view(plain).substr(0, d);
            std::string_view ext = std::string_view(plain).substr(d);
            for (auto suffix : kEditedSuffixes)
                if (stem.ends_with(suffix))
                    variants.push_back(std::string(stem.substr(0, stem.size() - suffix.size())) +
                                       std::string(ext));
            variants.emplace_back(stem);
        }

        for (const auto& v : variants) {
            if (auto* j = exact(v + counter + ".json")) return j;
            if (auto* j = exact(v + ".supplemental-metadata" + counter + ".json")) return j;
            if (auto* j = shortened(v, counter)) return j;
        }
        return nullptr;
    }
};

}  // namespace

std::vector<std::string> folder_json_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!ends_with_json(name) || !is_utf8(name)) continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<std::string> find_sidecar(std::string_view file_name,
                                        const std::vector<std::string>& json_names) {
    if (!is_utf8(file_name)) return std::nullopt;
    Folder folder(json_names);
    if (auto* j = folder.sidecar(file_name)) return *j;
    return std::nullopt;
}

J takeout_info(const std::string& path, const std::string& json_path, const nlohmann::json& doc) {
    J out = J::object();
    out["path"] = path;
    out["json"] = json_path;

    const nlohmann::json* taken_time = member(doc, "photoTakenTime");
    std::int64_t taken = taken_time ? integer_of(member(*taken_time, "timestamp")) : 0;
    out["taken"] = taken > 0 ? J(taken) : J(nullptr);

    J lat = nullptr, lon = nullptr, alt = nullptr;
    for (const char* key : {"geoData", "geoDataExif"}) {
        const nlohmann::json* geo = member(doc, key);
        if (!geo) continue;
        auto la = number_of(member(*geo, "latitude"));
        auto lo = number_of(member(*geo, "longitude"));
        // Exports write 0, 0 where they know no position.
        if (!la || !lo || (*la == 0 && *lo == 0)) continue;
        lat = *la;
        lon = *lo;
        if (auto al = number_of(member(*geo, "altitude")); al && *al != 0) alt = *al;
        break;
    }
    out["lat"] = std::move(lat);
    out["lon"] = std::move(lon);
    out["alt"] = std::move(alt);

    J description = nullptr;
    if (const auto* d = member(doc, "description"); d && d->is_string()) {
        auto t = exif_core::text::trim_unicode(d->get_ref<const std::string&>());
        if (!t.empty()) description = std::string(t);
    }
    out["description"] = std::move(description);

    J people = J::array();
    if (const auto* list = member(doc, "people"); list && list->is_array())
        for (const auto& p : *list)
            if (const auto* name = member(p, "name"); name && name->is_string())
                people.push_back(name->get<std::string>());
    out["people"] = std::move(people);
    return out;
}

J takeout_scan(const std::vector<std::string>& paths, const FolderLister& list) {
    std::map<fs::path, Folder> folders;
    J out = J::array();
    for (const auto& p : paths) {
        fs::path path(p);
        fs::path parent = path.parent_path();
        std::string name = path.filename().string();
        if (parent.empty() || name.empty()) continue;
        auto it = folders.find(parent);
        if (it == folders.end()) it = folders.emplace(parent, Folder(list(parent))).first;
        if (!is_utf8(name)) continue;
        const std::string* json_name = it->second.sidecar(name);
        if (!json_name) continue;
        // The first sidecar found is the one: an unreadable one leaves the file out rather than
        // pairing it with another candidate.
        fs::path json_path = parent / *json_name;
        auto text = read_regular_file(json_path, kSidecarLimit);
        if (!text || !is_utf8(text.value())) continue;
        auto doc = nlohmann::json::parse(text.value(), nullptr, false);
        if (doc.is_discarded()) continue;
        out.push_back(takeout_info(p, json_path.string(), doc));
    }
    return out;
}

}  // namespace quarlo::commands
