// The thumbnail decoders on arbitrary bytes: format sniffing, the EXIF orientation of JPEG, PNG
// and WebP, the size checks before any buffer and the streamed reduction. No read outside the
// input, and a decoded picture is never larger than the bound it was asked for.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarlo::thumbs;
    std::span<const std::uint8_t> in(data, size);
    (void)tiff_orientation(in);
    // A small bound keeps each run fast; the code paths are those of the real bound.
    constexpr std::uint32_t bound = 32;
    if (auto p = decode_fitted(in, true, bound)) {
        if (p->width > bound || p->height > bound ||
            p->pixels.size() != std::size_t{p->width} * p->height * p->channels)
            __builtin_trap();
        if (!encode(*p)) __builtin_trap();
    }
    return 0;
}
