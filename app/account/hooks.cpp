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
        commands::Runtime* runtime = &ctx.runtime;
        account->set_blocking([runtime](std::function<WaitResult()> job) {
            return runtime->run_blocking(std::move(job));
        });
        ctx.account = account.get();
    };
}

}  // namespace quarlo::account
