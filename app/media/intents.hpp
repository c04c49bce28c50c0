#pragma once
// Open intents: files handed to the app from outside the window (the command line, the desktop's
// "Open With", a second launch) with what the user wants done with them. Intents that arrive
// before the page is ready wait in a queue; the page takes the queue once, after which intents are
// emitted at once as the "open-intent" event. The paths that drops on the window and the file
// dialogs hand the page are decided here too.
//
// The page holds paths as text: a path that is not UTF-8 would come back from it as another path,
// maybe a neighbour's, so such paths never reach it.
//
// Threads: `Intake::mutex_` guards the queue and the emitter; it is held for one append, for taking
// the queue, or for one emission, and never together with another lock.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exif_core/result.hpp"

namespace quarlo::services {

struct Received {
    std::vector<std::string> paths;
    std::string intent;  // "edit", "clean" or ""
    bool operator==(const Received&) const = default;
};

nlohmann::ordered_json to_json(const Received& r);

// The process arguments as taken at start-up: every argument after the program, as native bytes,
// and the folder they are relative to.
struct Args {
    std::vector<std::string> args;
    std::filesystem::path cwd;

    static Args from_main(int argc, char** argv);
};

// The arguments that name existing files or folders, made absolute against `cwd` (so no path that
// reaches ExifTool can begin with "-"); one that is not UTF-8 once absolute is left out. Arguments
// beginning with "-" are options, not paths.
std::vector<std::string> from_args(const Args& a);

// The paths handed over by the desktop ("Open With", drops on the window) that can reach the
// page, in order; the others are left out, as nobody is there to be told.
std::vector<std::string> page_paths(std::vector<std::string> native);

// What an accepted open or save dialog answers the page: the chosen path (null when there is
// none) or, with `multiple`, the list. A chosen path that is not UTF-8 fails the answer with an
// error naming it: the user picked it and sees why nothing opens.
exif_core::Result<nlohmann::ordered_json, std::string> dialog_answer(
    const std::vector<std::string>& chosen, bool multiple);

// "clean" when "--clean" is given (it wins over "--edit"), else "edit" for "--edit", else "".
std::string launch_intent(const Args& a);

// What another launch of the app asked for, as one intent.
Received from_command_line(const Args& a);

class Intake {
  public:
    using Emit = std::function<void(const Received&)>;

    // Where intents go once the queue has been taken (the application's event emitter); set once.
    void set_emitter(Emit emit);
    void deliver(Received r);
    // The queued intents in order of arrival; the first call ends the queue for good.
    std::vector<Received> take();

  private:
    std::mutex mutex_;
    std::optional<std::vector<Received>> pending_ = std::vector<Received>{};
    Emit emit_;
};

// The process-wide intake.
Intake& intake();

// The `initial_paths` command: nothing when a launch intent is given (the paths then come with it).
std::vector<std::string> initial_paths(const Args& a);
// The `initial_intent` command: the launch intent with its paths, then the queued intents.
std::vector<Received> initial_intent(const Args& a, Intake& in);

}  // namespace quarlo::services
