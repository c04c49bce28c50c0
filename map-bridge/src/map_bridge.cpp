#include "map_bridge.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "geoclue.hpp"
#include "runner.hpp"

namespace {

// Handed out when the reply cannot be allocated, so that no caller ever gets NULL; mb_free
// recognises it and leaves it alone.
char g_no_memory[] = "{}";

char* copy_out(const std::string& text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return g_no_memory;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

extern "C" {

// There is no local search or completer on this system: the page falls back to its other
// engines when these answer "UNAVAILABLE", so they do at once rather than after a time-out.
char* mb_search(const char* /*query*/, double /*lat*/, double /*lon*/) {
    return copy_out(R"({"error":"UNAVAILABLE"})");
}

char* mb_complete(const char* /*query*/, double /*lat*/, double /*lon*/) {
    return copy_out(R"({"error":"UNAVAILABLE"})");
}

char* mb_location(bool prompt, double timeout) {
    return copy_out(map_bridge::run(timeout, [prompt, timeout](map_bridge::Finish finish) {
        map_bridge::locate(prompt, timeout, std::move(finish));
    }));
}

char* mb_location_status(void) {
    return copy_out(map_bridge::run(map_bridge::status_timeout(), [](map_bridge::Finish finish) {
        map_bridge::location_status(std::move(finish));
    }));
}

void mb_free(char* text) {
    if (text && text != g_no_memory) std::free(text);
}

}  // extern "C"
