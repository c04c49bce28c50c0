#include "places/text.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace places {

namespace {

// Length of a Unicode White_Space character at the start (or, with at_end, the end) of text.
size_t space_at(std::string_view text, bool at_end) {
    static constexpr std::string_view kSpaces[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (auto s : kSpaces)
        if (at_end ? text.ends_with(s) : text.starts_with(s)) return s.size();
    return 0;
}

}  // namespace

std::string trim(std::string_view text) {
    while (size_t n = space_at(text, false))
        text.remove_prefix(n);
    while (size_t n = space_at(text, true))
        text.remove_suffix(n);
    return std::string(text);
}

std::string lower(std::string_view text) {
    if (text.empty()) return {};
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), g_free);
    std::unique_ptr<gchar, decltype(&g_free)> down(g_utf8_strdown(valid.get(), -1), g_free);
    return down ? std::string(down.get()) : std::string();
}

std::string fixed(double value, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace places
