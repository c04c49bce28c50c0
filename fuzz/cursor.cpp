// Walks arbitrary bytes as a chain of length-prefixed records: every read must stay in bounds.
#include <cstddef>
#include <cstdint>

#include "exif_core/cursor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exif_core::ByteCursor c(data, size);
    try {
        while (!c.at_end()) {
            std::uint16_t len = c.u16();
            auto sub = c.sub(c.pos(), len);
            if (sub.has(4)) (void)sub.u32();
            c.skip(len);
        }
    } catch (const exif_core::ParseError&) {
    }
    return 0;
}
