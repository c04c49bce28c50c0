/*
 * Lower-casing goes through GLib; the two number helpers use to_chars and from_chars, which ignore
 * the locale.
 */
#include "places/text.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace places {

std::string lower(std::string_view text) {
    if (text.empty()) return {};
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> down(g_utf8_strdown(valid.get(), -1), g_free);
    return down ? std::string(down.get()) : std::string();
}

std::string fixed(double value, int decimals) {
    // The longest finite double has 309 digits before the point; with sign and point that leaves
    // room for 89 decimals. A longer result fails and becomes "0".
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The end check rejects "48,85", where parsing stops at the comma; "1e999" fails as out of
    // range.
    if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace places
