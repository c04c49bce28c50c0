#pragma once
// The Nominatim client: place search and reverse geocoding with the two result caches and the
// one request slot that spaces every request this process sends to the service.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exif_core/result.hpp"
#include "places/place.hpp"

namespace places {

struct NominatimConfig {
    std::string base;  // empty: the service is not configured
    std::string user_agent;
    std::chrono::milliseconds search_timeout{15000};
    std::chrono::milliseconds reverse_timeout{10000};
    std::chrono::nanoseconds spacing{std::chrono::milliseconds(1100)};
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::nanoseconds)> sleep = [](std::chrono::nanoseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Locks: cache_, reverse_ and last_ each guard their own value; none is held across a sleep or
// a request, and no two are held at once. Two identical requests that both miss the cache both go
// out; the later answer replaces the earlier one.
class Nominatim {
  public:
    explicit Nominatim(NominatimConfig config);

    // query is already trimmed and not empty.
    exif_core::Result<std::vector<Place>, std::string> search(const std::string& query,
                                                              const std::string& lang);
    exif_core::Result<std::optional<std::string>, std::string> reverse(double lat, double lon,
                                                                       const std::string& lang);

    // Reserves the next request slot (one per spacing, in the order callers get here) and gives
    // how long to wait for it.
    std::chrono::nanoseconds next_slot(std::chrono::steady_clock::time_point now);

  private:
    exif_core::Result<nlohmann::json, std::string> fetch(
        const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
        std::chrono::milliseconds timeout);

    NominatimConfig config_;
    std::mutex cache_mutex_;
    std::map<std::string, std::vector<Place>> cache_;  // never evicted
    std::mutex reverse_mutex_;
    std::map<std::string, std::optional<std::string>> reverse_;  // never evicted
    std::mutex last_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The process-wide client, with the build's address and User-Agent; its caches live until exit.
Nominatim& nominatim();

// Cache keys: language, U+0001, the lower-cased query; or language, U+0001, "lat,lon" with 3
// decimals.
std::string search_key(const std::string& lang, const std::string& query);
std::string reverse_key(const std::string& lang, double lat, double lon);

// One item of a search answer, or nothing when it has no usable position.
std::optional<Place> parse_osm(const nlohmann::json& item);
// "locality, region, country" from a reverse answer, or nothing when none is there.
std::optional<std::string> reverse_label(const nlohmann::json& body);

}  // namespace places
