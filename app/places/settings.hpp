#pragma once
// The addresses and keys of the place and map services, fixed when the program is built. Keys
// are secrets of the build: nothing here is ever logged or put into an error text.
#include <string>

namespace places {

struct Services {
    std::string nominatim_base;  // paths "/search" and "/reverse"
    std::string contact_url;     // goes into the Nominatim User-Agent
    std::string places_base;     // paths "/places:autocomplete" and "/places/{id}"
    std::string places_referer;
    std::string places_key_1;
    std::string places_key_2;
    std::string token_base;  // path "/api/mapkit-token"
};

// What the build was configured with.
const Services& build_services();

// "QuarloDesktop/1.0.0 (+" contact ")".
std::string user_agent(const std::string& contact_url);

}  // namespace places
