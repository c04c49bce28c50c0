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

namespace places {

const Services& build_services() {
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
