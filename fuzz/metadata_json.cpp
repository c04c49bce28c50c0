// The metadata model on arbitrary text, and its records written back as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exif_core/metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& m : exif_core::metadata::parse_json(text)) {
        nlohmann::ordered_json j = m;
        (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    return 0;
}
