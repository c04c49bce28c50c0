/*
 * Owns the ExifTool process the application talks to, and the list of paths it may touch. The
 * process is started on demand from the first usable location and kept in a slot guarded by
 * engine_mutex_; changing the custom path empties that slot, so the next fill searches again. The
 * custom path and the allow list have locks of their own. The process id is also kept outside the
 * slot, so that shutdown can end a hung process without getting the engine lock.
 */
#include "state/app_state.hpp"

#include "exif_core/text.hpp"

#include <signal.h>

#include <cstdlib>
#include <thread>

namespace quarlo {

namespace fs = std::filesystem;
using exif_core::ExifTool;
using exif_core::Locator;

// Absent values are written as null, so the keys are the same whether or not an engine was found.
nlohmann::ordered_json EngineStatus::to_json() const {
    auto opt = [](const std::optional<std::string>& s) {
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["found"] = found;
    j["version"] = opt(version);
    j["source"] = opt(source);
    j["program"] = opt(program);
    j["error"] = opt(error);
    return j;
}

// The real environment and PATH; passing other functions to AppState replaces both lookups.
LocateEnv LocateEnv::system() {
    return {
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (!v) return std::nullopt;
            return std::string(v);
        },
        [](std::string_view name) { return exif_core::exiftool::find_in_path(name); },
    };
}

namespace {

bool regular_file(const fs::path& p) {
    // With an error code the check does not throw: a missing or unreadable path counts as false.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool directory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Paths become text with invalid UTF-8 replaced.
std::string path_text(const fs::path& p) {
    return exif_core::text::utf8_lossy(p.native());
}

}  // namespace

// Works on the text alone: "/a/./b/" becomes "/a/b", while a leading "." is kept. Symlinks and
// ".." are not resolved, so "/a/../b" and "/b" are different keys.
fs::path allow_list_key(const fs::path& path) {
    fs::path out;
    bool first = true;
    for (const auto& part : path) {
        const auto& s = part.native();
        if (s.empty()) continue;
        if (s == "." && !first) continue;
        out /= part;
        first = false;
    }
    return out;
}

AppState::AppState(std::optional<fs::path> included_engine_dir, LocateEnv env)
    : included_engine_dir_(std::move(included_engine_dir)), env_(std::move(env)) {}

AppState::~AppState() = default;

// Tries the custom path, EXIFTOOL_PATH, the included engine and then PATH. A choice that yields no
// locator falls through to the next instead of failing the search.
std::optional<Locator> AppState::locate() const {
    {
        std::lock_guard lock(custom_mutex_);
        if (custom_path_) {
            if (auto loc = Locator::from_path(*custom_path_, "custom")) return loc;
        }
    }
    if (auto value = env_.getenv("EXIFTOOL_PATH");
        value && !value->empty() && exif_core::text::valid_utf8(*value)) {
        if (auto loc = Locator::from_path(*value, "EXIFTOOL_PATH")) return loc;
    }
    // The script needs its lib folder beside it, so both must be there.
    if (included_engine_dir_ && regular_file(*included_engine_dir_ / "exiftool") &&
        directory(*included_engine_dir_ / "lib")) {
        std::optional<fs::path> perl;
        fs::path parent = included_engine_dir_->parent_path();
        // For "/opt/q/engine" this is "/opt/q/perl/bin/perl". A bare relative folder has an empty
        // parent, which would make the lookup depend on the working directory.
        if (!parent.empty() && regular_file(parent / "perl" / "bin" / "perl")) {
            perl = parent / "perl" / "bin" / "perl";
        } else {
            perl = env_.find_in_path("perl");
        }
        if (perl) {
            // The script's own bytes: its text form could name another file.
            return Locator{*perl, {(*included_engine_dir_ / "exiftool").native()}, "bundled"};
        }
    }
    if (auto found = env_.find_in_path("exiftool")) return Locator{*found, {}, "PATH"};
    return std::nullopt;
}

// The caller holds engine_mutex_. A filled slot is kept as it is, even if the search would now
// give another location; on failure the slot stays empty and a later call tries again.
exif_core::Result<exif_core::Unit, std::string> AppState::fill_slot_locked() {
    if (engine_) return exif_core::Unit{};
    auto locator = locate();
    if (!locator) return exif_core::fail(std::string("EXIFTOOL_NOT_FOUND"));
    auto started = ExifTool::start(*locator);
    if (!started) return exif_core::fail(started.error().message());
    engine_.emplace(std::move(started).value());
    engine_pid_ = engine_->pid();
    return exif_core::Unit{};
}

// The caller holds engine_mutex_. The slot and the id are cleared before the stop, so shutdown
// cannot read the id of a process that has already ended.
void AppState::clear_slot_locked() {
    if (!engine_) return;
    ExifTool taken = std::move(*engine_);
    engine_.reset();
    engine_pid_ = 0;
    taken.stop();
}

exif_core::Result<exif_core::Output, std::string> AppState::run_request(
    const std::vector<std::string>& args, const exif_core::RunLimits& limits) {
    return ensure_engine<exif_core::Output>([&](ExifTool& tool) { return tool.run(args, limits); });
}

// Starts the engine if none is running, so it can block on the start or on a request holding the
// lock.
EngineStatus AppState::status() {
    std::lock_guard lock(engine_mutex_);
    if (auto filled = fill_slot_locked(); !filled) {
        EngineStatus s;
        s.error = filled.error();
        return s;
    }
    const Locator& loc = engine_->locator();
    // Joined with spaces for display, as in "/usr/bin/perl /opt/q/engine/exiftool"; it is not
    // meant to be split again.
    std::string program = path_text(loc.program);
    for (const auto& a : loc.args)
        program += " " + path_text(a);
    return {true, engine_->version(), loc.source, program, std::nullopt};
}

// An empty string clears the path just as no value does. A running engine is unaffected until its
// slot is cleared.
void AppState::set_custom_path(std::optional<std::string> path) {
    std::lock_guard lock(custom_mutex_);
    if (path && !path->empty()) {
        custom_path_ = fs::path(*path);
    } else {
        custom_path_.reset();
    }
}

EngineStatus AppState::set_exiftool_path(std::optional<std::string> path) {
    // The custom-path lock is released before the engine lock is taken: never held the other way.
    set_custom_path(std::move(path));
    {
        std::lock_guard lock(engine_mutex_);
        clear_slot_locked();
    }
    return status();
}

// Fills the slot ahead of the first request. A failure is dropped here; status reports it when it
// tries again.
void AppState::warm_up() {
    std::lock_guard lock(engine_mutex_);
    (void)fill_slot_locked();
}

// Waits at most the grace time for the engine lock, then stops the process in the normal way.
void AppState::shutdown(std::chrono::milliseconds grace) {
    std::unique_lock lock(engine_mutex_, std::defer_lock);
    if (lock.try_lock_for(grace)) {
        clear_slot_locked();
        return;
    }
    // A request is hung: end the process so the request's reader sees end of output and the
    // process does not outlive the application.
    if (pid_t pid = engine_pid_.load(); pid > 0) ::kill(pid, SIGKILL);
}

// A snapshot that may be outdated on return. A start or a status call holding the lock also counts
// as busy.
bool AppState::engine_busy() {
    if (!engine_mutex_.try_lock()) return true;
    engine_mutex_.unlock();
    return false;
}

// Paths are stored in key form, so lookups must use the same function.
void AppState::allow(const std::vector<fs::path>& paths) {
    std::lock_guard lock(allowed_mutex_);
    for (const auto& p : paths)
        allowed_.insert(allow_list_key(p));
}

// Matches whole keys: allowing "/a" does not allow "/a/b", and an empty list allows nothing.
bool AppState::is_allowed(const fs::path& path) const {
    std::lock_guard lock(allowed_mutex_);
    if (allowed_.empty()) return false;
    return allowed_.count(allow_list_key(path)) > 0;
}

}  // namespace quarlo
