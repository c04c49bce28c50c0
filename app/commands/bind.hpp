#pragma once
// Binds the write loop and the readers to the application: the engine slot of AppState, its
// cancel flag and the page's "progress" event.
#include "commands/write.hpp"
#include "core/context.hpp"

namespace quarlo::commands {

EngineRun engine_run(AppState& state);
WriteContext write_context(Context& c);

}  // namespace quarlo::commands
