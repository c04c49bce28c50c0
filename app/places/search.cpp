/*
 * Routes place queries to the Nominatim client or the map bridge and passes their errors on. A
 * search chooses by engine name, completion uses the bridge and reverse lookup uses the client. A
 * bridge reply is checked for an error code before it is read as a list of places.
 */
#include "places/search.hpp"

#include "exif_core/text.hpp"
#include "map_bridge.h"
#include "places/bridge.hpp"
#include "places/text.hpp"

namespace places {

using exif_core::fail;

exif_core::Result<std::vector<Place>, std::string> place_search(
    Nominatim& client, const std::string& query, double lat, double lon, const std::string& lang,
    const std::optional<std::string>& engine) {
    const std::string q(exif_core::text::trim_unicode(query));
    // A blank query is answered before the engine name is examined, so even an unknown engine
    // gives an empty list here.
    if (q.empty()) return std::vector<Place>{};
    const std::string name = engine && !engine->empty() ? *engine : kFreeEngine;
    if (name == "osm") return client.search(q, lang);
    if (name != "apple") return fail(std::string("NO_ENGINE"));
    const auto reply = ffi::take(mb_search(ffi::c(q).c_str(), lat, lon));
    if (const auto code = err(reply)) {
        // NONE is treated as a search without hits, an empty success; other codes stay errors.
        if (*code == "NONE") return std::vector<Place>{};
        return fail(*code);
    }
    return places(reply);
}

exif_core::Result<std::vector<Place>, std::string> place_complete(const std::string& query,
                                                                  double lat, double lon) {
    const auto reply =
        ffi::take(mb_complete(ffi::c(exif_core::text::trim_unicode(query)).c_str(), lat, lon));
    if (const auto code = err(reply)) return fail(*code);
    return places(reply);
}

exif_core::Result<std::optional<std::string>, std::string> place_reverse(Nominatim& client,
                                                                         double lat, double lon,
                                                                         const std::string& lang) {
    return client.reverse(lat, lon, lang);
}

}  // namespace places
