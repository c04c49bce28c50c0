/*
 * Maps each command name to a table row and runs its handler where the row says: on the calling
 * thread, a worker or the blocking pool. dispatch_command finds the row, then run_guarded wraps
 * the JSON in Args and calls the handler, which decodes arguments by key and passes them to the
 * command's function. A bad argument is thrown and a failed command is returned as a failure;
 * run_guarded makes one answer of either. Handlers reach the application state, account and
 * runtime through Context, so asynchronous rows may use these at the same time.
 */
#include "dispatch/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include "account/commands.hpp"
#include "commands/backups.hpp"
#include "commands/batch.hpp"
#include "commands/binary.hpp"
#include "commands/bind.hpp"
#include "commands/browse.hpp"
#include "commands/clean.hpp"
#include "commands/engine.hpp"
#include "commands/export.hpp"
#include "commands/files.hpp"
#include "commands/photos.hpp"
#include "commands/read.hpp"
#include "commands/rename.hpp"
#include "commands/rendered.hpp"
#include "commands/tags.hpp"
#include "commands/takeout.hpp"
#include "commands/track.hpp"
#include "exif_core/tagdb.hpp"
#include "media/commands.hpp"
#include "places/commands.hpp"
#include "state/app_state.hpp"

namespace quarlo::commands {

namespace {

using J = nlohmann::ordered_json;

// Ties a decode failure to the argument `op`, so it leaves the handler the same way as every other
// bad argument instead of as an unexpected exception.
BatchOp decode_op(const Args& a) {
    try {
        return parse_batch_op(a.required("op"));
    } catch (const DecodeError& e) {
        throw a.error("op", e.what());
    }
}
// A key of the tag editor: a tag name, where the file's own name, folder, dates and permissions
// may be edited but nothing that links the file or reads another one.
std::string editor_key(const Args& a, std::string_view arg, std::string key) {
    // key_problem returns a text only when it objects to the key; an empty result lets the key
    // through unchanged.
    if (auto problem = exif_core::args::key_problem(key, exif_core::args::FileTags::Editable))
        throw a.error(arg, *problem);
    return key;
}

// Every record must decode as a whole, also where the command reads only a few of its fields.
std::vector<exif_core::QuickInfo> decode_quick_infos(const Args& a, std::string_view key) {
    const Json& v = a.required(key);
    // An empty array is accepted and gives an empty list; null or a single object is refused here,
    // before the loop.
    if (!v.is_array()) throw a.error(key, "expected an array");
    std::vector<exif_core::QuickInfo> items;
    items.reserve(v.size());
    for (const auto& el : v) {
        auto q = exif_core::quick_info_from_json(el);
        // The first bad record rejects the whole call, so a command never works on the part of the
        // list that happened to decode.
        if (!q) throw a.error(key, q.error());
        items.push_back(std::move(q).value());
    }
    return items;
}

constexpr Runs Sync = Runs::Sync;
constexpr Runs Async = Runs::Async;
constexpr Runs Blocking = Runs::Blocking;

// The account exists from the setup hook on; before it (or without it) nothing is configured.
template <class F>
CommandResult with_account(Context& c, F&& body) {
    // `body` runs only with an account present, so it can take a reference and needs no null
    // check. Handlers with arguments decode them before coming here, so a bad argument is reported
    // even when no account is configured.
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
     [](const Args& a, Context&) {
         return media::thumb_cache(media::thumb_store(), a.boolean("clear"));
     }},
    {"initial_paths", Sync, [](const Args&, Context&) { return media::initial_paths(); }},
    {"initial_intent", Sync, [](const Args&, Context&) { return media::initial_intent(); }},
    {"bookmark_create", Sync,
     [](const Args& a, Context&) { return media::bookmark_create(a.strings("paths")); }},
    {"bookmark_resolve", Sync,
     [](const Args& a, Context&) { return media::bookmark_resolve(a.strings("bookmarks")); }},
    {"write_json_file", Async,
     [](const Args& a, Context&) {
         // Arguments are decoded into locals, one per statement, because C++ leaves the evaluation
         // order of call arguments unspecified. With both `path` and `text` bad, the error is then
         // always about `path`. Keep this form in rows with several arguments.
         auto path = a.string("path");
         auto text = a.string("text");
         return write_json_file(path, text);
     }},
    {"read_json_file", Async,
     [](const Args& a, Context&) { return read_json_file(a.string("path")); }},
    {"debug_result", Sync,
     [](const Args& a, Context&) -> CommandResult {
         (void)a.u64("id");
         (void)a.string("value");
         // Both values were decoded only for their type checks and then discarded, so a
         // well-formed call gets null and a malformed one still gets an error.
         return J(nullptr);
     }},

    // Metadata reading and editing
    {"open_paths", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto recursive = a.boolean("recursive");
         auto files = collect_open_paths(paths, recursive);
         // Allows the collected files, not the folders they were found in, and does so before the
         // answer goes out. By the time the page knows these paths, quick_info, which filters on
         // the same set, accepts them.
         c.state.allow(std::vector<std::filesystem::path>(files.begin(), files.end()));
         return to_json(read_parallel(files));
     }},
    {"quick_info", Async,
     [](const Args& a, Context& c) -> CommandResult {
         // Paths that are not allowed are dropped without an error, so the read may get fewer
         // paths than the page sent, or none. The page cannot rely on positions matching its
         // request.
         std::vector<std::string> kept;
         for (auto& p : a.strings("paths"))
             if (c.state.is_allowed(p)) kept.push_back(std::move(p));
         return to_json(read_parallel(kept));
     }},
    {"fill_info", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         // The command's own failure comes back as a value, not as an exception, and is passed on
         // as its text without the command name that run_guarded adds to unexpected exceptions.
         auto filled = fill_info_with(engine_run(c.state), paths);
         if (!filled) return exif_core::fail(filled.error());
         return to_json(filled.value());
     }},
    {"set_local_offset", Sync,
     [](const Args& a, Context&) -> CommandResult {
         // The offset is one value for the whole process, not one per call. As this row is
         // synchronous, the new value is in place before dispatch_command returns, so a command
         // dispatched afterwards starts with it.
         LOCAL_OFFSET.store(a.i32("minutes"));
         return J(nullptr);
     }},
    {"read_metadata", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto path = a.string("path");
         // Leaving `numeric` out means false, so older or simpler calls need not send it.
         auto numeric = a.opt_boolean("numeric").value_or(false);
         auto meta = read_metadata(engine_run(c.state), path, numeric);
         if (!meta) return exif_core::fail(meta.error());
         return J(meta.value());
     }},
    {"raw_value", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto path = a.string("path");
         auto key = a.string("key");
         auto value = raw_value(engine_run(c.state), path, key);
         if (!value) return exif_core::fail(value.error());
         return J(value.value());
     }},
    {"tag_search", Async,
     [](const Args& a, Context&) -> CommandResult {
         return J(exif_core::tagdb::search(a.string("query")));
     }},
    {"kind_of", Async,
     [](const Args& a, Context&) -> CommandResult {
         return J(std::string(exif_core::kind_name(exif_core::quick::kind_of(a.string("path")))));
     }},
    {"write_tag", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto key = editor_key(a, "key", a.string("key"));
         // Takes the raw JSON because the value may be a string or a list of strings. An empty
         // result means it was neither, for example a number, and becomes an argument error before
         // any file is touched.
         auto value = tag_value(a.required("value"));
         if (!value) throw a.error("value", "expected a string or a list of strings");
         auto raw = a.boolean("raw");
         auto is_list = a.boolean("isList");
         auto opts = a.record<exif_core::WriteOptions>("opts");
         // The write context is made only after all arguments have decoded, so a malformed call
         // ends without needing one.
         auto ctx = write_context(c);
         return to_json(write_tag(ctx, paths, key, *value, raw, is_list, opts));
     }},
    {"delete_tags", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto keys = a.strings("keys");
         // Checks every key before deleting anything: with one good key and one refused key,
         // neither is deleted. Only the check matters here, so the returned copy is discarded and
         // `keys` is passed on as received.
         for (const auto& k : keys)
             (void)editor_key(a, "keys", k);
         auto opts = a.record<exif_core::WriteOptions>("opts");
         auto ctx = write_context(c);
         return to_json(delete_tags(ctx, paths, keys, opts));
     }},
    {"run_batch", Async,
     [](const Args& a, Context& c) -> CommandResult {
         // Decoded first, so a bad operation is reported ahead of any problem with the paths or
         // options.
         BatchOp op = decode_op(a);
         auto paths = a.strings("paths");
         auto opts = a.record<exif_core::WriteOptions>("opts");
         auto ctx = write_context(c);
         return to_json(run_batch(ctx, op, paths, opts));
     }},
    {"cancel", Sync,
     [](const Args&, Context& c) -> CommandResult {
         // Raises a flag in the shared state. The row is synchronous so that the request gets
         // through while every worker is busy, which is when cancelling matters. The previous
         // value is ignored: cancelling twice is the same as cancelling once, and the answer is
         // null either way.
         c.state.cancel().exchange(true);
         return J(nullptr);
     }},
    {"names_to_dates", Async,
     [](const Args& a, Context&) -> CommandResult {
         auto paths = a.strings("paths");
         auto offset = a.i32("localOffset");
         return names_to_dates(paths, offset);
     }},

    // File tools and imports
    {"copy_files", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto dest_dir = a.string("destDir");
         return to_json(copy_files(c.state, paths, dest_dir));
     }},
    {"copy_file_to", Async,
     [](const Args& a, Context& c) {
         auto path = a.string("path");
         auto dest = a.string("dest");
         return copy_file_to(c.state, path, dest);
     }},
    {"clean_copies", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         // An unknown mode gives an empty result and is refused here, so `*mode` below always has
         // a value.
         auto mode = clean_mode_from(a.string("mode"));
         if (!mode) throw a.error("mode", "expected \"location\", \"personal\" or \"all\"");
         auto out_dir = a.opt_string("outDir");
         auto ctx = write_context(c);
         // Lets the callback capture the application state alone rather than the whole context.
         // clean_copies receives only this way of allowing a path, not the state itself.
         AppState& state = c.state;
         auto results = clean_copies(
             ctx, [&state](const std::filesystem::path& p) { state.allow({p}); }, paths, *mode,
             out_dir);
         if (!results) return exif_core::fail(results.error());
         return to_json(results.value());
     }},
    {"save_rendered", Async,
     [](const Args& a, Context& c) -> CommandResult {
         // Filled field by field so that decoding keeps the order of the statements, as with the
         // locals in other rows.
         RenderedCopy copy;
         copy.source = a.string("source");
         copy.dest = a.string("dest");
         copy.jpeg_base64 = a.string("jpegBase64");
         copy.keep_metadata = a.boolean("keepMetadata");
         AppState& state = c.state;
         // Gets the same kind of callback as clean_copies, through which a path can be added to
         // the allowed set.
         auto r = save_rendered(
             engine_run(state), [&state](const std::filesystem::path& p) { state.allow({p}); },
             copy);
         if (!r) return exif_core::fail(r.error());
         return to_json(r.value());
     }},
    {"export_metadata", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         // Checked before `dest` is decoded and before the engine is used, so an unknown format
         // ends the call with nothing exported.
         auto format = export_format_from(a.string("format"));
         if (!format) throw a.error("format", "expected \"json\", \"csv\", \"xmp\" or \"txt\"");
         auto dest = a.string("dest");
         auto results = export_metadata(engine_run(c.state), paths, *format, dest);
         if (!results) return exif_core::fail(results.error());
         return to_json(results.value());
     }},
    {"export_map_csv", Async,
     [](const Args& a, Context&) -> CommandResult {
         // The page sends the records themselves, so this row reads no photo and needs neither the
         // engine nor the application state.
         auto items = decode_quick_infos(a, "items");
         auto dest = a.string("dest");
         return export_map_csv(items, dest);
     }},
    {"extract_binary", Async,
     [](const Args& a, Context& c) {
         auto path = a.string("path");
         auto key = a.string("key");
         auto dest = a.string("dest");
         return extract_binary(engine_run(c.state), path, key, dest);
     }},
    {"track_preview", Async,
     [](const Args& a, Context& c) {
         TrackQuery q;
         q.paths = a.strings("paths");
         q.track = a.string("track");
         q.tz_minutes = a.i32("tzMinutes");
         q.sync_seconds = a.i64("syncSeconds");
         q.max_gap_minutes = a.u32("maxGapMinutes");
         // Adds the track file to the allowed set before the preview uses it. The photos in
         // `paths` are not added here.
         c.state.allow({std::filesystem::path(q.track)});
         return track_preview(engine_run(c.state), q);
     }},
    {"rename_plan", Async,
     [](const Args& a, Context& c) -> CommandResult {
         auto paths = a.strings("paths");
         auto pattern = a.string("pattern");
         auto prefix = a.string("prefix");
         auto keep = a.boolean("keepOriginal");
         auto fallback = a.boolean("fallback");
         return J(rename_plan(engine_run(c.state), paths, pattern, prefix, keep, fallback));
     }},
    {"rename_apply", Async,
     [](const Args& a, Context& c) -> CommandResult {
         // The plan comes back from the page in full; no plan is remembered between rename_plan
         // and this call. What is applied is therefore what the page sent, which need not equal
         // what was last computed.
         auto plan = a.record<std::vector<exif_core::Rename>>("plan");
         return to_json(rename_apply(c.state, plan));
     }},
    {"list_backups", Async,
     [](const Args& a, Context& c) -> CommandResult {
         return to_json(list_backups(c.state, a.strings("paths")));
     }},
    {"restore_backups", Async,
     [](const Args& a, Context& c) -> CommandResult {
         return to_json(restore_backups(c.state, a.strings("paths")));
     }},
    {"trash_backups", Async,
     [](const Args& a, Context& c) -> CommandResult {
         return to_json(trash_backups(c.state, a.strings("paths")));
     }},
    {"takeout_scan", Async,
     [](const Args& a, Context&) -> CommandResult { return takeout_scan(a.strings("paths")); }},
    {"photos_import", Async,
     [](const Args& a, Context& c) {
         // Decoded before the import is queued, so a bad argument never opens the picker. The
         // lambda may hold `dest` by reference because run_blocking returns only after it has
         // finished. An exception thrown by the import is rethrown through the future and reaches
         // run_guarded like any other.
         auto dest = a.string("dest");
         // The picker stays open as long as the user likes: keep the wait off the workers.
         return c.runtime.run_blocking(
             [&] { return photos::photos_import(photos::importer(), dest); });
     }},
    {"photos_import_cancel", Sync,
     [](const Args&, Context&) { return photos::photos_import_cancel(photos::importer()); }},

    // Places and location
    {"place_search", Blocking,
     [](const Args& a, Context&) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         // An absent engine stays an empty optional and is passed on as such; the choice is left
         // to place_search.
         auto engine = a.opt_string("engine");
         return places::commands::place_search(query, lat, lon, lang, engine);
     }},
    {"place_complete", Blocking,
     [](const Args& a, Context&) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         return places::commands::place_complete(query, lat, lon);
     }},
    {"place_reverse", Blocking,
     [](const Args& a, Context&) {
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         return places::commands::place_reverse(lat, lon, lang);
     }},
    {"google_places_ready", Sync,
     [](const Args& a, Context&) {
         // A missing key is no error: the empty optional goes to the places code, as in the two
         // lookups below.
         return places::commands::google_places_ready(a.opt_string("key"));
     }},
    {"google_place_complete", Blocking,
     [](const Args& a, Context&) {
         auto query = a.string("query");
         auto lat = a.number("lat");
         auto lon = a.number("lon");
         auto lang = a.string("lang");
         auto session = a.string("session");
         auto key = a.opt_string("key");
         return places::commands::google_place_complete(query, lat, lon, lang, session, key);
     }},
    {"google_place_details", Blocking,
     [](const Args& a, Context&) {
         auto id = a.string("id");
         auto lang = a.string("lang");
         auto session = a.string("session");
         auto key = a.opt_string("key");
         return places::commands::google_place_details(id, lang, session, key);
     }},
    {"mapkit_token", Blocking,
     [](const Args&, Context&) { return places::commands::mapkit_token(); }},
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
    {"account_state", Blocking,
     [](const Args&, Context& c) { return with_account(c, account::account_state); }},
    {"account_sign_in", Blocking,
     [](const Args& a, Context& c) {
         auto provider = a.string("provider");
         auto lang = a.opt_string("lang");
         // The lambda adapts a function with extra arguments to with_account, which supplies only
         // the account. It is called before with_account returns, so capturing the locals by
         // reference holds.
         return with_account(c, [&](account::Account& acc) {
             return account::account_sign_in(acc, provider, lang);
         });
     }},
    {"account_cancel", Sync,
     [](const Args&, Context& c) { return with_account(c, account::account_cancel); }},
    {"account_email", Blocking,
     [](const Args& a, Context& c) {
         auto email = a.string("email");
         auto password = a.string("password");
         auto create = a.boolean("create");
         return with_account(c, [&](account::Account& acc) {
             return account::account_email(acc, email, password, create);
         });
     }},
    {"account_reset_password", Blocking,
     [](const Args& a, Context& c) {
         auto email = a.string("email");
         auto lang = a.opt_string("lang");
         return with_account(c, [&](account::Account& acc) {
             return account::account_reset_password(acc, email, lang);
         });
     }},
    {"account_sign_out", Async,
     [](const Args&, Context& c) { return with_account(c, account::account_sign_out); }},
    {"account_delete", Blocking,
     [](const Args& a, Context& c) {
         // Both arguments are optional at this level, so leaving out the password is not an
         // argument error; account_delete receives the empty optional and decides.
         auto lang = a.opt_string("lang");
         auto password = a.opt_string("password");
         return with_account(c, [&](account::Account& acc) {
             return account::account_delete(acc, lang, password);
         });
     }},
};

// Length of the shortest name in the table, `cancel`. A shorter command added to the table would
// never be found until this is lowered.
constexpr std::size_t kMinName = 6;
// Length of the longest names, `account_reset_password` and `open_location_settings`. Raise it
// together with any longer name.
constexpr std::size_t kMaxName = 22;

CommandResult run_guarded(const Command& cmd, const Json& args, Context& ctx) {
    try {
        // Built inside the try block, so an exception from wrapping the arguments is answered like
        // one from the handler.
        Args decoded(cmd.name, args);
        return cmd.handler(decoded, ctx);
    } catch (const ArgError& e) {
        // Argument errors go out with their own text, while other exceptions get the command name
        // in front, as in `open_paths: ...`.
        return exif_core::fail(std::string(e.what()));
    } catch (const std::exception& e) {
        // No exception crosses the bridge: an unexpected one still answers the call.
        return exif_core::fail(std::string(cmd.name) + ": " + e.what());
    }
}

}  // namespace

// The span views a static array, so it and the rows it shows stay valid until the program ends.
std::span<const Command> command_table() {
    return kCommands;
}

// Returns null for an unknown name. A found row can be kept by pointer, which dispatch_command
// relies on when it queues a task.
const Command* find_command(std::string_view name) {
    // Turns away names of impossible length, including the empty one, before the table is scanned
    // from the start.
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
    // Nothing has been moved out of the invocation yet, so the caller still holds a usable
    // `answer` to reply with.
    if (!cmd) return false;
    if (cmd->runs == Runs::Sync) {
        // The answer is delivered before this function returns, so a caller must be ready for
        // `answer` to run inside its own call.
        invocation.answer(run_guarded(*cmd, invocation.args, ctx));
        return true;
    }
    // The task outlives this call, so it takes over the arguments and the answer, and the caller
    // must not use either afterwards. `ctx` is held by reference and must stay alive until the
    // pools have finished with their tasks.
    auto task = [cmd, args = std::move(invocation.args), answer = std::move(invocation.answer),
                 &ctx]() mutable { answer(run_guarded(*cmd, args, ctx)); };
    if (cmd->runs == Runs::Blocking)
        ctx.runtime.spawn_blocking(std::move(task));
    else
        ctx.runtime.spawn(std::move(task));
    // True means the name was known and the call was taken on. It says nothing about success: a
    // failed command reports through `answer`, and an asynchronous one may not have started yet.
    return true;
}

}  // namespace quarlo::commands
