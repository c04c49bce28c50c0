#pragma once
// The native thumbnail path: JPEG, PNG and WebP decoded in process, reduced to fit the thumbnail
// bound with an averaging reduction, turned upright and encoded again (JPEG at quality 82, PNG
// when the picture has alpha).
//
// Decoding streams rows into the reduction, so only the thumbnail-sized accumulator is held, never
// the whole picture (interlaced PNG and WebP are the exceptions: their decoders need the full
// frame). JPEGs are decoded through libjpeg-turbo's DCT scaling at 1/2, 1/4 or 1/8 whenever the
// scaled picture is still at least the size of the thumbnail; the output size is always computed
// from the full dimensions.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exif_core/format.hpp"

namespace quarlo::thumbs {

using Bytes = std::vector<std::uint8_t>;

// The longer side of a thumbnail.
inline constexpr std::uint32_t kBound = 448;
// Pictures declaring more pixels than this, or a side longer than kMaxSide, are refused before any
// pixel buffer is allocated: a hostile header must not make a thumbnail request allocate
// gigabytes. Per-column tables grow with the width, so the pixel count alone is no bound.
inline constexpr std::uint64_t kMaxPixels = 256ull * 1024 * 1024;
inline constexpr std::uint32_t kMaxSide = 65535;
// What one decode may hold besides its input: full frames (WebP, interlaced PNG), the JPEG
// decoder's own buffers (a progressive JPEG keeps every coefficient), rows and the reduction.
// Up to six decodes run at once on the media pool, so this and kMaxSourceBytes bound its total.
inline constexpr std::uint64_t kMaxDecodeMemory = 128ull * 1024 * 1024;
// Files and tool outputs larger than this are never read whole for a thumbnail, neither to decode
// them nor to serve them unscaled.
inline constexpr std::size_t kMaxSourceBytes = 64u * 1024 * 1024;

// Told from the first bytes by exif_core::strip::detect, the cleaners' own (fuzzed) reader.
using Format = exif_core::strip::Format;

// 8-bit interleaved pixels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> pixels;

    bool has_alpha() const { return channels == 2 || channels == 4; }
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The size a width x height picture gets: unchanged unless a side exceeds the bound, otherwise
// scaled by min(bound / w, bound / h), each side rounded half away from zero and at least 1.
Size fit(std::uint32_t width, std::uint32_t height, std::uint32_t bound = kBound);

// Averaging reduction of `src` to `to`: every source pixel contributes to exactly one target pixel.
Picture reduce(const Picture& src, Size to);

// EXIF orientation 2..8 applied (1 and unknown values leave the picture as it is).
Picture orient(const Picture& src, std::uint32_t orientation);

// The EXIF orientation in a TIFF block (with or without the "Exif\0\0" prefix); nothing when
// absent or not 1..8.
std::optional<std::uint32_t> tiff_orientation(std::span<const std::uint8_t> tiff);

// Decodes `bytes` (format from the bytes), reduced to fit `bound` and, when `apply_orientation`,
// turned upright by its EXIF orientation. Nothing for undecodable or oversized pictures.
std::optional<Picture> decode_fitted(std::span<const std::uint8_t> bytes, bool apply_orientation,
                                     std::uint32_t bound = kBound);

// PNG for pictures with alpha, otherwise baseline JPEG at quality 82 in RGB.
std::optional<Bytes> encode(const Picture& picture);

// Encoded picture bytes (JPEG, PNG or WebP, no orientation applied) to thumbnail bytes.
std::optional<Bytes> scale_bytes(std::span<const std::uint8_t> bytes);

// The native step: the file decoded, upright, reduced and encoded.
std::optional<Bytes> native_thumbnail(const std::filesystem::path& path);

// The whole of a regular file (links followed) of at most `limit` bytes, or nothing: a FIFO or a
// device is refused without blocking on its open.
std::optional<Bytes> read_file(const std::filesystem::path& path,
                               std::size_t limit = kMaxSourceBytes);

}  // namespace quarlo::thumbs
