// The WebP cleaner on arbitrary bytes inside a RIFF/WEBP header (the fuzzer's first 4 bytes are
// the RIFF size): no read outside the input, and a clean copy cleans again to itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exif_core/strip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace exif_core::strip;
    if (size < 4) return 0;
    std::vector<std::uint8_t> in = {'R', 'I', 'F', 'F'};
    in.insert(in.end(), data, data + 4);
    in.insert(in.end(), {'W', 'E', 'B', 'P'});
    in.insert(in.end(), data + 4, data + size);
    auto r = clean_webp(in);
    if (!r.ok()) return 0;
    auto again = clean_webp(*r);
    if (!again.ok() || *again != *r) __builtin_trap();
    return 0;
}
