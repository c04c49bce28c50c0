#include "commands/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "account/commands.hpp"
#include "commands/engine.hpp"
#include "media/commands.hpp"
#include "places/commands.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace {

using J = nlohmann::ordered_json;
constexpr Runs Sync = Runs::Sync;
constexpr Runs Async = Runs::Async;

// The account exists from the setup hook on; before it (or without it) nothing is configured.
template <class F>
CommandResult with_account(Context& c, F&& body) {
    if (!c.account) return exif_core::fail(std::string("NOT_CONFIGURED"));
    return body(*c.account);
}

// Each row: the name, where it runs, and the body, which decodes its arguments in order and calls
// the command. Argument keys are the page's camelCase names.
const Command kCommands[] = {
    // Application shell
    {"engine_status", Async, [](const Args&, Context& c) { return engine_status(c.state); }},
    {"set_exiftool_path", Async,
     [](const Args& a, Context& c) { return set_exiftool_path(c.state, a.opt_string("path")); }},
    {"thumb_cache", Async,
     [](const Args& a, Context& c) { return media::thumb_cache(c.state, a.boolean("clear")); }},
    {"initial_paths", Sync, [](const Args&, Context&) { return media::initial_paths(); }},
    {"initial_intent", Sync, [](const Args&, Context&) { return media::initial_intent(); }},
    {"bookmark_create", Sync,
     [](const Args& a, Context&) { return media::bookmark_create(a.strings("paths")); }},
    {"bookmark_resolve", Sync,
     [](const Args& a, Context&) { return media::bookmark_resolve(a.strings("bookmarks")); }},
    {"debug_result", Sync,
     [](const Args& a, Context&) -> CommandResult {
         (void)a.u64("id");
         (void)a.string("value");
         return J(nullptr);
     }},

    // Places and location
    {"place_search", Async,
     [](const Args& a, Context& c) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         auto engine = a.opt_string("engine");
         // Nominatim's one-request-per-slot spacing sleeps: keep it off the workers.
         return c.runtime.run_blocking(
             [&] { return places::commands::place_search(query, lat, lon, lang, engine); });
     }},
    {"place_complete", Async,
     [](const Args& a, Context&) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         return places::commands::place_complete(query, lat, lon);
     }},
    {"place_reverse", Async,
     [](const Args& a, Context& c) {
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         return c.runtime.run_blocking(
             [&] { return places::commands::place_reverse(lat, lon, lang); });
     }},
    {"google_places_ready", Sync,
     [](const Args& a, Context&) {
         return places::commands::google_places_ready(a.opt_string("key"));
     }},
    {"google_place_complete", Async,
     [](const Args& a, Context&) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         auto session = a.string("session");
         auto key = a.opt_string("key");
         return places::commands::google_place_complete(query, lat, lon, lang, session, key);
     }},
    {"google_place_details", Async,
     [](const Args& a, Context&) {
         auto id = a.string("id");
         auto lang = a.string("lang");
         auto session = a.string("session");
         auto key = a.opt_string("key");
         return places::commands::google_place_details(id, lang, session, key);
     }},
    {"mapkit_token", Async, [](const Args&, Context&) { return places::commands::mapkit_token(); }},
    {"maps_key", Sync, [](const Args&, Context&) { return places::commands::maps_key(); }},
    {"map_provider", Sync,
     [](const Args& a, Context&) {
         return places::commands::map_provider(a.opt_string("requested"));
     }},
    {"free_engine", Sync, [](const Args&, Context&) { return places::commands::free_engine(); }},
    {"location_source", Sync,
     [](const Args&, Context&) { return places::commands::location_source(); }},
    {"location_status", Async,
     [](const Args&, Context&) { return places::commands::location_status(); }},
    {"current_location", Async,
     [](const Args& a, Context&) {
         return places::commands::current_location(a.boolean("prompt"));
     }},
    {"open_location_settings", Sync,
     [](const Args&, Context&) { return places::commands::open_location_settings(); }},

    // Account sign-in
    {"account_peek", Sync,
     [](const Args&, Context& c) { return with_account(c, account::account_peek); }},
    {"account_state", Async,
     [](const Args&, Context& c) { return with_account(c, account::account_state); }},
    {"account_sign_in", Async,
     [](const Args& a, Context& c) {
         auto provider = a.string("provider");
         auto lang = a.opt_string("lang");
         return with_account(c, [&](account::Account& acc) {
             return account::account_sign_in(acc, provider, lang);
         });
     }},
    {"account_cancel", Sync,
     [](const Args&, Context& c) { return with_account(c, account::account_cancel); }},
    {"account_email", Async,
     [](const Args& a, Context& c) {
         auto email = a.string("email");
         auto password = a.string("password");
         auto create = a.boolean("create");
         return with_account(c, [&](account::Account& acc) {
             return account::account_email(acc, email, password, create);
         });
     }},
    {"account_reset_password", Async,
     [](const Args& a, Context& c) {
         auto email = a.string("email");
         auto lang = a.opt_string("lang");
         return with_account(c, [&](account::Account& acc) {
             return account::account_reset_password(acc, email, lang);
         });
     }},
    {"account_sign_out", Async,
     [](const Args&, Context& c) { return with_account(c, account::account_sign_out); }},
    {"account_delete", Async,
     [](const Args& a, Context& c) {
         auto lang = a.opt_string("lang");
         auto password = a.opt_string("password");
         return with_account(c, [&](account::Account& acc) {
             return account::account_delete(acc, lang, password);
         });
     }},
};

constexpr std::size_t kMinName = 6;
constexpr std::size_t kMaxName = 22;

CommandResult run_guarded(const Command& cmd, const Json& args, Context& ctx) {
    try {
        Args decoded(cmd.name, args);
        return cmd.handler(decoded, ctx);
    } catch (const ArgError& e) {
        return exif_core::fail(std::string(e.what()));
    } catch (const std::exception& e) {
        // No exception crosses the bridge: an unexpected one still answers the call.
        return exif_core::fail(std::string(cmd.name) + ": " + e.what());
    }
}

}  // namespace

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::string_view name) {
    if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return c.name == name; });
    return it == std::end(kCommands) ? nullptr : &*it;
}

std::string unknown_command_error(std::string_view name) {
    return "unknown command `" + std::string(name) + "`";
}

bool dispatch_command(Invocation& invocation, Context& ctx) {
    const Command* cmd = find_command(invocation.name);
    if (!cmd) return false;
    if (cmd->runs == Runs::Sync) {
        invocation.answer(run_guarded(*cmd, invocation.args, ctx));
        return true;
    }
    ctx.runtime.spawn([cmd, args = std::move(invocation.args),
                       answer = std::move(invocation.answer),
                       &ctx]() mutable { answer(run_guarded(*cmd, args, ctx)); });
    return true;
}

}  // namespace quarlo::commands
