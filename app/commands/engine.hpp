#pragma once
// The engine commands: which ExifTool runs, and the program the user chose.
#include <optional>
#include <string>

#include "core/context.hpp"

namespace quarlo::commands {

CommandResult engine_status(AppState& state);
CommandResult set_exiftool_path(AppState& state, std::optional<std::string> path);

}  // namespace quarlo::commands
