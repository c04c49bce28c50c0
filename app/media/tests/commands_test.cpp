#include "media/commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>

#include "commands/tests/call_command.hpp"
#include "dispatch/dispatch.hpp"
#include "fixtures.hpp"
#include "state/app_state.hpp"
#include "state/hooks.hpp"
#include "tests/support.hpp"

namespace quarlo::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Percent-encodes each byte other than letters, digits, '.', '-' and '_', so a '/' becomes %2F and
// an '&' in a path cannot end the p parameter. The loop reads unsigned char because std::isalnum
// is undefined for negative values, and because %02X then gives two digits: with the percent sign
// and the final zero they fill buf exactly.
std::string encode_component(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

TEST(MediaCommands, serves_an_allowed_photo_as_an_upright_thumbnail_and_refuses_others) {
    auto photo = testing::fixture(
        "o6.jpg",
        "convert -size 4000x1500 xc:red -size 4000x1500 xc:blue -append $OUT && " QUARLO_EXIFTOOL
        " -q -overwrite_original -Orientation#=6 $OUT");
    AppState state = quarlo::testing::state_without_exiftool();
    thumbs::ThumbCache cache;
    auto uri = "media://localhost/thumb?p=" + encode_component(photo.string()) + "&v=1";
    // The file exists but has not been allowed yet, so the answer is 403 and not 404.
    EXPECT_EQ(serve(state, cache, uri).status, 403);
    state.allow({photo});
    auto r = serve(state, cache, uri);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    auto pic = thumbs::decode_fitted(*r.body, false, 100000);
    ASSERT_TRUE(pic);
    // Two halves of 4000 x 1500 make 4000 x 3000, which orientation 6 turns into 3000 x 4000.
    // Scaling the longer side to 448 gives 3000 * 448 / 4000 = 336 for the width.
    EXPECT_EQ(pic->width, 336u);
    EXPECT_EQ(pic->height, 448u);
    // One entry for two requests: the refused one left nothing in the cache.
    EXPECT_EQ(cache.memory_entries(), 1u);

    // Without ExifTool the last step yields nothing: no thumbnail for a text file.
    testing::TempDir dir;
    testing::spit(dir / "notes.txt", {'h', 'i'});
    state.allow({dir / "notes.txt"});
    EXPECT_EQ(serve(state, cache,
                    "media://localhost/thumb?p=" + encode_component((dir / "notes.txt").string()))
                  .status,
              404);
    // The same file is still served whole, so the 404 above is about the thumbnail and not about
    // access.
    EXPECT_EQ(serve(state, cache,
                    "media://localhost/file?p=" + encode_component((dir / "notes.txt").string()))
                  .status,
              200);
}

TEST(MediaCommands, audio_cover_art_comes_through_the_running_exiftool) {
    // A one-second tone with a 900 x 900 cover attached. The intermediate JPEG is removed by the
    // recipe itself, since fixture() only moves $OUT into place.
    auto song = testing::fixture(
        "song.mp3",
        "convert -size 900x900 xc:purple $OUT.jpg && ffmpeg -loglevel error -f lavfi -i "
        "sine=duration=1 -i $OUT.jpg -map 0 -map 1 -c:v copy -id3v2_version 3 -f mp3 $OUT && rm "
        "$OUT.jpg");
    // The first lookup finds nothing and the second knows only the name "exiftool", so the engine
    // used is the configured one and not whatever this machine has installed.
    AppState state(std::nullopt, LocateEnv{[](const char*) { return std::nullopt; },
                                           [](std::string_view name) -> std::optional<fs::path> {
                                               if (name == "exiftool") return QUARLO_EXIFTOOL;
                                               return std::nullopt;
                                           }});
    thumbs::ThumbCache cache;
    state.allow({song});
    auto r = serve(state, cache, "media://localhost/thumb?p=" + encode_component(song.string()));
    ASSERT_EQ(r.status, 200);
    auto pic = thumbs::decode_fitted(*r.body, false, 100000);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 448u);
    EXPECT_EQ(pic->height, 448u);
    EXPECT_TRUE(state.status().found);  // the engine stays up for the next user
}

// With the real engine: files that would wedge it get no thumbnail, and the engine, the
// thumbnail of a normal photo and a whole-file answer still come afterwards.
TEST(MediaCommands, hostile_files_never_hold_the_engine_or_the_workers) {
    AppState state(std::nullopt, LocateEnv{[](const char*) { return std::nullopt; },
                                           [](std::string_view name) -> std::optional<fs::path> {
                                               if (name == "exiftool") return QUARLO_EXIFTOOL;
                                               return std::nullopt;
                                           }});
    thumbs::ThumbCache cache;
    testing::TempDir dir;
    // Opening a FIFO for reading blocks until someone opens it for writing, which nobody does
    // here.
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.mov").c_str(), 0600), 0);
    // /dev/zero has no end, so code that reads until end of file would never return.
    fs::create_symlink("/dev/zero", dir / "z.jpg");
    fs::create_symlink("/dev/zero", dir / "z.cr2");
    // truncate only sets the length, so on a file system with sparse files the 2 GiB take up
    // hardly any disk space.
    ASSERT_EQ(testing::sh("truncate -s 2G " + testing::quote(dir / "huge.jpg")), 0);
    auto photo = testing::fixture(
        "o6.jpg",
        "convert -size 4000x1500 xc:red -size 4000x1500 xc:blue -append $OUT && " QUARLO_EXIFTOOL
        " -q -overwrite_original -Orientation#=6 $OUT");
    for (const char* name : {"fifo.jpg", "fifo.mov", "z.jpg", "z.cr2", "huge.jpg"}) {
        SCOPED_TRACE(name);
        state.allow({dir / name, photo});
        const std::string p = encode_component((dir / name).string());
        // A file that held up the engine would also show in the checks after it, which run in the
        // same pass with the same state and cache.
        EXPECT_EQ(serve(state, cache, "media://localhost/thumb?p=" + p).status, 404);
        EXPECT_TRUE(state.status().found);
        auto r =
            serve(state, cache, "media://localhost/thumb?p=" + encode_component(photo.string()));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(
            serve(state, cache, "media://localhost/file?p=" + encode_component(photo.string()))
                .status,
            200);
    }
    // A request that ExifTool does not finish in time is ended and the engine is replaced.
    auto renderer = renderer_for(state, std::chrono::milliseconds(300));
    // The renderer is called directly here, without serve(), so that the endless input reaches
    // ExifTool and only the 300 ms limit can end the request.
    EXPECT_FALSE(renderer.exiftool(thumbs::preview_args("/dev/zero")));
    EXPECT_TRUE(state.status().found);
    // Locals are destroyed in reverse order, so without this call the folder would be removed
    // while the engine of the older state object is still up.
    state.shutdown(std::chrono::milliseconds(1000));
}

// ctx is built from state, events and runtime. Members are initialised in the order of their
// declaration, so ctx has to stay below the other three.
struct Dispatcher {
    AppState state = quarlo::testing::state_without_exiftool();
    commands::NoEvents events;
    commands::Runtime runtime{2, 1};
    commands::Context ctx{state, nullptr, events, runtime};

    commands::CommandResult call(std::string name, json args) {
        return quarlo::commands::testing::call_known(ctx, std::move(name), std::move(args));
    }
};

TEST(MediaCommands, dispatcher_rows_decode_their_arguments) {
    Dispatcher d;
    auto missing = d.call("thumb_cache", json::object());
    ASSERT_FALSE(missing);
    // The error has to name the argument that is missing.
    EXPECT_NE(missing.error().find("clear"), std::string::npos);
    auto counted = d.call("thumb_cache", {{"clear", false}});
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted.value().dump(), R"({"bytes":0,"files":0})");

    auto created = d.call("bookmark_create", {{"paths", {"/a", "/b", "/c"}}});
    ASSERT_TRUE(created);
    EXPECT_EQ(created.value().dump(), "[null,null,null]");
    // Text that is not base64 gives null in its own place, whereas a string where the list should
    // be, as below, fails the whole call.
    auto resolved = d.call("bookmark_resolve", {{"bookmarks", {"Zm8=", "%%%"}}});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved.value().dump(), "[null,null]");
    EXPECT_FALSE(d.call("bookmark_resolve", {{"bookmarks", "Zm8="}}));

    testing::TempDir dir;
    testing::spit(dir / "a.jpg", {1});
    // With --edit the paths are held back from initial_paths and arrive with the intent instead.
    // The relative name is resolved against the folder given here.
    set_launch({{"--edit", "a.jpg"}, dir.path});
    EXPECT_EQ(d.call("initial_paths", json::object()).value().dump(), "[]");
    auto intents = d.call("initial_intent", json::object());
    ASSERT_TRUE(intents);
    EXPECT_EQ(intents.value().dump(),
              "[{\"paths\":[\"" + (dir / "a.jpg").string() + "\"],\"intent\":\"edit\"}]");
    // The launch arguments outlive this test, so they are emptied for any test that follows in the
    // same process.
    set_launch({});
}

TEST(MediaCommands, thumbnail_folder_follows_the_xdg_cache_directory) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(thumbnail_folder(), fs::path("/x/cache/com.quarlo.desktop/thumbnails"));
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    // A relative XDG_CACHE_HOME is ignored and the folder falls back to .cache in the home
    // directory.
    auto home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute()) {
        EXPECT_EQ(thumbnail_folder(), fs::path(home) / ".cache/com.quarlo.desktop/thumbnails");
    }
    // An unset variable and an empty one are different, so one that was not set is removed again
    // and not set to "".
    if (old)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

// "Open With" and a second launch reach the page through the installed hooks: a name that is not
// UTF-8 stays behind, its neighbour spelt with U+FFFD is not sent in its place.
TEST(MediaCommands, files_handed_over_later_leave_out_names_that_are_not_utf8) {
    testing::TempDir dir;
    const std::string good = (dir / "a.jpg").string();
    testing::spit(good, {1});
    testing::spit(dir / "caf\xE9.jpg", {1});
    testing::spit(dir / "caf\xEF\xBF\xBD.jpg", {1});
    const std::string bad = (dir / "caf\xE9.jpg").string();

    // A copy of the hooks, since install_media_hooks() changes the shared ones. It is assigned
    // back below.
    const hooks::ShellHooks saved = hooks::shell_hooks();
    install_media_hooks();
    // The intake is the process's own: its emitter outlives this test.
    auto emitted = std::make_shared<std::vector<services::Received>>();
    (void)services::intake().take();  // the queue ends: intents are emitted from now on
    services::intake().set_emitter(
        [emitted](const services::Received& r) { emitted->push_back(r); });
    hooks::shell_hooks().open({bad, good});
    hooks::shell_hooks().open({bad});
    hooks::shell_hooks().command_line({"--edit", "caf\xE9.jpg", "a.jpg"}, dir.path.string());
    hooks::shell_hooks().command_line({"caf\xE9.jpg"}, dir.path.string());
    hooks::shell_hooks() = saved;

    // Four calls give two emissions: the open and the command line that name only the bad file
    // send nothing at all, not an empty list.
    EXPECT_EQ(*emitted, (std::vector<services::Received>{{{good}, ""}, {{good}, "edit"}}));
}

}  // namespace
}  // namespace quarlo::media
