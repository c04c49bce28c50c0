#pragma once
// The browser's fields of a file, read natively from its EXIF block on any number of threads at
// once (ExifTool is one serialised process and far too slow for a folder of 20,000 photos).
// Also: a file's kind by its extension, the folder walk of opened folders, and the embedded EXIF
// thumbnail for the media scheme.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif_core/result.hpp"
#include "exif_core/tiff.hpp"

namespace exif_core {

enum class Kind { Image, Raw, Video, Audio, Document, Other };

std::string_view kind_name(Kind k);
std::optional<Kind> kind_from_name(std::string_view name);

struct QuickInfo {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    Kind kind = Kind::Other;
    std::optional<std::string> dateTaken;
    std::optional<std::string> offset;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::uint16_t> orientation;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> make;
    std::optional<std::string> model;
    bool hasThumb = false;
    bool native = false;

    bool operator==(const QuickInfo&) const = default;
};

void to_json(nlohmann::ordered_json& j, const QuickInfo& q);
nlohmann::ordered_json to_json(const QuickInfo& q);

// Reads a QuickInfo from an already parsed value: unknown keys are ignored, nullable keys may be
// absent, the others must be there with the right type. A parsed value cannot show a repeated
// key any more: callers that take the record from text use parse_json_strict first, or
// quick_info_from_text, which does both.
Result<QuickInfo, std::string> quick_info_from_json(const nlohmann::json& j);
Result<QuickInfo, std::string> quick_info_from_text(std::string_view text);

// Parses JSON text, refusing an object that names a key twice (at any depth).
Result<nlohmann::json, std::string> parse_json_strict(std::string_view text);

}  // namespace exif_core

namespace exif_core::quick {

// How many paths a walk collects at most, over all its recursion.
inline constexpr std::size_t walk_limit = 20000;

QuickInfo read(const std::filesystem::path& path);
Kind kind_of(const std::filesystem::path& path);
// Appends the regular media files under `folder` (links followed) in name order. Folder links
// are followed only when they lead back inside `folder`; names that are not UTF-8 are passed over.
void walk(const std::filesystem::path& folder, bool recursive,
          std::vector<std::filesystem::path>& out);
std::optional<std::vector<std::uint8_t>> thumbnail(const std::filesystem::path& path);

// Inner steps, public for the thumbnail renderer and the tests.
std::optional<tiff::Block> read_exif(tiff::Source& source);
std::optional<std::string> ascii(const tiff::Block& block, const tiff::Field& field);
struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
// The largest embedded thumbnail taken: real ones are tens of kilobytes, and the whole range is
// read into memory. A longer one counts as absent.
inline constexpr std::uint64_t kMaxThumbnailBytes = 8u << 20;
std::optional<Range> thumbnail_range(const tiff::Block& block);

// Whether a native path (or name) becomes text unchanged, that is, is valid UTF-8. The page holds
// paths as text: any other path would come back from it as another path, maybe a neighbour's.
bool representable(std::string_view native);

}  // namespace exif_core::quick
