#include "shell/shell.hpp"
#include "state/hooks.hpp"

namespace quarlo::shell {

// One call per subsystem that plugs into the shell (media scheme, open intents, account).
void install_hooks() {}

}  // namespace quarlo::shell
