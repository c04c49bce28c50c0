#pragma once
// What the cleaners share: telling JPEG, PNG and WebP apart by their first bytes, the orientation
// of a file held in memory, a small writer of big-endian TIFF structures and the orientation-only
// EXIF block that clean copies carry, and the error value every cleaner reports.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace exif_core::strip {

enum class Format { Jpeg, Png, Webp };

std::optional<Format> detect(std::span<const std::uint8_t> bytes);

// EXIF Orientation (tag 274) of the primary image of a whole JPEG, PNG or WebP file, unvalidated.
std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> bytes);

// An I/O error: its kind and its exact text.
struct IoError {
    std::error_code code;
    std::string message;
    bool operator==(const IoError&) const = default;
};

// The invalid-data error whose text is exactly `message`.
IoError bad(std::string message);

struct Ascii {
    std::string text;
};
using Rational = std::pair<std::uint32_t, std::uint32_t>;
using SRational = std::pair<std::int32_t, std::int32_t>;
using Value =
    std::variant<std::vector<std::uint8_t>, Ascii, std::vector<std::uint16_t>,
                 std::vector<std::uint32_t>, std::vector<Rational>, std::vector<SRational>>;

struct Entry {
    std::uint16_t tag = 0;
    Value value;
};

// Appends one directory and its data area to `out`; answers each entry's tag and the position of
// its 4-byte value field, in the order written (by tag, stable).
std::vector<std::pair<std::uint16_t, std::size_t>> write_ifd(std::vector<std::uint8_t>& out,
                                                             std::vector<Entry> entries);

struct Tiff {
    std::vector<Entry> ifd0;
    std::vector<Entry> exif;
    std::vector<Entry> gps;

    static Tiff orientation_only(std::uint16_t v);
    std::vector<std::uint8_t> to_bytes() const;
};

}  // namespace exif_core::strip
