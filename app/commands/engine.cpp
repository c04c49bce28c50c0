/*
 * Two thin commands that pass the request to AppState and return the resulting engine status as
 * JSON.
 */
#include "commands/engine.hpp"

#include "state/app_state.hpp"

namespace quarlo::commands {

CommandResult engine_status(AppState& state) {
    return state.status().to_json();
}

CommandResult set_exiftool_path(AppState& state, std::optional<std::string> path) {
    return state.set_exiftool_path(std::move(path)).to_json();
}

}  // namespace quarlo::commands
