#pragma once
// Where subsystems outside the window code plug into the shell. Each hook is set once, before the
// event loop starts (from `install_hooks`), and read by the shell; unset hooks keep the shell's
// default behaviour.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"

// Made and owned by the media layer above; the shell only passes them on.
namespace quarlo::media {
struct FileSlice;
}

namespace quarlo::hooks {

// One request of the `media` scheme.
struct MediaRequest {
    std::string uri;                                           // media://localhost/thumb?p=...
    std::string path;                                          // "/thumb"
    std::string query;                                         // "p=..."
    std::string method;                                        // "GET"
    std::vector<std::pair<std::string, std::string>> headers;  // request headers, e.g. Range
};

struct MediaResponse {
    int status = 404;
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of `body`: bytes shared with the thumbnail cache (sent without a copy), or a slice
    // of an open file that the shell streams.
    std::shared_ptr<const std::vector<std::uint8_t>> shared_body;
    std::shared_ptr<media::FileSlice> file;
};

// Thread-safe; may be called from any thread, exactly once per request.
using MediaResponder = std::function<void(MediaResponse)>;
// Called on the main thread for every `media` request; must not block: hand the work to a thread
// and answer through the responder. The default answers 404.
using MediaProtocol = std::function<void(MediaRequest, MediaResponder)>;

// Files handed to the running instance after start-up: a second launch with paths, or the file
// manager's "Open With". Called on the main thread with absolute paths.
using OpenHandler = std::function<void(std::vector<std::string> paths)>;

// The command line of a later launch of the app, forwarded to this running instance: its
// arguments after the program (native bytes) and the folder it was started in. Main thread.
using CommandLineHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct ShellHooks {
    MediaProtocol media;
    OpenHandler open;
    CommandLineHandler command_line;
    // Runs on the main thread after `AppState` exists and before the window is built, with the
    // command context the shell will use; the place for subsystems to set up their own state.
    std::function<void(commands::Context&)> setup;
};

ShellHooks& shell_hooks();

// The paths given on the command line of this launch, unchanged (options removed); set by the
// shell before the event loop starts.
const std::vector<std::string>& launch_paths();
void set_launch_paths(std::vector<std::string> paths);

// The application's own XDG folders ($XDG_DATA_HOME/com.quarlo.desktop and the like), set by the
// shell before the setup hook runs. They may not exist yet: whoever writes there creates them.
// The web view keeps its local storage under `data` and its caches under `cache`.
struct AppDirs {
    std::filesystem::path data;
    std::filesystem::path cache;
    std::filesystem::path config;
};
const AppDirs& app_dirs();
void set_app_dirs(AppDirs dirs);

// The process-wide event emitter of the running shell (nullptr before the window exists), for
// code that emits events outside a command, such as open intents.
commands::Events* app_events();
void set_app_events(commands::Events* events);

}  // namespace quarlo::hooks
