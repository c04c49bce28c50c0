#pragma once
// Names from capture dates: the naming-pattern language (YYYY, YY, MM, DD, HH, mm, ss, {name},
// {n}, {n:W}) and the planning of a batch so that no two files get one name and no existing file
// is overwritten. Planning touches nothing on disk; it only asks whether a path exists.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif_core/dates.hpp"

namespace exif_core {

struct Rename {
    std::string from;
    // None: leave the file as it is (no usable date, or it already has its planned name).
    std::optional<std::string> to;

    bool operator==(const Rename&) const = default;
};

// {"from", "to"}; to is null when absent.
void to_json(nlohmann::ordered_json& j, const Rename& r);
// "from" required (a string); "to" a string, null or missing; other keys ignored. Throws
// nlohmann::json::exception on a wrong type.
void from_json(const nlohmann::json& j, Rename& r);

namespace dates {

enum class Token { YYYY, YY, MM, DD, HH, mm, ss };

// Cuts a run of letters into tokens, greedily from the left without backtracking; none when some
// part of the run is no token (the run is then plain text).
std::optional<std::vector<Token>> split_tokens(std::string_view run);

using Exists = std::function<bool(const std::string& path)>;

// One Rename per entry, in entry order. `keep_stem` appends "_" and the file's current stem;
// `exists` tells whether something is at a path (the caller's file-system test).
std::vector<Rename> render(
    const std::vector<std::pair<std::string, std::optional<ExifDate>>>& entries,
    std::string_view pattern, std::string_view prefix, bool keep_stem, const Exists& exists);

}  // namespace dates
}  // namespace exif_core
