#include "account/hooks.hpp"

#include "account/account.hpp"
#include "state/hooks.hpp"

#include <memory>

namespace quarlo::account {

void install_account_hooks() {
    auto& shell = hooks::shell_hooks();
    auto earlier = std::move(shell.setup);
    shell.setup = [earlier = std::move(earlier)](commands::Context& ctx) {
        if (earlier) earlier(ctx);
        // Lives until the process ends; commands reach it through the context.
        static std::unique_ptr<Account> account;
        // Empty when the shell could not resolve it: the session then lives in the store alone.
        account = std::make_unique<Account>(hooks::app_dirs().config);
        // No blocking runner: the commands that wait for the browser already run on the runtime's
        // blocking pool, so the loopback wait stays on their thread. Handing it to another thread
        // of that pool could leave all of them waiting for a free one.
        ctx.account = account.get();
    };
}

}  // namespace quarlo::account
