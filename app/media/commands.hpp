#pragma once
// The media subsystem's commands and its plugs into the shell: the `media` scheme's handler, the
// thumbnail folder, open intents from other launches, and bookmarks.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "media/intents.hpp"
#include "media/render.hpp"
#include "media/serve.hpp"

namespace quarlo::media {

// The memory and disk thumbnail cache of the `media` scheme, one for the process; the setup hook
// gives it its disk folder.
thumbs::ThumbCache& thumb_store();

commands::CommandResult thumb_cache(thumbs::ThumbCache& cache, bool clear);
commands::CommandResult initial_paths();
commands::CommandResult initial_intent();
commands::CommandResult bookmark_create(const std::vector<std::string>& paths);
commands::CommandResult bookmark_resolve(const std::vector<std::string>& bookmarks);

// How long ExifTool may take to give a file's previews once it has the request. Past it, or past
// kMaxSourceBytes of previews, the process is replaced: a file it cannot finish must not hold
// the engine from every other user.
inline constexpr std::chrono::milliseconds kPreviewDeadline{10'000};

// The renderer with the app's EXIF thumbnail reader and ExifTool previews through the engine.
thumbs::Renderer renderer_for(AppState& state,
                              std::chrono::milliseconds deadline = kPreviewDeadline);

// serve_media with the state's allow-list and the given thumbnail cache; `range` is the Range
// header.
Response serve(AppState& state, thumbs::ThumbCache& cache, std::string_view uri,
               std::string_view range = {});

// "thumbnails" in the application's folder of the XDG cache directory; nothing when neither
// XDG_CACHE_HOME nor HOME gives an absolute folder.
std::optional<std::filesystem::path> thumbnail_folder();

// This launch's arguments, for `initial_paths` and `initial_intent`; set once at start-up.
void set_launch(services::Args args);

// Installs the `media` scheme handler, the open-intent emitter and the setup step that creates
// the thumbnail folder. Called once before the event loop.
void install_media_hooks();

}  // namespace quarlo::media
