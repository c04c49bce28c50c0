// Importing from a photo library through a fake picker: what the copies are called, where they
// go, the one sorted answer and the one picker at a time; and this build's answer without one.
#include "commands/photos.hpp"
#include "../../../exif-core/tests/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "commands/tests/call_command.hpp"
#include "core/context.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"
#include "tests/support.hpp"

using namespace quarlo;
using namespace quarlo::commands;
using namespace quarlo::commands::photos;
namespace fs = std::filesystem;

namespace {

// Lets a test compare the whole folder with an expected map in one check, so a stray, lost or
// overwritten file shows up as a difference.
struct Dir : fixtures::TempDir {
    Dir() : TempDir("quarlo-photos-test-") {}
    fs::path file(const std::string& name, const std::string& bytes) const {
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so the bytes are written before the path is returned.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(path)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
        }
        return out;
    }
};

// A picker that opens at once and remembers whether it is shown.
struct FakeLayer : PickerLayer {
    // Shared by two threads: show runs on the import's thread while the test's thread waits in
    // wait_shown.
    std::mutex m;
    std::condition_variable cv;
    // Running totals, not flags. They never go back down, so a test that opens several pickers
    // waits for the second or third opening by its number.
    int shown = 0, hidden = 0;
    // While set, show returns this text as its error, counts nothing and wakes nobody, so
    // wait_shown cannot be used for a refused opening.
    std::optional<std::string> refuse;
    std::optional<std::string> show() override {
        std::lock_guard lock(m);
        if (refuse) return refuse;
        ++shown;
        cv.notify_all();
        return std::nullopt;
    }
    void hide() override {
        std::lock_guard lock(m);
        ++hidden;
    }
    // The count is tested before sleeping, so an opening that came before this call is still seen.
    // There is no timeout: if the picker never shows, the test hangs here.
    void wait_shown(int n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return shown >= n; });
    }
};

// An item whose file the picker delivers from `source` (a temporary file of the picker).
Picked item(std::optional<std::string> suggested, fs::path source,
            std::vector<std::string> types = {"public.jpeg"}) {
    // The loader ignores the type it is asked for and calls done before returning, on the caller's
    // thread.
    return {std::move(types), std::move(suggested),
            [source](const std::string&, FileSink done) { done(source); }};
}

// Starts photos_import on its own thread and answers its future once the picker shows.
std::future<CommandResult> start(Importer& importer, FakeLayer& layer, const fs::path& dest,
                                 int nth = 1) {
    // photos_import blocks until the importer is told finished or cancel, hence its own thread. A
    // future from std::async waits in its destructor, so an import started here must be answered
    // before its future goes away. The importer is captured by reference and must outlive the
    // thread; dest is copied.
    auto f = std::async(std::launch::async,
                        [&importer, dest] { return photos_import(importer, dest.string()); });
    // Without this wait, finished or cancel could reach the importer before its picker is open,
    // and the import would go on waiting for an answer already spent.
    layer.wait_shown(nth);
    return f;
}

std::vector<std::string> paths_of(const CommandResult& r) {
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result. A failure does not stop the test; the caller gets an empty list.
    EXPECT_TRUE(r) << r.error();
    return r ? r.value().get<std::vector<std::string>>() : std::vector<std::string>{};
}

}  // namespace

TEST(PhotosImport, copies_are_named_after_the_suggestion_and_the_delivered_file) {
    struct Case {
        std::optional<std::string> suggested;
        std::string source;
        // The delivered file's extension is added unless the suggestion already ends in it,
        // ignoring case: IMG_0002.heic stays, IMG_0003.jpg becomes IMG_0003.jpg.HEIC. Slashes and
        // colons turn into dashes. An empty suggestion counts as none, and a source without a file
        // name gives no name.
        std::optional<std::string> name;
    } cases[] = {
        {"IMG_0001", "/tmp/x/3F2A.HEIC", "IMG_0001.HEIC"},
        {"IMG_0002.heic", "/tmp/x/3F2A.HEIC", "IMG_0002.heic"},
        {"IMG_0003.jpg", "/tmp/x/3F2A.HEIC", "IMG_0003.jpg.HEIC"},
        {"Trip/Day:1", "/tmp/x/a.mov", "Trip-Day-1.mov"},
        {"notes", "/tmp/x/plain", "notes"},
        {"", "/tmp/x/IMG_9.PNG", "IMG_9.PNG"},
        {std::nullopt, "/tmp/x/IMG_9.PNG", "IMG_9.PNG"},
        {std::nullopt, "/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " as " + c.suggested.value_or("(none)"));
        EXPECT_EQ(copy_name(c.suggested, c.source), c.name);
    }
}

TEST(PhotosImport, the_type_loaded_is_the_first_plain_one_so_a_live_photo_gives_its_still) {
    using V = std::vector<std::string>;
    struct Case {
        V types;
        // Bundle, private and "dyn." types are passed over in favour of the first other one. If
        // the list holds nothing else, its first type is used after all, so the bundle followed by
        // dyn.x still gives the bundle.
        std::optional<std::string> want;
    } cases[] = {
        {{"com.apple.live-photo-bundle", "public.heic", "com.apple.quicktime-movie"},
         "public.heic"},
        {{"com.apple.private.photos.thumbnail", "dyn.ah62d4", "public.jpeg"}, "public.jpeg"},
        {{"com.apple.live-photo-bundle", "dyn.x"}, "com.apple.live-photo-bundle"},
        {{"com.apple.live-photo-bundle-x"}, "com.apple.live-photo-bundle-x"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(original_type(c.types), c.want);
}

TEST(PhotosImport, picked_items_are_copied_under_free_names_and_answered_sorted) {
    Dir src, dest;
    dest.file("IMG_0001.HEIC", "already here");
    auto a = src.file("t1.HEIC", "A");
    auto b = src.file("t2.MOV", "B");
    auto c = src.file("t3.jpg", "C");
    FakeLayer layer;
    Importer importer(layer);
    auto f = start(importer, layer, dest.path);

    // Items finish out of order and on other threads, as the system delivers them.
    std::vector<std::thread> threads;
    // The loader returns before its file is delivered, so the import may not answer until the late
    // deliveries are in.
    auto later = [&threads](fs::path source) {
        return [&threads, source](const std::string&, FileSink done) {
            threads.emplace_back([source, done] { done(source); });
        };
    };
    // The last four items yield no file: no type, no loader, an empty delivery and a path that
    // does not exist. They are left out of the answer without failing the import.
    std::vector<Picked> items{
        {{"public.heic"}, "IMG_0001", later(a)},
        {{"public.jpeg"}, "Zebra.jpg", later(c)},
        {{"com.apple.quicktime-movie"}, std::nullopt, later(b)},
        {{}, "no type", later(c)},
        {{"public.jpeg"}, "no provider", nullptr},
        {{"public.jpeg"}, "not delivered", [](const std::string&, FileSink done) { done({}); }},
        item("gone", src.path / "missing.jpg"),
    };
    importer.finished(std::move(items));
    // This relies on finished having called the loaders before it returned. A std::thread
    // destroyed while still joinable would end the process.
    for (auto& t : threads)
        t.join();
    // The order is by byte value, so Zebra.jpg precedes t2.MOV because capitals sort before small
    // letters. IMG_0001.HEIC was taken, hence the -1.
    auto got = paths_of(f.get());
    EXPECT_EQ(got, (std::vector<std::string>{(dest.path / "IMG_0001-1.HEIC").string(),
                                             (dest.path / "Zebra.jpg").string(),
                                             (dest.path / "t2.MOV").string()}));
    EXPECT_EQ(dest.contents(),
              (std::map<std::string, std::string>{{"IMG_0001.HEIC", "already here"},
                                                  {"IMG_0001-1.HEIC", "A"},
                                                  {"Zebra.jpg", "C"},
                                                  {"t2.MOV", "B"}}));
    EXPECT_EQ(layer.hidden, 1);
}

TEST(PhotosImport, one_picker_at_a_time_and_cancelling_answers_an_empty_list) {
    Dir src, dest;
    auto a = src.file("t1.jpg", "A");
    FakeLayer layer;
    Importer importer(layer);

    auto first = start(importer, layer, dest.path);
    // Runs on the test's own thread because a refusal must return at once; opening a second picker
    // would block here.
    auto second = photos_import(importer, dest.path.string());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The Photos picker is already open");
    EXPECT_EQ(layer.shown, 1) << "the open picker is untouched";
    importer.cancel();
    EXPECT_EQ(paths_of(first.get()), std::vector<std::string>{});
    importer.finished({item("late", a)});
    EXPECT_TRUE(dest.contents().empty()) << "a pick after the cancel copies nothing";

    // Closed again: the next import opens its own picker; pressing Cancel there answers nothing.
    auto third = start(importer, layer, dest.path, 2);
    importer.finished({});
    EXPECT_EQ(paths_of(third.get()), std::vector<std::string>{});
    importer.cancel();
    // One hide for the cancelled import and one for the finished one. The late pick and the cancel
    // with nothing open add none.
    EXPECT_EQ(layer.hidden, 2);

    // A picker that cannot be shown answers its reason and leaves nothing open.
    layer.refuse = "no picker here";
    auto refused = photos_import(importer, dest.path.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no picker here");
    layer.refuse.reset();
    // The refused opening was not counted, so this one is the third shown.
    auto again = start(importer, layer, dest.path, 3);
    importer.cancel();
    EXPECT_EQ(paths_of(again.get()), std::vector<std::string>{});
}

TEST(PhotosImport, this_build_has_no_library_the_commands_say_so_and_cancel_answers_null) {
    Dir dest;
    AppState state = quarlo::testing::state_without_exiftool();
    NoEvents events;
    Runtime runtime(2, 1);
    Context ctx{state, nullptr, events, runtime};
    auto call = [&](std::string name, nlohmann::json args) {
        return quarlo::commands::testing::call_known(ctx, std::move(name), std::move(args));
    };
    auto imported = call("photos_import", {{"dest", dest.path.string()}});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "The Photos library is not available on Linux");
    // Asking twice proves that the refusal cleared the pending import; otherwise this call would
    // say the picker is already open.
    auto again = call("photos_import", {{"dest", dest.path.string()}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), imported.error()) << "a refused picker leaves nothing open";
    auto bad = call("photos_import", nlohmann::json::object());
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("`dest`"), std::string::npos) << bad.error();
    // Cancelling with no import open is a success that carries null, not an error.
    auto cancelled = call("photos_import_cancel", nlohmann::json::object());
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled.value().is_null());
    EXPECT_TRUE(fs::is_empty(dest.path));
}
