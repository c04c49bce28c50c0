/*
 * Connects the shell's hooks and the page's commands to the media services. A media request enters
 * through the protocol hook, goes to the thumbnail pool or to a thread of its own, is answered by
 * serve_media with the state's allow-list, and is then translated into the shell's response type.
 * The setup hook supplies the application state, the event emitter and the cache's disk folder;
 * until it has run, requests get a default response. The launch arguments must be stored before
 * the commands that read them run.
 */
#include "media/commands.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "exif_core/text.hpp"
#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"
#include "media/bookmarks.hpp"
#include "media/media_pool.hpp"
#include "state/app_state.hpp"
#include "state/hooks.hpp"
#include "state/startup.hpp"

namespace quarlo::media {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// Null until the setup hook stores the state; media_protocol tests for that before building a job.
std::atomic<AppState*> g_state{nullptr};

// Hands out a mutable reference without a lock, so set_launch has to finish before a command reads
// the arguments.
services::Args& launch() {
    static services::Args args;
    return args;
}

// Keeps one entry per input position, with null for a failure, so the page can match answers to
// its request by index.
J nullable_strings(const std::vector<std::optional<std::string>>& v) {
    J out = J::array();
    for (const auto& s : v)
        out.push_back(s ? J(*s) : J(nullptr));
    return out;
}

// Content-Type travels in its own field and is therefore left out of the header list. Both names
// are compared with exact case.
hooks::MediaResponse to_shell(const Response& r) {
    hooks::MediaResponse out;
    out.status = r.status;
    out.content_type = r.header("Content-Type");
    for (const auto& [k, v] : r.headers)
        // The shell adds the CORS header to every media answer itself.
        if (k != "Content-Type" && k != "Access-Control-Allow-Origin")
            out.headers.emplace_back(k, v);
    out.shared_body = r.body;
    out.file = r.file;
    return out;
}

// Header names are matched without regard to case; the first match wins, and no match gives an
// empty string.
std::string range_header(const hooks::MediaRequest& req) {
    for (const auto& [k, v] : req.headers)
        if (exif_core::text::ascii_lower(k) == "range") return v;
    return {};
}

// Whatever goes wrong in a job (an allocation that fails included) becomes an error answer: an
// exception leaving a media thread would end the whole program.
void answer(AppState& state, const std::string& uri, const std::string& range,
            const hooks::MediaResponder& respond) {
    try {
        respond(to_shell(serve(state, thumb_store(), uri, range)));
    } catch (...) {
        // Building or sending the error answer can throw as well, so it has its own guard.
        try {
            hooks::MediaResponse failed;
            failed.status = 500;
            respond(std::move(failed));
        } catch (...) {
        }
    }
}

void media_protocol(hooks::MediaRequest req, hooks::MediaResponder respond) {
    AppState* state = g_state.load();
    if (!state) {
        respond(hooks::MediaResponse{});
        return;
    }
    // Has to be worked out before the URI is moved into the job below.
    const bool thumb = is_thumb_request(req.uri);
    auto job = [state, uri = std::move(req.uri), range = range_header(req),
                respond = std::move(respond)] { answer(*state, uri, range, respond); };
    if (thumb) {
        media_pool::pool().submit(std::move(job));
        return;
    }
    // The thread gets only a copy of the pointer. If it cannot be started, the job is still here
    // for the catch block to run.
    auto shared = std::make_shared<decltype(job)>(std::move(job));
    try {
        std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
        (*shared)();  // no thread to be had: answer late rather than never
    }
}

}  // namespace

thumbs::ThumbCache& thumb_store() {
    // Never destroyed: prunes run on detached threads and media requests may still be answered
    // while the process exits.
    static auto* cache = new thumbs::ThumbCache();
    return *cache;
}

commands::CommandResult thumb_cache(thumbs::ThumbCache& cache, bool clear) {
    auto s = cache.stats(clear);
    J out;
    out["bytes"] = s.bytes;
    out["files"] = s.files;
    return out;
}

commands::CommandResult initial_paths() {
    return J(services::initial_paths(launch()));
}

commands::CommandResult initial_intent() {
    J out = J::array();
    // This also empties the intake's queue for good: intents delivered later go out as events
    // instead.
    for (const auto& r : services::initial_intent(launch(), services::intake()))
        out.push_back(services::to_json(r));
    return out;
}

commands::CommandResult bookmark_create(const std::vector<std::string>& paths) {
    return nullable_strings(
        bookmarks::create(paths, bookmarks::sandboxed(), bookmarks::system_platform()));
}

commands::CommandResult bookmark_resolve(const std::vector<std::string>& list) {
    return nullable_strings(bookmarks::resolve(list, bookmarks::system_platform()));
}

thumbs::Renderer renderer_for(AppState& state, std::chrono::milliseconds deadline) {
    thumbs::Renderer r;
    r.embedded = [](const fs::path& p) { return exif_core::quick::thumbnail(p); };
    // Holds the state by reference, so the renderer must not outlive it; the deadline is copied.
    r.exiftool = [&state,
                  deadline](const std::vector<std::string>& args) -> std::optional<std::string> {
        auto out = state.run_request(args, {deadline, thumbs::kMaxSourceBytes});
        if (!out) return std::nullopt;
        return std::move(out.value().stdout_bytes);
    };
    return r;
}

Response serve(AppState& state, thumbs::ThumbCache& cache, std::string_view uri,
               std::string_view range) {
    ServeContext ctx;
    ctx.is_allowed = [&state](const std::string& p) { return state.is_allowed(p); };
    ctx.thumbnail = [&state, &cache](const fs::path& p) {
        return cache.get_or_make(p, renderer_for(state));
    };
    return serve_media(uri, ctx, range);
}

std::optional<fs::path> thumbnail_folder() {
    fs::path base;
    // A relative value counts as unset, so the next choice is tried. With only HOME=/home/u, the
    // base is /home/u/.cache.
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && fs::path(x).is_absolute()) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && fs::path(h).is_absolute()) {
        base = fs::path(h) / ".cache";
    } else {
        return std::nullopt;
    }
    return base / std::string(startup::kAppId) / "thumbnails";
}

void set_launch(services::Args args) {
    launch() = std::move(args);
}

void install_media_hooks() {
    auto& h = hooks::shell_hooks();
    h.media = media_protocol;
    h.open = [](std::vector<std::string> paths) {
        services::intake().deliver({services::page_paths(std::move(paths)), ""});
    };
    h.command_line = [](std::vector<std::string> args, std::string cwd) {
        services::intake().deliver(services::from_command_line({std::move(args), cwd}));
    };
    // An earlier setup step is kept and runs first, so installing these hooks does not replace it.
    auto previous = std::move(h.setup);
    h.setup = [previous](commands::Context& c) {
        if (previous) previous(c);
        // From here on requests are served. Jobs hold a plain reference to this state, so it must
        // outlive them.
        g_state.store(&c.state);
        services::intake().set_emitter([](const services::Received& r) {
            if (auto* events = hooks::app_events())
                events->emit("open-intent", services::to_json(r));
        });
        // Without a usable folder the cache is simply not given one; start-up goes on, as the
        // error_code overloads report failure without throwing.
        if (auto folder = thumbnail_folder()) {
            std::error_code ec;
            fs::create_directories(*folder, ec);
            if (!ec && fs::is_directory(*folder, ec)) thumb_store().set_disk(*folder);
        }
    };
}

}  // namespace quarlo::media
