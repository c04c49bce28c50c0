/*
 * Runs one photo import at a time, from opening the picker to a single answer. begin stores the
 * reply and folder; whichever of finished and cancel comes first takes them out through close, so
 * the other finds nothing to do. finished gives each loadable item a sink that copies the
 * delivered file, and a shared Countdown sends the sorted paths when the last item is done.
 * photos_import turns that callback into a blocking wait.
 */
#include "commands/photos.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "commands/files.hpp"
#include "exif_core/text.hpp"

namespace quarlo::commands::photos {

namespace fs = std::filesystem;

namespace {

// One finished pick: every item counts down once, with its copy or without; the last one
// answers. Items finish on the picker's threads, possibly several at once.
struct Countdown {
    std::atomic<std::size_t> left;
    std::mutex mutex;
    std::vector<std::string> paths;
    Reply reply;

    Countdown(std::size_t n, Reply r) : left(n), reply(std::move(r)) {}

    void step(std::optional<std::string> path) {
        if (path) {
            std::lock_guard lock(mutex);
            paths.push_back(std::move(*path));
        }
        // fetch_sub gives the value before it: three items see 3, 2 and 1, and only the one that
        // sees 1 goes on. Paths are added before counting down, so it finds them all.
        if (left.fetch_sub(1) != 1) return;
        std::vector<std::string> out;
        {
            std::lock_guard lock(mutex);
            out = std::move(paths);
        }
        std::stable_sort(out.begin(), out.end());
        reply(std::move(out));
    }
};

class NoLibrary final : public PickerLayer {
  public:
    std::optional<std::string> show() override {
        return std::string("The Photos library is not available on Linux");
    }
    void hide() override {}
};

}  // namespace

// {"dyn.x", "public.jpeg"} gives "public.jpeg", while {"dyn.x"} alone falls back to "dyn.x".
std::optional<std::string> original_type(const std::vector<std::string>& types) {
    for (const auto& t : types) {
        if (t == "com.apple.live-photo-bundle" || t.starts_with("com.apple.private") ||
            t.starts_with("dyn."))
            continue;
        return t;
    }
    if (types.empty()) return std::nullopt;
    return types.front();
}

std::optional<std::string> copy_name(const std::optional<std::string>& suggested,
                                     const fs::path& source) {
    std::string name;
    if (suggested && !suggested->empty()) {
        // "IMG_1" delivered as "t.HEIC" becomes "IMG_1.HEIC"; "a.heic" already ends in it,
        // ignoring case, and stays.
        std::string ext = source.extension().string();
        name = *suggested;
        if (!ext.empty() &&
            !exif_core::text::ascii_lower(name).ends_with(exif_core::text::ascii_lower(ext)))
            name += ext;
    } else {
        name = source.filename().string();
        if (name.empty()) return std::nullopt;
    }
    // A "/" left in would act as a folder separator, and the copy's name would lose what stands
    // before it.
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

void Importer::begin(std::string dest, Reply reply) {
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            reply(exif_core::fail(std::string("The Photos picker is already open")));
            return;
        }
        // The reply is copied, not moved, because a failing show still needs it below.
        open_ = Open{reply, std::move(dest)};
    }
    // Called without the lock, since the layer may report back through finished, which takes it.
    if (auto err = layer_.show()) {
        // Nobody else can have closed it: the layer had no picker to report from.
        close();
        reply(exif_core::fail(std::move(*err)));
    }
}

std::optional<Importer::Open> Importer::close() {
    std::optional<Open> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(open_);
    }
    return taken;
}

void Importer::finished(std::vector<Picked> items) {
    auto open = close();
    if (!open) return;
    layer_.hide();
    if (items.empty()) {
        open->reply(std::vector<std::string>{});
        return;
    }
    auto countdown = std::make_shared<Countdown>(items.size(), std::move(open->reply));
    const fs::path dest = open->dest;
    for (auto& item : items) {
        auto type = original_type(item.types);
        // An item that cannot be loaded still counts down, or the answer would never come. Items
        // that fail are missing from the list without an error.
        if (!item.load || !type) {
            countdown->step(std::nullopt);
            continue;
        }
        item.load(*type,
                  [countdown, dest, suggested = item.suggested_name](std::optional<fs::path> file) {
                      // The delivered file is gone once this returns: the copy is made here.
                      std::optional<std::string> copied;
                      if (file && !file->empty()) {
                          if (auto name = copy_name(suggested, *file)) {
                              if (auto target = copy_to_free_name(*file, dest, *name))
                                  copied = target->string();
                          }
                      }
                      countdown->step(std::move(copied));
                  });
    }
}

// Once finished has taken the open state, this does nothing and the copying runs on to its answer.
void Importer::cancel() {
    auto open = close();
    if (!open) return;
    layer_.hide();
    open->reply(std::vector<std::string>{});
}

Importer& importer() {
    static NoLibrary layer;
    static Importer one(layer);
    return one;
}

CommandResult photos_import(Importer& importer, const std::string& dest) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    // A promise accepts one value and throws on a second; call_once drops repeated answers.
    auto once = std::make_shared<std::once_flag>();
    importer.begin(dest, [answer, once](Answer a) {
        std::call_once(*once, [&] { answer->set_value(std::move(a)); });
    });
    // Only the reply holds the promise now: a reply dropped unsent breaks it instead of leaving
    // this wait hanging.
    answer.reset();
    // This stands if the promise is broken, for example when a picker drops a sink uncalled and
    // the Countdown goes with it.
    Answer got = exif_core::fail(std::string("receiving on a closed channel"));
    try {
        got = future.get();
    } catch (const std::future_error&) {
    }
    if (!got) return exif_core::fail(std::move(got).error());
    return nlohmann::ordered_json(std::move(got).value());
}

CommandResult photos_import_cancel(Importer& importer) {
    importer.cancel();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace quarlo::commands::photos
