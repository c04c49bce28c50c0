// JSON text from outside the program (service replies, the page's messages): what the limited
// readers accept must survive the recursive operations, copying, comparing and dumping.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif_core/json.hpp"
#include "exif_core/quick.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto parsed : {exif_core::parse_json_limited(text), exif_core::parse_json_strict(text)}) {
        if (!parsed) continue;
        nlohmann::json copy = *parsed;
        if (copy != *parsed) __builtin_trap();
        (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    (void)exif_core::quick_info_from_text(text);
    return 0;
}
