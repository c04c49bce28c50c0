#pragma once
// The one command handler: matches a call's name against the table of every command, runs
// synchronous commands at once on the calling (main) thread and asynchronous ones as tasks on the
// runtime's workers or its blocking pool, decodes their arguments strictly and answers each call
// exactly once.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "core/context.hpp"

namespace quarlo::commands {

// Async commands run on the runtime's workers, which ExifTool requests also need; Blocking ones
// are asynchronous too but run on its blocking pool, because their bodies wait on the network
// (every HTTP call, Nominatim's spacing, the browser sign-in's loopback wait) and a few of them
// outstanding would otherwise leave no worker for reading files.
enum class Runs { Sync, Async, Blocking };

using Handler = CommandResult (*)(const Args&, Context&);

struct Command {
    std::string_view name;
    Runs runs;
    Handler handler;
};

// Every command, in one table.
std::span<const Command> command_table();

// Looks a name up byte for byte, case-sensitive.
const Command* find_command(std::string_view name);

// One call of the page. `answer` is called exactly once, from the main thread for synchronous
// commands and from a runtime thread for the others (the shell moves it to the main thread).
struct Invocation {
    std::string name;
    nlohmann::json args;
    std::function<void(CommandResult)> answer;
};

// False only for an unknown name; the invocation is then left unanswered for the caller.
bool dispatch_command(Invocation& invocation, Context& ctx);

// The answer of the shell for a name that is not in the table.
std::string unknown_command_error(std::string_view name);

}  // namespace quarlo::commands
