#pragma once
// Open intents: files handed to the app from outside the window (the command line, the desktop's
// "Open With", a second launch) with what the user wants done with them. Intents that arrive
// before the page is ready wait in a queue; the page takes the queue once, after which intents are
// emitted at once as the "open-intent" event.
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
// reaches ExifTool can begin with "-"), as text with invalid UTF-8 replaced. Arguments beginning
// with "-" are options, not paths.
std::vector<std::string> from_args(const Args& a);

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
