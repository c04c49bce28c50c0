// The PNG cleaner on arbitrary bytes behind a PNG signature: no read outside the input, and a
// clean copy cleans again to itself (the eXIf chunk it adds is replaced by the same one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exif_core/strip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace exif_core::strip;
    std::vector<std::uint8_t> in = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    in.insert(in.end(), data, data + size);
    auto r = clean_png(in);
    if (!r.ok()) return 0;
    auto again = clean_png(*r);
    if (!again.ok() || *again != *r) __builtin_trap();
    return 0;
}
