#pragma once
// Importing pictures from the system photo library: the picker is the system's and sits behind
// PickerLayer; what becomes of the picked items (copies in the chosen folder under free names,
// one sorted answer, one picker at a time) is here. This build's layer has no picker at all.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"

namespace quarlo::commands::photos {

using Answer = exif_core::Result<std::vector<std::string>, std::string>;
using Reply = std::function<void(Answer)>;

// Receives the file of one picked item: a path that exists only while the call runs, or nullopt
// when the file could not be had. Called once, on a thread of the picker's choosing.
using FileSink = std::function<void(std::optional<std::filesystem::path>)>;

// One item the user picked, as the picker describes it. No `load` means the item has no provider.
struct Picked {
    std::vector<std::string> types;
    std::optional<std::string> suggested_name;
    std::function<void(const std::string& type, FileSink done)> load;
};

// The system side. `show` opens the picker (a layer with a window posts to its main thread) and
// answers an error text when it cannot; `hide` closes it. The layer reports the user's choice
// through Importer::finished.
class PickerLayer {
  public:
    virtual ~PickerLayer() = default;
    virtual std::optional<std::string> show() = 0;
    virtual void hide() = 0;
};

// The one picker of the process. Its lock guards only the open state; it is held to test,
// store or take it, never while the layer runs or an item is copied.
class Importer {
  public:
    explicit Importer(PickerLayer& layer) : layer_(layer) {}

    // Opens the picker for `dest`; the answer comes later through `reply`, or at once when the
    // picker is already open or cannot be shown.
    void begin(std::string dest, Reply reply);
    // The user confirmed (items) or cancelled (none). Ignored when no picker is open.
    void finished(std::vector<Picked> items);
    // Closes an open picker; its import answers an empty list.
    void cancel();

  private:
    struct Open {
        Reply reply;
        std::string dest;
    };
    std::optional<Open> close();

    PickerLayer& layer_;
    std::mutex mutex_;
    std::optional<Open> open_;
};

// The type to load for an item: the first identifier that is not a Live Photo bundle, a private
// or a dynamic type; else the first; nullopt without any.
std::optional<std::string> original_type(const std::vector<std::string>& types);

// The name a copy gets from the picker's suggestion and the delivered file, with "/" and ":"
// made "-"; nullopt when there is none.
std::optional<std::string> copy_name(const std::optional<std::string>& suggested,
                                     const std::filesystem::path& source);

// This build's importer, whose layer answers that there is no photo library here.
Importer& importer();

// Waits for the picker's answer: the copies' paths, sorted.
CommandResult photos_import(Importer& importer, const std::string& dest);
CommandResult photos_import_cancel(Importer& importer);

}  // namespace quarlo::commands::photos
