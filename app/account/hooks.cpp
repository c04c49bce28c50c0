#include "account/hooks.hpp"

#include "account/account.hpp"
#include "state/hooks.hpp"
#include "state/startup.hpp"

#include <glib.h>

#include <memory>

namespace quarlo::account {

void install_account_hooks() {
    auto& hooks = hooks::shell_hooks();
    auto earlier = std::move(hooks.setup);
    hooks.setup = [earlier = std::move(earlier)](commands::Context& ctx) {
        if (earlier) earlier(ctx);
        // Lives until the process ends; commands reach it through the context.
        static std::unique_ptr<Account> account;
        std::filesystem::path config_dir;
        if (const char* base = g_get_user_config_dir(); base && *base) {
            config_dir = std::filesystem::path(base) / std::string(startup::kAppId);
        }
        account = std::make_unique<Account>(config_dir);
        commands::Runtime* runtime = &ctx.runtime;
        account->set_blocking([runtime](std::function<WaitResult()> job) {
            return runtime->run_blocking(std::move(job));
        });
        ctx.account = account.get();
    };
}

}  // namespace quarlo::account
