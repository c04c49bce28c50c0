/*
 * Converts paths to base64 text bookmarks and back through a pair of platform functions. Results
 * have one slot per input in the same order, left empty where nothing came back; the platform
 * defined here always answers empty.
 */
#include "media/bookmarks.hpp"

#include "core/base64.hpp"

#include <cstdlib>

namespace quarlo::bookmarks {

Platform system_platform() {
    return {[](const std::string&) { return std::optional<Bytes>(); },
            [](const Bytes&) { return std::optional<std::string>(); }};
}

bool sandboxed() {
    // Only the variable's presence counts; an empty value is enough.
    return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
}

std::vector<std::optional<std::string>> create(const std::vector<std::string>& paths, bool sandbox,
                                               const Platform& platform) {
    std::vector<std::optional<std::string>> out(paths.size());
    if (!sandbox) return out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A missing platform function counts as no bookmark.
        if (auto data = platform.create ? platform.create(paths[i]) : std::nullopt)
            out[i] = base64::encode(*data);
    }
    return out;
}

std::vector<std::optional<std::string>> resolve(const std::vector<std::string>& bookmarks,
                                                const Platform& platform) {
    std::vector<std::optional<std::string>> out(bookmarks.size());
    for (std::size_t i = 0; i < bookmarks.size(); ++i) {
        auto data = base64::decode(bookmarks[i]);
        // Skipping leaves the slot empty, so one undecodable bookmark does not shift the others.
        if (!data || !platform.resolve) continue;
        out[i] = platform.resolve(*data);
    }
    return out;
}

}  // namespace quarlo::bookmarks
