#include <filesystem>
#include <system_error>

#include "account/hooks.hpp"
#include "media/commands.hpp"
#include "shell/shell.hpp"
#include "state/hooks.hpp"

namespace quarlo::shell {

// One call per subsystem that plugs into the shell (media scheme, open intents, account).
void install_hooks() {
    std::error_code ec;
    media::set_launch({hooks::launch_paths(), std::filesystem::current_path(ec)});
    media::install_media_hooks();
    account::install_account_hooks();
}

}  // namespace quarlo::shell
