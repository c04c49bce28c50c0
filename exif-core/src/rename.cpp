/*
 * Plans new file names for a batch of files from a pattern and a prefix, and converts plan entries
 * to and from JSON. The work runs through render: it expands the pattern for an entry with
 * render_name, puts the prefix in front and the lower-cased extension behind, then tries numbered
 * variants until one is free. split_tokens decides whether a run of letters is a date format, both
 * for the early test in pattern_has_token and for the expansion itself, so the two agree on what
 * needs a date. Nothing on disk is touched; the caller's exists callback is the one link to the
 * file system.
 */
#include "exif_core/rename.hpp"

#include <charconv>
#include <filesystem>
#include <unordered_set>

#include "exif_core/text.hpp"

namespace exif_core {

void to_json(nlohmann::ordered_json& j, const Rename& r) {
    // "to" is written even when there is no new name, as null, so readers find both keys.
    j = nlohmann::ordered_json{{"from", r.from}, {"to", nullptr}};
    if (r.to) j["to"] = *r.to;
}

void from_json(const nlohmann::json& j, Rename& r) {
    r.from = j.at("from").get<std::string>();
    // Clears a value left in a reused object, since a missing or null "to" assigns nothing below.
    // A missing "from" throws instead.
    r.to.reset();
    if (auto it = j.find("to"); it != j.end() && !it->is_null()) r.to = it->get<std::string>();
}

namespace dates {
namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Zero-pads to at least width characters and doesn't shorten longer numbers: pad(7, 3) gives
// "007", pad(-5, 4) gives "-005" and pad(1234, 3) gives "1234".
std::string pad(std::int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    int sign = value < 0 ? 1 : 0;
    std::string out = value < 0 ? "-" : "";
    // Like a printf width: the sign counts towards it.
    for (int i = static_cast<int>(digits.size()) + sign; i < width; ++i)
        out.push_back('0');
    return out + digits;
}

std::string token_value(Token t, const ExifDate& d) {
    switch (t) {
        case Token::YYYY:
            return pad(d.year(), 4);
        case Token::YY:
            // The remainder of a negative year is negative in C++, so 100 is added before the
            // second remainder: 2024 gives 24, and -1 gives 99.
            return pad(((d.year() % 100) + 100) % 100, 2);
        case Token::MM:
            return pad(d.month(), 2);
        case Token::DD:
            return pad(d.day(), 2);
        case Token::HH:
            return pad(d.hour(), 2);
        case Token::mm:
            return pad(d.minute(), 2);
        case Token::ss:
            return pad(d.second(), 2);
    }
    return {};
}

// Byte length of the UTF-8 character at i (1 for an invalid byte) and its code point.
std::size_t char_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len <= 1 || i + len > s.size()) {
        cp = b;
        return 1;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask 0x0F,
    // so cp starts as 2 and the two continuation bytes bring it to 0x20AC.
    cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            cp = b;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// Tells whether the pattern needs a date. Braces get no special treatment here, because neither
// "name" nor "n" splits into date tokens.
bool pattern_has_token(std::string_view pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (!is_letter(pattern[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < pattern.size() && is_letter(pattern[i]))
            ++i;
        if (split_tokens(pattern.substr(start, i - start))) return true;
    }
    return false;
}

// The width of "n:W", or none when W is no unsigned decimal number.
std::optional<std::uint64_t> width_of(std::string_view w) {
    // from_chars takes no plus sign, so one is removed first: "+3" gives 3. "3x", an empty width
    // and a number too large for 64 bits give none, and render_name then treats the brace as plain
    // text.
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
    return v;
}

// Expands the pattern in one pass, trying a brace placeholder first, then a letter run, then a
// single character. The stem is inserted as it stands; only characters of the pattern itself are
// replaced by "-".
std::string render_name(std::string_view pattern, const std::optional<ExifDate>& date,
                        const std::string& stem, std::size_t position) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '{') {
            std::size_t close = pattern.find('}', i + 1);
            if (close != std::string_view::npos) {
                std::string_view inner = pattern.substr(i + 1, close - i - 1);
                bool used = true;
                if (inner == "name") {
                    out += stem;
                } else if (inner == "n") {
                    out += std::to_string(position);
                } else if (inner.starts_with("n:") && width_of(inner.substr(2))) {
                    // The width is capped at 9 before it is narrowed to int, so a huge width can't
                    // produce a huge name. Position 7 gives "007" for "{n:3}" and "000000007" for
                    // "{n:20}".
                    auto w = std::min<std::uint64_t>(*width_of(inner.substr(2)), 9);
                    out += pad(static_cast<std::int64_t>(position), static_cast<int>(w));
                } else {
                    used = false;
                }
                if (used) {
                    i = close + 1;
                    continue;
                }
            }
            // Only the brace is copied here, and scanning goes on right behind it, so the text
            // inside is still expanded: "{YYYY}" becomes "{2024}" for a date in 2024.
            out.push_back('{');
            ++i;
            continue;
        }
        if (is_letter(c)) {
            std::size_t start = i;
            while (i < pattern.size() && is_letter(pattern[i]))
                ++i;
            std::string_view run = pattern.substr(start, i - start);
            // A run is replaced as a whole or not at all: "YYYYMMDD" becomes digits, while
            // "Summer" stays text although it contains "mm".
            auto tokens = date ? split_tokens(run) : std::nullopt;
            if (tokens) {
                for (Token t : *tokens)
                    out += token_value(t, *date);
            } else {
                out += run;
            }
            continue;
        }
        char32_t cp = 0;
        std::size_t len = char_at(pattern, i, cp);
        // The length tells a decoded character from a lone byte. C2 85 decodes to U+0085 and
        // becomes a single "-", whereas a stray 0x85 comes back with length 1 and is copied
        // unchanged.
        bool control = len > 1 ? (cp >= 0x7F && cp <= 0x9F) : (cp <= 0x1F || cp == 0x7F);
        if (control || (len == 1 && kForbidden.find(c) != std::string_view::npos)) {
            out.push_back('-');
        } else {
            out.append(pattern.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace

std::optional<std::vector<Token>> split_tokens(std::string_view run) {
    // Order matters: the first match wins, so "YYYY" must come before "YY", or a four-digit year
    // would be written as two two-digit ones. Matching is case-sensitive, which separates MM from
    // mm.
    static constexpr std::pair<std::string_view, Token> kTokens[] = {
        {"YYYY", Token::YYYY}, {"YY", Token::YY}, {"MM", Token::MM}, {"DD", Token::DD},
        {"HH", Token::HH},     {"mm", Token::mm}, {"ss", Token::ss}};
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < run.size()) {
        bool matched = false;
        for (const auto& [text, token] : kTokens) {
            if (run.substr(i).starts_with(text)) {
                out.push_back(token);
                i += text.size();
                matched = true;
                break;
            }
        }
        // One unmatched letter rejects the whole run: "YYYYY" yields YYYY and then fails on the
        // last "Y".
        if (!matched) return std::nullopt;
    }
    return out;
}

// Returns one Rename per entry, in input order. An empty target means that the file keeps its
// name, either because it lacks a needed date or because its name already fits.
std::vector<Rename> render(
    const std::vector<std::pair<std::string, std::optional<ExifDate>>>& entries,
    std::string_view pattern, std::string_view prefix, bool keep_stem, const Exists& exists) {
    std::string lead;
    {
        std::string_view p = prefix;
        while (!p.empty() && is_space(p.front()))
            p.remove_prefix(1);
        while (!p.empty() && is_space(p.back()))
            p.remove_suffix(1);
        // A separator in the prefix must not create a directory level, so " trip/1 " becomes the
        // lead "trip-1_".
        for (char c : p)
            lead.push_back(kForbidden.find(c) != std::string_view::npos ? '-' : c);
        if (!lead.empty()) lead.push_back('_');
    }
    const bool needs_date = pattern_has_token(pattern);

    // Holds the current paths of the whole batch. A target equal to another entry's current path
    // is refused even if that entry is about to move, so the renames don't depend on being carried
    // out in a certain order.
    std::unordered_set<std::string> batch;
    for (const auto& e : entries)
        batch.insert(e.first);
    std::unordered_set<std::string> planned;

    std::vector<Rename> out;
    out.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& [path, date] = entries[index];
        // A skipped entry still uses up its number, because the position comes from index. Its
        // path stays in batch, so no other entry can be given it.
        if (!date && needs_date) {
            out.push_back({path, std::nullopt});
            continue;
        }
        const std::filesystem::path p(path);
        const std::filesystem::path dir = p.parent_path();
        const std::string file = p.filename().string();
        std::string stem = file;
        std::string suffix;
        // A name whose only "." is its first character has no extension.
        if (std::size_t dot = file.rfind('.'); dot != std::string::npos && dot > 0) {
            // The last dot splits the name: "a.tar.GZ" gives the stem "a.tar" and the suffix
            // ".gz".
            stem = file.substr(0, dot);
            suffix = "." + text::unicode_lower(std::string_view(file).substr(dot + 1));
        }

        std::string name = lead + render_name(pattern, date, stem, index + 1);
        if (keep_stem) name += "_" + stem;

        // Two files that both render to "2024-05-01.jpg" get that name and "2024-05-01_1.jpg"; the
        // counter goes before the extension.
        for (std::uint64_t k = 0;; ++k) {
            std::string candidate_name =
                k == 0 ? name + suffix : name + "_" + std::to_string(k) + suffix;
            std::string candidate = dir.empty() ? candidate_name : (dir / candidate_name).string();
            if (planned.contains(candidate)) continue;
            // Must come before the exists and batch tests, since the file's own path fails both
            // and a correctly named file would get a needless "_1". The name is still recorded as
            // planned, to keep later entries off it.
            if (candidate == path) {
                planned.insert(candidate);
                out.push_back({path, std::nullopt});
                break;
            }
            if (!exists(candidate) || batch.contains(candidate)) {
                planned.insert(candidate);
                out.push_back({path, candidate});
                break;
            }
        }
    }
    return out;
}

}  // namespace dates
}  // namespace exif_core
