// The JPEG cleaner on arbitrary bytes: it answers a copy or one of its error texts and never reads
// outside the input. The input gets the JPEG signature in front so that the fuzzer spends its
// time inside the cleaner rather than in format detection.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exif_core/strip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> in = {0xFF, 0xD8, 0xFF};
    in.insert(in.end(), data, data + size);
    auto r = exif_core::strip::clean_jpeg(in);
    if (r.ok() && r->size() < 4) __builtin_trap();  // at least SOI and EOI
    return 0;
}
