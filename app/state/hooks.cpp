/*
 * Keeps the process-wide hooks, launch paths, folders and event emitter in statics, most of them
 * built on first use and reached by reference without a lock, so they must be set before other
 * threads read them; only the emitter pointer is atomic.
 */
#include "state/hooks.hpp"

#include <atomic>

namespace quarlo::hooks {

namespace {
std::vector<std::string>& launch_storage() {
    static std::vector<std::string> paths;
    return paths;
}
std::atomic<commands::Events*> g_events{nullptr};
AppDirs& dirs_storage() {
    static AppDirs dirs;
    return dirs;
}
}  // namespace

ShellHooks& shell_hooks() {
    static ShellHooks hooks;
    return hooks;
}

const std::vector<std::string>& launch_paths() {
    return launch_storage();
}
void set_launch_paths(std::vector<std::string> paths) {
    launch_storage() = std::move(paths);
}

const AppDirs& app_dirs() {
    return dirs_storage();
}
void set_app_dirs(AppDirs dirs) {
    dirs_storage() = std::move(dirs);
}

commands::Events* app_events() {
    return g_events.load();
}
void set_app_events(commands::Events* events) {
    g_events.store(events);
}

}  // namespace quarlo::hooks
