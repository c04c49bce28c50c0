// The EXIF container reader on arbitrary bytes in memory: sniffing, every container walk, the
// directory parser and every value accessor must stay in bounds and terminate.
#include <cstddef>
#include <cstdint>

#include "exif_core/quick.hpp"
#include "exif_core/tiff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace exif_core;
    tiff::MemorySource src({data, size});
    auto block = tiff::read_exif(src);
    if (!block) return 0;
    for (auto d : {tiff::Dir::Primary, tiff::Dir::Exif, tiff::Dir::Gps, tiff::Dir::Thumbnail}) {
        for (const auto& f : block->ifd(d).fields) {
            (void)block->uint(f);
            (void)quick::ascii(*block, f);
            (void)block->rationals(f, 3);
        }
    }
    if (auto r = quick::thumbnail_range(*block))
        (void)block->bytes(r->offset, static_cast<std::size_t>(r->length));
    return 0;
}
