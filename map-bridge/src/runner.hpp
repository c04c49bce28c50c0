#pragma once
// The bridge's own thread. All platform work (D-Bus calls and their callbacks, timers, the list
// of running requests) happens on it, inside its own GMainContext, so neither the caller nor the
// UI's main loop is ever used for it. Callers only wait for the first answer.
#include <gio/gio.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace map_bridge {

using Reply = nlohmann::json;
// Delivers a reply; only the first delivery of a call counts, later ones are dropped.
using Finish = std::function<void(Reply)>;

// The context of the bridge thread (started on first use, kept until exit).
GMainContext* context();

// Queues fn to run on the bridge thread.
void post(std::function<void()> fn);

// Runs body on the bridge thread and waits up to timeout seconds for its first answer; gives
// {"error": "TIMEOUT"} when none came in time. The answer is serialised to JSON text ("{}" if
// that fails).
std::string run(double timeout, std::function<void(Finish)> body);

// A timer on the bridge thread; fn runs once after the delay. Returns the source id.
guint after(double seconds, std::function<void()> fn);
void cancel_timer(guint id);

// How long mb_location_status waits; tests shorten it.
double status_timeout();
void set_status_timeout(double seconds);

}  // namespace map_bridge
