/*
 * Drives the account commands through the real dispatcher, first without an account and then after
 * the setup hook has put one into the context. The hooks and application directories are global to
 * the process, so they are saved, replaced for the setup call and put back. The later calls follow
 * arguments through decoding to an account that has no settings.
 */
#include "account/hooks.hpp"

#include "account/account.hpp"
#include "dispatch/dispatch.hpp"
#include "state/app_state.hpp"
#include "state/hooks.hpp"

#include <gtest/gtest.h>

#include <future>

namespace quarlo::account {
namespace {

TEST(AccountHooks, SetupCreatesTheAccountAndTheCommandsReachIt) {
    AppState state(std::nullopt);
    commands::NoEvents events;
    commands::Runtime runtime(1, 1);
    commands::Context ctx{state, nullptr, events, runtime};

    // The answer arrives through a callback, perhaps on another thread, so a promise carries it
    // back and get() waits for it. That wait also keeps the locals captured by reference alive
    // until the callback has run.
    auto call = [&](const char* name, nlohmann::json args) {
        std::promise<commands::CommandResult> answered;
        commands::Invocation inv{name, std::move(args), [&](commands::CommandResult r) {
                                     answered.set_value(std::move(r));
                                 }};
        EXPECT_TRUE(commands::dispatch_command(inv, ctx));
        return answered.get_future().get();
    };
    // Without the account nothing is configured.
    EXPECT_EQ(call("account_peek", nlohmann::json::object()).error(), "NOT_CONFIGURED");

    auto saved = hooks::shell_hooks().setup;
    auto dirs = hooks::app_dirs();
    hooks::set_app_dirs({"/tmp/d", "/tmp/c", "/tmp/quarlo-config/com.quarlo.desktop"});
    install_account_hooks();
    hooks::shell_hooks().setup(ctx);
    // Restored before the first assertion that can leave the test, so a failure cannot pass the
    // changed hook or directories on to other tests.
    hooks::shell_hooks().setup = saved;
    hooks::set_app_dirs(dirs);
    ASSERT_NE(ctx.account, nullptr);
    // The session file sits in the third directory given above, which shows that setup read the
    // directories when it ran.
    EXPECT_EQ(ctx.account->dev_file(), "/tmp/quarlo-config/com.quarlo.desktop/session.dev.json");

    // The repository's build has no sign-in settings.
    auto peek = call("account_peek", nlohmann::json::object());
    ASSERT_TRUE(peek.ok());
    EXPECT_EQ(
        peek->dump(),
        R"({"firebase":false,"google":false,"apple":false,"appleWeb":false,"email":false,"user":null})");
    EXPECT_TRUE(call("account_cancel", nlohmann::json::object())->is_null());
    EXPECT_EQ(
        call("account_email", {{"email", "a@b.c"}, {"password", "x"}, {"create", false}}).error(),
        "NOT_CONFIGURED");
    // A null language is accepted as absent: the call gets past decoding and fails only on the
    // missing settings.
    EXPECT_EQ(call("account_sign_in", {{"provider", "google.com"}, {"lang", nullptr}}).error(),
              "NOT_CONFIGURED");
    // Strict decoding: a wrong type never reaches the account.
    auto bad = call("account_email", {{"email", "a@b.c"}, {"password", "x"}, {"create", "yes"}});
    ASSERT_FALSE(bad.ok());
    // The decoding error has to name the offending argument, which sets it apart from the
    // NOT_CONFIGURED a decoded call would have returned.
    EXPECT_NE(bad.error().find("create"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace quarlo::account
