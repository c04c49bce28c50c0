// The metadata model on ExifTool JSON of a file with about 1,500 tags, against a plain JSON parse
// of the same text.
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "exif_core/metadata.hpp"
#include "exif_core/tagdb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// An object shaped like ExifTool's -j -a -G0:1 output: catalogue names with group-1 names,
// strings, numbers, lists and binary placeholders.
std::string make_json(std::size_t tags) {
    // The entries are read below as a group, a colon and a tag name; make_json takes its keys from
    // them so that the parser meets real catalogue names.
    const auto& names = exif_core::tagdb::db().names;
    nlohmann::ordered_json o;
    o["SourceFile"] = "/photos/IMG_0001.CR3";
    // The stride spreads the picks over the whole catalogue instead of its first names: 6,000
    // names and 1,500 tags would give a step of 4.
    std::size_t step = names.size() / tags;
    // The bound is on members, not on i, because assigning to a key that already exists adds no
    // member. SourceFile counts as one, so a full object ends with tags + 1 members.
    for (std::size_t i = 0; o.size() <= tags && i < names.size(); i += step) {
        std::string n = names[i];
        std::size_t colon = n.find(':');
        // Repeats the group with a suffix as the group-1 part, so "EXIF:Make" becomes
        // "EXIF:EXIF-g1:Make".
        std::string key = n.substr(0, colon) + ":" + n.substr(0, colon) + "-g1" + n.substr(colon);
        switch (i % 5) {
            case 0:
                o[key] = "Some value " + std::to_string(i);
                break;
            case 1:
                o[key] = static_cast<int>(i);
                break;
            case 2:
                o[key] = 1.5 + static_cast<double>(i);
                break;
            case 3:
                o[key] = nlohmann::ordered_json::array({"a", "b", i});
                break;
            default:
                o[key] = "(Binary data " + std::to_string(i) + " bytes, use -b option)";
        }
    }
    // The object goes inside an array, which is why both parses in main take element 0.
    return nlohmann::ordered_json::array({o}).dump(2);
}

}  // namespace

int main() {
    (void)exif_core::tagdb::db();
    const std::string text = make_json(1500);
    constexpr int kRounds = 200;

    std::size_t tags = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        tags = exif_core::metadata::parse_json(text).at(0).tags.size();
    // The average also covers destroying each round's parsed result, since the temporaries die
    // inside the loop.
    double model = ms_since(t0) / kRounds;

    auto t1 = Clock::now();
    std::size_t members = 0;
    for (int i = 0; i < kRounds; ++i)
        members = nlohmann::json::parse(text)[0].size();
    double plain = ms_since(t1) / kRounds;

    std::printf("metadata: %zu tags (%zu members), %zu bytes of JSON\n", tags, members,
                text.size());
    std::printf(
        "metadata: model %.3f ms per file (goal < 2); plain JSON parse %.3f ms; ratio %.2f\n",
        model, plain, model / plain);
    return 0;
}
