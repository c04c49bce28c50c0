#pragma once
// Thumbnails are kept twice: in memory for the run and on disk across runs. The disk folder is
// bounded by size and pruned least recently used first; a disk hit renews the file's time.
//
// Threads: `map_mutex_` guards the memory map only, for one lookup, insertion or clearing; it is
// never held during rendering or disk access and never nests with another lock. Disk files are
// written under a name unique to the writer and renamed into place, so readers never see a
// partial thumbnail. Prunes run on detached threads, possibly beside writers and each other.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/picture.hpp"

namespace quarlo::thumbs {

using SharedBytes = std::shared_ptr<const Bytes>;

inline constexpr std::uint64_t kDiskLimit = 209'715'200;
inline constexpr std::size_t kMaxItem = 1'048'576;
inline constexpr std::size_t kMaxEntries = 2000;

struct Entry {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified{};
};

// 128-bit FNV-1a of `data` as 32 lower-case hex digits.
std::string fnv1a128_hex(std::string_view data);

// The disk key of a file: its path text, size, modification time (ns since the epoch, 0 before
// it), the cache format and the bound, NUL-separated.
std::string key_text(const std::string& path_text, std::uint64_t size, std::int64_t mtime_ns);

// Thumbnails and temporary files of the folder (regular files only, links not followed).
std::vector<Entry> entries(const std::filesystem::path& folder);

// Deletes oldest first until at most limit / 10 * 8 bytes remain, when over `limit`; 0 deletes all.
void prune(const std::filesystem::path& folder, std::uint64_t limit);

struct CacheStats {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

class ThumbCache {
  public:
    using Render = std::function<std::optional<Bytes>(const std::filesystem::path&)>;
    // Runs a prune in the background; replaced in tests to run it in place.
    using PruneRunner = std::function<void(std::function<void()>)>;

    explicit ThumbCache(std::uint64_t disk_limit = kDiskLimit, PruneRunner runner = {});

    SharedBytes get_or_make(const std::filesystem::path& path, const Render& render);
    SharedBytes remember(const std::filesystem::path& path, std::int64_t mtime_ns, Bytes bytes);

    // Records the folder once and starts the start-up prune; later calls change nothing.
    void set_disk(const std::filesystem::path& folder);
    std::optional<std::filesystem::path> disk() const;

    // The `thumb_cache` command: optionally clears both caches, then counts the disk folder.
    CacheStats stats(bool clear);

    std::size_t memory_entries() const;

  private:
    void start_prune();

    std::uint64_t disk_limit_;
    PruneRunner runner_;
    mutable std::mutex map_mutex_;
    std::map<std::pair<std::string, std::int64_t>, SharedBytes> map_;
    mutable std::mutex disk_mutex_;  // guards only the one-time recording of disk_
    std::optional<std::filesystem::path> disk_;
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<std::uint64_t> tmp_counter_{0};
};

}  // namespace quarlo::thumbs
