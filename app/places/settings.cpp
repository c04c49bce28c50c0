/*
 * Collects the service addresses, keys, map scripts and host lists from macros into two structs.
 * Each guard supplies a value only when the build has not defined that macro already, so settings
 * can be overridden one by one. The accessors build their struct on first use and return the same
 * object from then on.
 */
#include "places/settings.hpp"

#ifndef QUARLO_NOMINATIM_BASE
#define QUARLO_NOMINATIM_BASE ""
#endif
#ifndef QUARLO_CONTACT_URL
#define QUARLO_CONTACT_URL ""
#endif
#ifndef QUARLO_PLACES_BASE
#define QUARLO_PLACES_BASE ""
#endif
#ifndef QUARLO_PLACES_REFERER
#define QUARLO_PLACES_REFERER ""
#endif
#ifndef QUARLO_PLACES_KEY_1
#define QUARLO_PLACES_KEY_1 ""
#endif
#ifndef QUARLO_PLACES_KEY_2
#define QUARLO_PLACES_KEY_2 ""
#endif
#ifndef QUARLO_MAPKIT_TOKEN_BASE
#define QUARLO_MAPKIT_TOKEN_BASE ""
#endif

// Google's own list of the Maps JavaScript API's hosts.
#ifndef QUARLO_MAPS_SCRIPT
#define QUARLO_MAPS_SCRIPT "https://maps.googleapis.com/maps/api/js"
#endif
#ifndef QUARLO_MAPKIT_SCRIPT
#define QUARLO_MAPKIT_SCRIPT "https://cdn.apple-mapkit.com/mk/5.x.x/mapkit.core.js"
#endif
#ifndef QUARLO_MAP_SCRIPT_HOSTS
// The compiler joins these adjacent literals into one string, so the space that ends the first
// piece is what separates its last host from the next.
#define QUARLO_MAP_SCRIPT_HOSTS                                                        \
    "https://*.googleapis.com https://*.gstatic.com *.google.com https://*.ggpht.com " \
    "*.googleusercontent.com"
#endif
#ifndef QUARLO_MAP_SERVICE_HOSTS
#define QUARLO_MAP_SERVICE_HOSTS \
    "https://*.googleapis.com https://*.gstatic.com *.google.com *.googleusercontent.com"
#endif
#ifndef QUARLO_MAP_FONT_HOSTS
#define QUARLO_MAP_FONT_HOSTS "https://fonts.gstatic.com"
#endif
#ifndef QUARLO_MAP_STYLE_HOSTS
#define QUARLO_MAP_STYLE_HOSTS "https://fonts.googleapis.com"
#endif
#ifndef QUARLO_MAP_FRAME_HOSTS
#define QUARLO_MAP_FRAME_HOSTS "*.google.com"
#endif

namespace places {

const PageMaps& page_maps() {
    // Values are matched to members by position and all are strings, so a changed order in
    // PageMaps or here would swap settings without a compile error.
    static const PageMaps maps{QUARLO_MAPS_SCRIPT,      QUARLO_MAPKIT_SCRIPT,
                               QUARLO_MAP_SCRIPT_HOSTS, QUARLO_MAP_SERVICE_HOSTS,
                               QUARLO_MAP_FONT_HOSTS,   QUARLO_MAP_STYLE_HOSTS,
                               QUARLO_MAP_FRAME_HOSTS};
    return maps;
}

const Services& build_services() {
    // Positions must follow the declaration of Services here too; a macro left off the end would
    // leave its member empty.
    static const Services services{
        QUARLO_NOMINATIM_BASE, QUARLO_CONTACT_URL,  QUARLO_PLACES_BASE,       QUARLO_PLACES_REFERER,
        QUARLO_PLACES_KEY_1,   QUARLO_PLACES_KEY_2, QUARLO_MAPKIT_TOKEN_BASE,
    };
    return services;
}

std::string user_agent(const std::string& contact_url) {
    return "QuarloDesktop/1.0.0 (+" + contact_url + ")";
}

}  // namespace places
