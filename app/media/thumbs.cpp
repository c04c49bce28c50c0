/*
 * Finds the thumbnail of a picture in a memory map first, then in a disk folder, and asks the
 * caller's render function last. Both lookups depend on the picture's modification time, so a new
 * time misses and the old copy just waits to be evicted. Disk files are named by a hash of the key
 * text. Pruning runs through the runner once the folder is set and again after every 256 disk
 * stores, while a clear in stats prunes on the calling thread. Without set_disk only the memory
 * layer works.
 */
#include "media/thumbs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "exif_core/text.hpp"

namespace quarlo::thumbs {
namespace {

namespace fs = std::filesystem;

__extension__ typedef unsigned __int128 u128;

constexpr u128 make_u128(std::uint64_t hi, std::uint64_t lo) {
    return (u128{hi} << 64) | lo;
}

// Nanoseconds since the epoch; a time before it gives 0, the same floor that key_text applies.
std::int64_t mtime_ns(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// write may accept only part of the buffer, so the loop resumes at `done`. An interrupted call is
// retried, and a result of 0 counts as failure so the loop cannot spin.
bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Nobody joins the thread, so a job must own everything it uses.
void run_detached(std::function<void()> job) {
    try {
        std::thread(std::move(job)).detach();
    } catch (const std::system_error&) {
        // No thread for a prune: the folder is pruned at the next occasion instead.
    }
}

}  // namespace

std::string fnv1a128_hex(std::string_view data) {
    const u128 prime = make_u128(0x0000000001000000ull, 0x000000000000013Bull);
    u128 h = make_u128(0x6c62272e07bb0142ull, 0x62b821756295c58dull);
    // Bytes are taken unsigned, as a sign-extended one would flip the high bits of the hash. The
    // product wraps modulo 2^128, as FNV requires.
    for (unsigned char c : data) {
        h ^= c;
        h *= prime;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 31; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[static_cast<unsigned>(h & 0xF)];
        h >>= 4;
    }
    return out;
}

// The NULs keep neighbouring fields apart: without them path "a1" with size 2 and path "a" with
// size 12 would read alike.
std::string key_text(const std::string& path_text, std::uint64_t size, std::int64_t mtime) {
    std::string k = path_text;
    k.push_back('\0');
    k += std::to_string(size);
    k.push_back('\0');
    k += std::to_string(mtime < 0 ? 0 : mtime);
    k.push_back('\0');
    k += "2";
    k.push_back('\0');
    k += std::to_string(kBound);
    return k;
}

std::vector<Entry> entries(const fs::path& folder) {
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        auto st = it->symlink_status(e2);
        if (e2 || !fs::is_regular_file(st)) continue;
        std::string e = it->path().extension().string();
        if (e.empty()) continue;
        e.erase(0, 1);
        if (exif_core::text::utf8_lossy(e) != e) continue;
        // Temporaries are listed too, so those left by an interrupted writer get pruned in time.
        if (e != "thumb" && e.rfind("tmp", 0) != 0) continue;
        Entry entry{it->path(), 0, {}};
        entry.size = it->file_size(e2);
        if (e2) continue;
        // A file whose time cannot be read is dated to the epoch, which normally puts it first in
        // line for deletion.
        entry.modified = it->last_write_time(e2);
        if (e2)
            entry.modified =
                fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        out.push_back(std::move(entry));
    }
    return out;
}

void prune(const fs::path& folder, std::uint64_t limit) {
    auto list = entries(folder);
    std::uint64_t total = 0;
    for (const auto& e : list)
        total += e.size;
    if (limit != 0 && total <= limit) return;
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
    // The default limit of 209715200 leaves 167772160 bytes, a margin that keeps the next few
    // writes from going over again. Limit 0 gives 0, and the loop then runs through the whole
    // list.
    const std::uint64_t keep = limit / 10 * 8;
    for (const auto& e : list) {
        if (limit != 0 && keep >= total) break;
        std::error_code ec;
        if (fs::remove(e.path, ec) && !ec) total -= e.size;
    }
}

ThumbCache::ThumbCache(std::uint64_t disk_limit, PruneRunner runner)
    : disk_limit_(disk_limit), runner_(runner ? std::move(runner) : PruneRunner(run_detached)) {}

std::optional<fs::path> ThumbCache::disk() const {
    std::lock_guard lock(disk_mutex_);
    return disk_;
}

void ThumbCache::set_disk(const fs::path& folder) {
    {
        std::lock_guard lock(disk_mutex_);
        if (disk_) return;
        disk_ = folder;
    }
    // Must stay outside the block above: start_prune locks disk_mutex_ again through disk(), and
    // the mutex is not recursive.
    start_prune();
}

void ThumbCache::start_prune() {
    auto folder = disk();
    if (!folder) return;
    // Folder and limit are copied into the job, which may outlive this cache.
    runner_([folder = *folder, limit = disk_limit_] { prune(folder, limit); });
}

std::size_t ThumbCache::memory_entries() const {
    std::lock_guard lock(map_mutex_);
    return map_.size();
}

SharedBytes ThumbCache::remember(const fs::path& path, std::int64_t mtime, Bytes bytes) {
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    if (shared->size() > kMaxItem) return shared;
    std::lock_guard lock(map_mutex_);
    // A full map is emptied rather than trimmed; callers keep their bytes through the shared
    // pointers.
    if (map_.size() >= kMaxEntries) map_.clear();
    map_[{path.native(), mtime}] = shared;
    return shared;
}

SharedBytes ThumbCache::get_or_make(const fs::path& path, const Render& render) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    const std::int64_t mtime = mtime_ns(st);
    {
        std::lock_guard lock(map_mutex_);
        auto it = map_.find({path.native(), mtime});
        if (it != map_.end()) return it->second;
    }

    auto folder = disk();
    fs::path file;
    if (folder) {
        std::string h = fnv1a128_hex(key_text(exif_core::text::utf8_lossy(path.native()),
                                              static_cast<std::uint64_t>(st.st_size), mtime));
        file = *folder / (h + ".thumb");
        if (auto hit = read_file(file, kMaxItem); hit && !hit->empty()) {
            // Renewing the time is what makes pruning least-recently-used.
            ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
            return remember(path, mtime, std::move(*hit));
        }
    }

    // A failed rendering is not remembered, so the next call tries again.
    auto made = render ? render(path) : std::nullopt;
    if (!made) return nullptr;

    if (folder && made->size() <= kMaxItem) {
        // Unique per writer: two renderings of one thumbnail at once never share a temporary.
        fs::path tmp = file;
        tmp.replace_extension(".tmp" + std::to_string(::getpid()) + "-" +
                              std::to_string(tmp_counter_.fetch_add(1)));
        // O_EXCL refuses a leftover file of the same name; the disk copy is then skipped and the
        // caller still gets the thumbnail.
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool ok = write_all(fd, *made);
            // close comes first in the expression so that it runs even after a failed write.
            ok = ::close(fd) == 0 && ok;
            if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) ::unlink(tmp.c_str());
        }
        std::uint64_t before = writes_.fetch_add(1);
        // True when `before` is 255, 511 and so on, that is at every 256th store, failed ones
        // included.
        if ((before & 255) == 255) start_prune();
    }
    return remember(path, mtime, std::move(*made));
}

CacheStats ThumbCache::stats(bool clear) {
    auto folder = disk();
    if (clear) {
        {
            std::lock_guard lock(map_mutex_);
            map_.clear();
        }
        if (folder) prune(*folder, 0);
    }
    CacheStats s;
    if (folder) {
        for (const auto& e : entries(*folder)) {
            s.bytes += e.size;
            ++s.files;
        }
    }
    return s;
}

}  // namespace quarlo::thumbs
