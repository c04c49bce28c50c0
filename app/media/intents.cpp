/*
 * Turns command lines, desktop drops and dialog choices into paths the page can hold, and passes
 * open intents to it. An intent is queued in the intake until the page takes the queue; that one
 * call switches later deliveries to the emitter. The emitter should be set before the queue is
 * taken, since an intent arriving in between is dropped.
 */
#include "media/intents.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "exif_core/quick.hpp"
#include "exif_core/text.hpp"

namespace quarlo::services {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const Received& r) {
    nlohmann::ordered_json j;
    j["paths"] = r.paths;
    j["intent"] = r.intent;
    return j;
}

Args Args::from_main(int argc, char** argv) {
    Args a;
    // Starts at 1 to pass over the program name. A null entry becomes an empty argument, which
    // from_args ignores.
    for (int i = 1; i < argc; ++i)
        a.args.emplace_back(argv[i] ? argv[i] : "");
    std::error_code ec;
    a.cwd = fs::current_path(ec);
    return a;
}

std::vector<std::string> from_args(const Args& a) {
    std::vector<std::string> out;
    for (const auto& arg : a.args) {
        if (arg.empty() || arg[0] == '-') continue;
        fs::path p(arg);
        // With cwd /home/u, "a.jpg" becomes "/home/u/a.jpg". Parts such as ".." are kept as given.
        if (p.is_relative()) p = a.cwd / p;
        // Tested after joining, because the folder's own bytes may not be UTF-8 either.
        if (!exif_core::quick::representable(p.native())) continue;
        struct stat st {};
        // stat follows symbolic links, so a dangling link counts as missing.
        if (::stat(p.c_str(), &st) != 0) continue;
        out.push_back(p.native());
    }
    return out;
}

std::vector<std::string> page_paths(std::vector<std::string> native) {
    std::erase_if(native, [](const std::string& p) { return !exif_core::quick::representable(p); });
    return native;
}

exif_core::Result<nlohmann::ordered_json, std::string> dialog_answer(
    const std::vector<std::string>& chosen, bool multiple) {
    // One unusable path fails the whole answer, even when the others are fine.
    for (const auto& p : chosen)
        if (!exif_core::quick::representable(p))
            return exif_core::fail("The path " + exif_core::text::utf8_lossy(p) +
                                   " is not valid UTF-8 text and cannot be used here; rename the "
                                   "file or its folder.");
    if (multiple) return nlohmann::ordered_json(chosen);
    if (chosen.empty()) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(chosen.front());
}

std::string launch_intent(const Args& a) {
    auto has = [&](std::string_view s) {
        return std::find(a.args.begin(), a.args.end(), s) != a.args.end();
    };
    if (has("--clean")) return "clean";
    if (has("--edit")) return "edit";
    return "";
}

Received from_command_line(const Args& a) {
    return {from_args(a), launch_intent(a)};
}

void Intake::set_emitter(Emit emit) {
    std::lock_guard lock(mutex_);
    // The first emitter stays; later calls change nothing.
    if (!emit_) emit_ = std::move(emit);
}

void Intake::deliver(Received r) {
    if (r.paths.empty()) return;
    std::lock_guard lock(mutex_);
    // An engaged optional, even with an empty list, means the page has not taken the queue yet.
    if (pending_) {
        pending_->push_back(std::move(r));
        return;
    }
    if (!emit_) return;
    try {
        // Runs under the lock, which keeps events in delivery order. The emitter must not call
        // back into this intake, as the mutex is not recursive.
        emit_(r);
    } catch (...) {
        // A failed emission is dropped; the sender of an intent has nobody to tell.
    }
}

std::vector<Received> Intake::take() {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    if (pending_) {
        out = std::move(*pending_);
        // Disengaging the optional is what switches deliver from queueing to emitting; a second
        // take returns an empty list.
        pending_.reset();
    }
    return out;
}

Intake& intake() {
    static Intake instance;
    return instance;
}

std::vector<std::string> initial_paths(const Args& a) {
    // initial_intent reports these paths together with the intent, so returning them here would
    // open them twice.
    for (const auto& arg : a.args)
        if (arg == "--edit" || arg == "--clean") return {};
    return from_args(a);
}

std::vector<Received> initial_intent(const Args& a, Intake& in) {
    std::vector<Received> out;
    std::string intent = launch_intent(a);
    if (!intent.empty()) {
        auto paths = from_args(a);
        if (!paths.empty()) out.push_back({std::move(paths), intent});
    }
    for (auto& r : in.take())
        out.push_back(std::move(r));
    return out;
}

}  // namespace quarlo::services
