/*
 * Turns the text of a GPX, KML or NMEA track log into points sorted by time. parse picks the
 * format from marker strings and hands the text to one of three readers, which scan it directly
 * instead of building an XML tree. The GPX reader makes one forward pass per element name, and its
 * helpers cache their last search result, which pays off only because the positions they are asked
 * about never go back. Times are reduced to seconds with any UTC offset taken out, so that points
 * from different notations can be ordered together. Elements or lines that cannot be read in full
 * are skipped, not reported.
 */
#include "exif_core/gpx.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <string>

#include "exif_core/dates.hpp"
#include "exif_core/text.hpp"

namespace exif_core::gpx {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

using text::trim_ascii;

// A decimal floating-point number and nothing else: 12, -1.5, +3e2, .5, inf, nan.
std::optional<double> to_double(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool plus = s.front() == '+';
    if (plus) s.remove_prefix(1);
    // from_chars accepts a leading minus but no plus, so the plus is removed by hand; "+-5" must
    // then be refused here, or it would pass as -5.
    if (s.empty() || (plus && s.front() == '-')) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text left over after the number makes the whole string invalid: "12m" gives nothing, not 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The first occurrence of a needle at or after a position, for callers whose positions never go
// back: a failed or long search is not repeated for every element, so each pass stays linear in
// the text however the elements overlap.
class Finder {
  public:
    Finder(std::string_view text, std::string needle) : text_(text), needle_(std::move(needle)) {}
    std::size_t find(std::size_t from) {
        // A search from 10 that found 50 also answers every start from 11 to 50, and a search that
        // found nothing answers every later start. Only a start past the hit, or one before the
        // earlier start, needs a new search.
        if (searched_ && (found_ == npos || found_ >= from) && from >= from_) return found_;
        searched_ = true;
        from_ = from;
        found_ = text_.find(needle_, from);
        return found_;
    }
    std::size_t size() const { return needle_.size(); }

  private:
    std::string_view text_;
    std::string needle_;
    bool searched_ = false;
    std::size_t from_ = 0;
    std::size_t found_ = npos;
};

// `gpx::attr` over a whole pass: heads start at non-decreasing positions, so the searches for the
// pattern and for each closing delimiter only move forward.
class AttrReader {
  public:
    AttrReader(std::string_view text, std::string_view name)
        : text_(text), pattern_(std::string(name) + "="), finder_(text, pattern_) {}

    // Reads the number in name="..." within the head, which runs from head_start up to but not
    // including head_end. Gives nothing if the attribute is absent, its closing delimiter lies
    // outside the head, or the value is not a plain number.
    std::optional<double> read(std::size_t head_start, std::size_t head_end) {
        std::size_t at = npos;
        if (text_.substr(head_start, head_end - head_start).starts_with(pattern_)) {
            at = head_start;
        } else {
            at = spaced(head_start);
            // The search runs over the whole text, so a hit may belong to a later element; it
            // counts only if the pattern ends inside this head.
            if (at == npos || at + pattern_.size() > head_end) return std::nullopt;
        }
        // Elements whose heads end at one ">" see the same occurrence: read its value once.
        if (at == last_at_ && head_end == last_end_) return last_value_;
        std::optional<double> value;
        std::size_t open = at + pattern_.size();
        if (open < head_end) {
            // Whatever character follows the equals sign is taken as the delimiter and must also
            // close the value, so single and double quotes both work. Each delimiter gets its own
            // Finder, made on first use, since sharing one would mix up their cached positions.
            auto& finder = delimiters_[static_cast<unsigned char>(text_[open])];
            if (!finder) finder = std::make_unique<Finder>(text_, std::string(1, text_[open]));
            std::size_t close = finder->find(open + 1);
            if (close != npos && close < head_end)
                value = to_double(trim_ascii(text_.substr(open + 1, close - open - 1)));
        }
        // Failures are remembered too, so a bad value shared by many heads is parsed once.
        last_at_ = at;
        last_end_ = head_end;
        last_value_ = value;
        return value;
    }

  private:
    // The first occurrence at or after `from` that follows white space, which only an occurrence
    // at the very start of a head may lack. Cached like Finder, so that skipped occurrences are
    // not examined again for the next element.
    std::size_t spaced(std::size_t from) {
        if (searched_ && from >= from_ && (found_ == npos || found_ >= from)) return found_;
        searched_ = true;
        from_ = from;
        std::size_t o = finder_.find(from);
        // White space must come before the name; otherwise a search for lat= would also stop
        // inside flat=.
        while (o != npos && !(o > 0 && is_xml_space(text_[o - 1])))
            o = finder_.find(o + 1);
        found_ = o;
        return o;
    }

    std::string_view text_;
    std::string pattern_;
    Finder finder_;
    bool searched_ = false;
    std::size_t from_ = 0;
    std::size_t found_ = npos;
    std::array<std::unique_ptr<Finder>, 256> delimiters_{};
    std::size_t last_at_ = npos;
    std::size_t last_end_ = npos;
    std::optional<double> last_value_;
};

// `gpx::inner` over a whole pass, for bodies that start at non-decreasing positions.
class InnerReader {
  public:
    InnerReader(std::string_view text, std::string_view tag)
        : text_(text),
          open_(text, "<" + std::string(tag)),
          gt_(text, ">"),
          close_(text, "</" + std::string(tag) + ">") {}

    // Returns the trimmed text between the first opening tag at or after start and the next
    // closing tag, provided that both lie before end. The view points into the original text, so
    // it must not outlive it.
    std::optional<std::string_view> read(std::size_t start, std::size_t end) {
        std::size_t o = open_.find(start);
        if (o == npos || o + open_.size() > end) return std::nullopt;
        // The opening pattern has no ">" so that a tag with attributes matches as well; the body
        // starts after the ">" found here.
        std::size_t g = gt_.find(o + open_.size());
        if (g == npos || g >= end) return std::nullopt;
        std::size_t c = close_.find(g + 1);
        if (c == npos || c + close_.size() > end) return std::nullopt;
        return trim_ascii(text_.substr(g + 1, c - g - 1));
    }

  private:
    std::string_view text_;
    Finder open_;
    Finder gt_;
    Finder close_;
};

// The offset is in minutes and is subtracted to reach UTC: 12:00 at +02:00 loses 7200 seconds and
// becomes 10:00. A date without an offset is taken as UTC already.
std::optional<std::int64_t> stamp_seconds(std::string_view text) {
    auto d = ExifDate::parse(text);
    if (!d) return std::nullopt;
    return d->naive_seconds() - std::int64_t{60} * d->offset().value_or(0);
}

void parse_elements(std::string_view text, std::string_view name, std::vector<TrackPoint>& out) {
    Finder open(text, "<" + std::string(name));
    Finder gt(text, ">");
    Finder close(text, "</" + std::string(name) + ">");
    AttrReader lat(text, "lat");
    AttrReader lon(text, "lon");
    InnerReader time(text, "time");
    InnerReader ele(text, "ele");
    // Elements whose heads end at one ">" share their body: read it once.
    std::size_t body_key = npos;
    std::optional<std::int64_t> body_time;
    std::optional<double> body_ele;

    std::size_t pos = 0;
    while (true) {
        std::size_t marker = open.find(pos);
        if (marker == npos) return;
        std::size_t rest = marker + open.size();
        // Moves on past the opening marker only, not past the whole element, so an element that
        // starts inside another one's body is still found. It also guarantees progress when the
        // loop continues early.
        pos = rest;
        std::size_t g = gt.find(rest);
        if (g == npos) return;
        std::size_t body_start = 0, body_end = 0;
        // A head ending in "/>" has no body. Both bounds then stay 0, and the equality test below
        // drops the element.
        if (g == rest || text[g - 1] != '/') {
            std::size_t c = close.find(rest);
            if (c != npos && c > g) {
                body_start = g + 1;
                body_end = c;
            }
        }
        auto la = lat.read(rest, g);
        auto lo = lon.read(rest, g);
        if (!la || !lo || body_end == body_start) continue;
        // body_start identifies the body: heads that end at the same ">" have the same one, so its
        // time and elevation are reused.
        if (body_key != body_start) {
            body_key = body_start;
            auto t = time.read(body_start, body_end);
            body_time = t ? stamp_seconds(*t) : std::nullopt;
            auto e = ele.read(body_start, body_end);
            body_ele = e ? to_double(*e) : std::nullopt;
        }
        // A point without a readable time cannot be placed on the track; a missing elevation is
        // accepted.
        if (!body_time) continue;
        out.push_back({*body_time, *la, *lo, body_ele});
    }
}

bool two_digits(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 2 > s.size()) return false;
    char a = s[at], b = s[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    out = static_cast<std::uint32_t>((a - '0') * 10 + (b - '0'));
    return true;
}

// Reads one NMEA RMC sentence. Field 1 is the time as hhmmss, 2 the status, 3 to 6 are latitude
// and longitude, each followed by its hemisphere, and 9 is the date as ddmmyy.
std::optional<TrackPoint> rmc_point(std::string_view line) {
    line = trim_ascii(line);
    // Cuts off the checksum, which would otherwise become part of the last field.
    if (std::size_t star = line.find('*'); star != npos) line = line.substr(0, star);
    std::vector<std::string_view> f;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == npos ? npos : comma - start));
        if (comma == npos) break;
        start = comma + 1;
    }
    // Only the end of the first field is compared, since the prefix names the talker: $GPRMC and
    // $GNRMC both pass. Status A marks a valid fix.
    if (f.size() < 10 || !f[0].ends_with("RMC") || f[2] != "A") return std::nullopt;
    std::string_view time = f[1], date = f[9];
    // The time may go on with a fraction, as in 123519.00, which is ignored; the date must be
    // exactly six digits.
    if (time.size() < 6 || date.size() != 6) return std::nullopt;
    std::uint32_t day, month, yy, h, m, s;
    if (!two_digits(date, 0, day) || !two_digits(date, 2, month) || !two_digits(date, 4, yy) ||
        !two_digits(time, 0, h) || !two_digits(time, 2, m) || !two_digits(time, 4, s))
        return std::nullopt;
    // Two-digit years pivot at 80: 79 becomes 2079 and 80 becomes 1980.
    std::int32_t year = static_cast<std::int32_t>(yy) + (yy < 80 ? 2000 : 1900);
    auto d = ExifDate::make(year, month, day, h, m, s);
    if (!d) return std::nullopt;
    auto lat = nmea_coord(f[3], f[4]);
    auto lon = nmea_coord(f[5], f[6]);
    if (!lat || !lon) return std::nullopt;
    return TrackPoint{d->naive_seconds(), *lat, *lon, std::nullopt};
}

}  // namespace

std::vector<TrackPoint> parse(std::string_view text) {
    std::vector<TrackPoint> points;
    auto has = [&](std::string_view s) { return text.find(s) != npos; };
    // The order of the tests matters when a text contains several markers: GPX wins over KML, and
    // KML over NMEA.
    if (has("<gpx") || has("<trkpt")) {
        points = parse_gpx(text);
    } else if (has("<kml") || has("<gx:Track")) {
        points = parse_kml(text);
    } else if (has("RMC,")) {
        points = parse_nmea(text);
    }
    // The readers return points in text order, and GPX groups them by element name, so they are
    // sorted here. Points with equal times keep the order in which they were read.
    std::stable_sort(points.begin(), points.end(),
                     [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; });
    return points;
}

std::vector<TrackPoint> parse_gpx(std::string_view text) {
    std::vector<TrackPoint> out;
    for (std::string_view name : {"trkpt", "rtept", "wpt"})
        parse_elements(text, name, out);
    return out;
}

// KML tracks keep times and coordinates in separate elements. Both lists are collected first and
// then paired by index, up to the length of the shorter one.
std::vector<TrackPoint> parse_kml(std::string_view text) {
    std::vector<std::int64_t> times;
    auto whens = all_inner(text, "when");
    while (auto body = whens.next())
        if (auto t = stamp_seconds(*body)) times.push_back(*t);

    struct Coord {
        double lat, lon;
        std::optional<double> ele;
    };
    std::vector<Coord> coords;
    auto cs = all_inner(text, "gx:coord");
    while (auto body = cs.next()) {
        std::array<std::string_view, 3> tok{};
        std::size_t n = 0;
        std::size_t i = 0;
        while (n < 3) {
            while (i < body->size() && text::ascii_space((*body)[i]))
                ++i;
            if (i >= body->size()) break;
            std::size_t start = i;
            while (i < body->size() && !text::ascii_space((*body)[i]))
                ++i;
            tok[n++] = body->substr(start, i - start);
        }
        // The tokens are longitude, latitude and an optional altitude, in that order, so the first
        // two swap places when stored.
        if (n < 2) continue;
        auto lon = to_double(tok[0]);
        auto lat = to_double(tok[1]);
        if (!lon || !lat) continue;
        coords.push_back({*lat, *lon, n == 3 ? to_double(tok[2]) : std::nullopt});
    }

    std::vector<TrackPoint> out;
    std::size_t count = std::min(times.size(), coords.size());
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({times[i], coords[i].lat, coords[i].lon, coords[i].ele});
    return out;
}

std::vector<TrackPoint> parse_nmea(std::string_view text) {
    std::vector<TrackPoint> out;
    std::size_t pos = 0;
    // pos may equal the text size after a final newline; that gives one last empty line, which
    // rmc_point refuses.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == npos ? npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto p = rmc_point(line)) out.push_back(*p);
        if (nl == npos) break;
        pos = nl + 1;
    }
    return out;
}

// NMEA runs degrees and minutes together, with the last two digits before the point being minutes:
// "4807.038" is 48 degrees and 7.038 minutes, so 48.1173. South and west become negative.
std::optional<double> nmea_coord(std::string_view field, std::string_view hemisphere) {
    std::size_t dot = field.find('.');
    // At least one degree digit must stand before the two minute digits.
    if (dot == npos || dot < 3) return std::nullopt;
    auto degrees = to_double(field.substr(0, dot - 2));
    auto minutes = to_double(field.substr(dot - 2));
    if (!degrees || !minutes) return std::nullopt;
    double v = *degrees + *minutes / 60.0;
    if (hemisphere == "S" || hemisphere == "W") v = -v;
    return v;
}

std::optional<double> attr(std::string_view head, std::string_view name) {
    AttrReader reader(head, name);
    return reader.read(0, head.size());
}

std::optional<std::string_view> inner(std::string_view text, std::string_view tag) {
    InnerReader reader(text, tag);
    return reader.read(0, text.size());
}

AllInner::AllInner(std::string_view text, std::string_view tag)
    : text_(text), open_("<" + std::string(tag) + ">"), close_("</" + std::string(tag) + ">") {}

// Returns the next trimmed body, or nothing once no complete pair of tags is left. Unlike inner,
// it matches the opening tag with its ">", so a tag with attributes is passed over.
std::optional<std::string_view> AllInner::next() {
    if (done_) return std::nullopt;
    std::size_t o = text_.find(open_, pos_);
    std::size_t c = o == npos ? npos : text_.find(close_, o + open_.size());
    if (c == npos) {
        // Remembers the end, so that further calls do not search the rest of the text again.
        done_ = true;
        return std::nullopt;
    }
    pos_ = c + close_.size();
    return trim_ascii(text_.substr(o + open_.size(), c - o - open_.size()));
}

}  // namespace exif_core::gpx
