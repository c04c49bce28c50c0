// Argument encoding, marker search and summary parsing on arbitrary bytes: no crash, an encoded
// argument is always exactly one line, and a found marker is really at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exif_core/exiftool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    using namespace exif_core;

    std::string line = exiftool::encode_arg(in);
    if (line.find_first_of("\n\r") != std::string::npos) std::abort();
    if (!line.starts_with("#[CSTR]") && line != in) std::abort();
    if (line.empty()) std::abort();

    constexpr std::string_view marker = "{ready7}";
    if (auto at = exiftool::strip_marker(in, marker)) {
        auto rest = in.substr(*at);
        if (rest != "{ready7}\n" && rest != "{ready7}\r\n") std::abort();
    }

    auto split = in.find('\0');
    Output out{std::string(in.substr(0, split)),
               split == std::string_view::npos ? std::string() : std::string(in.substr(split + 1))};
    auto summary = WriteSummary::parse(out);
    (void)summary;
    return 0;
}
