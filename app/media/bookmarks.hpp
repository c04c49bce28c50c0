#pragma once
// Bookmarks of the files and folders the user chose, kept by the page across runs. Only a
// sandboxed process makes them; outside the sandbox (always, on Linux) there are no bookmarks to
// make, and resolving asks the platform layer, which knows none.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::bookmarks {

using Bytes = std::vector<std::uint8_t>;

// The platform's bookmark calls.
struct Platform {
    std::function<std::optional<Bytes>(const std::string& path)> create;
    std::function<std::optional<std::string>(const Bytes& data)> resolve;
};

// The platform layer of this system: no security-scoped bookmarks exist.
Platform system_platform();

// Whether the process runs in the sandbox (APP_SANDBOX_CONTAINER_ID present, whatever its value).
bool sandboxed();

// `bookmark_create`: one entry per path, a bookmark text or nothing.
std::vector<std::optional<std::string>> create(const std::vector<std::string>& paths, bool sandbox,
                                               const Platform& platform);
// `bookmark_resolve`: one entry per bookmark, the resolved path or nothing.
std::vector<std::optional<std::string>> resolve(const std::vector<std::string>& bookmarks,
                                                const Platform& platform);

}  // namespace quarlo::bookmarks
