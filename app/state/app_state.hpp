#pragma once
// The one shared state of the native side, created by the setup hook and alive for the whole run.
//
// Locks, and who waits on them:
// - `engine` guards the one ExifTool process. It is held for the whole of every ExifTool request
//   and across the start of a process, so every ExifTool user of the process queues on it.
// - `custom_path` guards the program the user chose. Only `locate` takes it while `engine` is
//   held; `set_custom_path` takes it alone. The only nesting is engine, then custom path.
// - `allowed` is held for one insert or lookup and never together with another lock.
// - `cancel` is an atomic flag; no lock.
// The pid of the running process is mirrored outside the engine lock so that the final exit can
// end a hung request without waiting for the lock forever.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif_core/exiftool.hpp"
#include "exif_core/result.hpp"
#include "state/fair_mutex.hpp"

namespace quarlo {

// What `engine_status` and `set_exiftool_path` answer.
struct EngineStatus {
    bool found = false;
    std::optional<std::string> version;
    std::optional<std::string> source;
    std::optional<std::string> program;
    std::optional<std::string> error;

    nlohmann::ordered_json to_json() const;
    bool operator==(const EngineStatus&) const = default;
};

// Where `locate` looks besides the state itself. Defaults to the real process environment and
// search path; tests give their own.
struct LocateEnv {
    std::function<std::optional<std::string>(const char*)> getenv;
    std::function<std::optional<std::filesystem::path>(std::string_view)> find_in_path;

    static LocateEnv system();
};

class AppState {
  public:
    explicit AppState(std::optional<std::filesystem::path> included_engine_dir,
                      LocateEnv env = LocateEnv::system());
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    const std::optional<std::filesystem::path>& included_engine_dir() const {
        return included_engine_dir_;
    }

    // The first qualifying program: custom path, EXIFTOOL_PATH, the shipped ExifTool, PATH.
    // Called with the engine lock held; takes the custom-path lock itself.
    std::optional<exif_core::Locator> locate() const;

    // Acquire-or-start: runs `body` with the engine lock held and a running process. Fails with
    // "EXIFTOOL_NOT_FOUND" or the start failure's text. When a request inside `body` fails, the
    // process is stopped and removed so the next user starts a new one.
    template <class T>
    exif_core::Result<T, std::string> ensure_engine(
        const std::function<exif_core::Result<T, exif_core::ExifToolError>(exif_core::ExifTool&)>&
            body);

    // Acquire-or-start for a single request. A request past its limits (the deadline counted once
    // the lock is held) fails, and its process is stopped and cleared like after any failed
    // request, so one file that ExifTool cannot finish never holds the engine.
    exif_core::Result<exif_core::Output, std::string> run_request(
        const std::vector<std::string>& args, const exif_core::RunLimits& limits = {});

    // Starts ExifTool when none runs; never fails.
    EngineStatus status();

    // Replaces the custom path ("" and nullopt clear it), stops the running process and answers
    // the status of the newly located one.
    EngineStatus set_exiftool_path(std::optional<std::string> path);
    // Only replaces the custom path; the running process is kept.
    void set_custom_path(std::optional<std::string> path);

    // The warm-up: starts a process when none runs, silently.
    void warm_up();

    // Final exit: waits up to `grace` for a request in progress, then stops the process; when
    // the lock cannot be had in time the process is killed by pid so the exit never hangs.
    void shutdown(std::chrono::milliseconds grace);

    void allow(const std::vector<std::filesystem::path>& paths);
    bool is_allowed(const std::filesystem::path& path) const;

    // Cancellation of the running batch: cleared when a batch starts, tested before each file.
    std::atomic<bool>& cancel() { return cancel_; }

    // Whether some thread holds the engine lock right now (a request or a start is running).
    bool engine_busy();

    // The pid of the running ExifTool, or 0; readable without the engine lock.
    pid_t engine_pid() const { return engine_pid_.load(); }

  private:
    // With `engine_mutex_` held: fills the slot when empty.
    exif_core::Result<exif_core::Unit, std::string> fill_slot_locked();
    void clear_slot_locked();

    const std::optional<std::filesystem::path> included_engine_dir_;
    const LocateEnv env_;

    FairTimedMutex engine_mutex_;
    std::optional<exif_core::ExifTool> engine_;
    std::atomic<pid_t> engine_pid_{0};

    mutable std::mutex custom_mutex_;
    std::optional<std::filesystem::path> custom_path_;

    mutable std::mutex allowed_mutex_;
    std::set<std::filesystem::path> allowed_;

    std::atomic<bool> cancel_{false};
};

// Component-wise form used by the allow-list: repeated separators, "." components other than a
// leading one and a trailing separator do not count; ".." and links are kept as they are.
std::filesystem::path allow_list_key(const std::filesystem::path& path);

template <class T>
exif_core::Result<T, std::string> AppState::ensure_engine(
    const std::function<exif_core::Result<T, exif_core::ExifToolError>(exif_core::ExifTool&)>&
        body) {
    std::lock_guard lock(engine_mutex_);
    if (auto filled = fill_slot_locked(); !filled) return exif_core::fail(filled.error());
    auto result = body(*engine_);
    if (!result) {
        clear_slot_locked();
        return exif_core::fail(result.error().message());
    }
    return std::move(result).value();
}

}  // namespace quarlo
