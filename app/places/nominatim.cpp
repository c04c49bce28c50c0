/*
 * Answers place searches and reverse lookups over HTTP, or from memory when the same question was
 * answered before. Both methods build a key, look in their own map and, on a miss, go through
 * fetch, which waits for a request slot and returns parsed JSON. parse_osm or reverse_label then
 * reduces that to what is stored and returned. Failures are not stored, so the next call asks
 * again; empty answers are stored like the others.
 */
#include "places/nominatim.hpp"

#include <thread>

#include "exif_core/json.hpp"
#include "net/http.hpp"
#include "places/settings.hpp"
#include "places/text.hpp"

namespace places {

using exif_core::fail;

Nominatim::Nominatim(NominatimConfig config) : config_(std::move(config)) {}

Nominatim& nominatim() {
    // Built on first use; C++ runs the initialiser of a static local once, even when several
    // threads arrive together. Timeouts, spacing and clock keep the defaults of NominatimConfig.
    static Nominatim client([] {
        const auto& s = build_services();
        NominatimConfig c;
        c.base = s.nominatim_base;
        c.user_agent = user_agent(s.contact_url);
        return c;
    }());
    return client;
}

std::string search_key(const std::string& lang, const std::string& query) {
    // The separator keeps the two parts distinct: "e" with "nx" and "en" with "x" would otherwise
    // share a key.
    return lang + '\x01' + lower(query);
}

std::string reverse_key(const std::string& lang, double lat, double lon) {
    // Rounding groups nearby points: latitudes 48.8581 and 48.8584 both become 48.858, so with
    // equal language and longitude they share one entry.
    return lang + '\x01' + fixed(lat, 3) + ',' + fixed(lon, 3);
}

std::chrono::nanoseconds Nominatim::next_slot(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(last_mutex_);
    // With a spacing of 1100 ms, three calls at time 0 get the slots 0, 1100 and 2200 ms and wait
    // that long. A later call at 5000 ms is past 3300 ms, so it gets its own time and no wait.
    // Storing the slot rather than the current time is what makes callers queue behind one that is
    // still sleeping.
    const auto slot = last_ ? std::max(now, *last_ + config_.spacing) : now;
    last_ = slot;
    return slot - now;
}

exif_core::Result<nlohmann::json, std::string> Nominatim::fetch(
    const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
    std::chrono::milliseconds timeout) {
    if (config_.base.empty()) return fail(std::string("NOT_CONFIGURED"));
    // The slot is taken before the request and kept even if it fails: the service counts
    // failed requests too.
    const auto wait = next_slot(config_.now());
    // next_slot has released its lock by now, so other callers can reserve their slots during this
    // sleep.
    if (wait.count() > 0) config_.sleep(wait);

    auto request = net::Request::get(net::with_query(config_.base + path, query));
    request.headers.emplace_back("User-Agent", config_.user_agent);
    request.timeout = timeout;
    auto response = net::send(request);
    if (!response.ok()) {
        if (response.error().offline()) return fail(std::string("OFFLINE"));
        return fail(response.error().description);
    }
    const long status = response->status;
    // Tested ahead of the general error range, which would turn both into plain status text.
    if (status == 429 || status == 403) return fail(std::string("THROTTLED"));
    if (status >= 400 && status <= 599) return fail(net::status_text(status));
    auto body = exif_core::parse_json_or_discarded(response->body);
    if (body.is_discarded())
        return fail(std::string("the answer of the place service is not JSON"));
    return body;
}

exif_core::Result<std::vector<Place>, std::string> Nominatim::search(const std::string& query,
                                                                     const std::string& lang) {
    const auto key = search_key(lang, query);
    {
        std::lock_guard lock(cache_mutex_);
        // The entry is copied while the lock is still held, because another thread with the same
        // key may assign to it in search.
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    auto body = fetch("/search",
                      {{"q", query},
                       {"format", "jsonv2"},
                       {"limit", "8"},
                       {"addressdetails", "0"},
                       {"accept-language", lang}},
                      config_.search_timeout);
    if (!body.ok()) return fail(std::move(body).error());
    std::vector<Place> list;
    // A JSON answer that is not an array gives an empty list, and an item that parse_osm rejects
    // is skipped without failing the rest.
    if (body->is_array())
        for (const auto& item : *body)
            if (auto p = parse_osm(item)) list.push_back(std::move(*p));
    {
        std::lock_guard lock(cache_mutex_);
        cache_[key] = list;
    }
    return list;
}

exif_core::Result<std::optional<std::string>, std::string> Nominatim::reverse(
    double lat, double lon, const std::string& lang) {
    const auto key = reverse_key(lang, lat, lon);
    {
        std::lock_guard lock(reverse_mutex_);
        if (auto it = reverse_.find(key); it != reverse_.end()) return it->second;
    }
    auto body = fetch("/reverse",
                      {{"lat", fixed(lat, 6)},
                       {"lon", fixed(lon, 6)},
                       {"format", "jsonv2"},
                       {"zoom", "10"},
                       {"accept-language", lang}},
                      config_.reverse_timeout);
    if (!body.ok()) return fail(std::move(body).error());
    auto label = reverse_label(*body);
    {
        std::lock_guard lock(reverse_mutex_);
        reverse_[key] = label;
    }
    return label;
}

std::optional<Place> parse_osm(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto lat = item.find("lat");
    const auto lon = item.find("lon");
    // Coordinates are accepted only as JSON strings: "48.85" passes, the bare number 48.85 does
    // not.
    if (lat == item.end() || lon == item.end() || !lat->is_string() || !lon->is_string())
        return std::nullopt;
    const auto lat_v = parse_decimal(lat->get_ref<const std::string&>());
    const auto lon_v = parse_decimal(lon->get_ref<const std::string&>());
    if (!lat_v || !lon_v) return std::nullopt;

    std::string display;
    if (auto d = item.find("display_name"); d != item.end() && d->is_string()) display = *d;
    // "Louvre, Paris, France" splits into the head "Louvre" and the rest "Paris, France"; without
    // a separator the whole text is the head and the rest is empty.
    const auto cut = display.find(", ");
    const std::string head = cut == std::string::npos ? display : display.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string() : display.substr(cut + 2);
    std::string title = head;
    if (auto n = item.find("name");
        n != item.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        title = n->get<std::string>();
    // If the title is the head, repeating it is avoided by showing the rest. If a different name
    // took its place, such as "Louvre Museum", the full text is kept so that the head is not lost.
    std::string subtitle = title == head ? rest : display;
    return Place{std::move(title), std::move(subtitle), lat_v, lon_v};
}

std::optional<std::string> reverse_label(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto address = body.find("address");
    if (address == body.end() || !address->is_object()) return std::nullopt;
    // Keys are tried in order of preference: an address with both a town and a county gives the
    // town. Empty strings and other types are passed over.
    auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
        for (const char* k : keys) {
            const auto it = address->find(k);
            if (it != address->end() && it->is_string() &&
                !it->get_ref<const std::string&>().empty())
                return it->get<std::string>();
        }
        return std::nullopt;
    };
    std::string label;
    for (const auto& part : {first({"city", "town", "village", "municipality", "county"}),
                             first({"state", "region", "province"}), first({"country"})}) {
        // Absent parts leave no stray separator: city "Paris", no region and country "France" give
        // "Paris, France".
        if (!part) continue;
        if (!label.empty()) label += ", ";
        label += *part;
    }
    if (label.empty()) return std::nullopt;
    return label;
}

}  // namespace places
