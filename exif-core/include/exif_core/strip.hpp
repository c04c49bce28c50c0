#pragma once
// Clean copies of JPEG, PNG and WebP files held in memory: image data, colour information and
// decoder structure stay byte for byte, every block that can carry metadata goes, and an
// orientation other than 1 comes back as the orientation-only EXIF block. Malformed input fails
// with a `bad` error and produces no output at all.
#include <cstdint>
#include <span>
#include <vector>

#include "exif_core/format.hpp"
#include "exif_core/result.hpp"

namespace exif_core::strip {

using Bytes = std::vector<std::uint8_t>;

Result<Bytes, IoError> clean(std::span<const std::uint8_t> bytes);
Result<Bytes, IoError> clean_jpeg(std::span<const std::uint8_t> bytes);
Result<Bytes, IoError> clean_png(std::span<const std::uint8_t> bytes);
Result<Bytes, IoError> clean_webp(std::span<const std::uint8_t> bytes);

}  // namespace exif_core::strip
