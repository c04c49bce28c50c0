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

// The map scripts the page loads and the hosts its policy lets the maps reach; each host list is
// separated by spaces. A test build points them at a loopback fake.
struct PageMaps {
    std::string script;         // the Google Maps JavaScript API, path "/maps/api/js"
    std::string mapkit_script;  // MapKit JS, path "/mk/5.x.x/mapkit.core.js"
    std::string script_hosts;
    std::string service_hosts;  // tiles, images and the API's own requests
    std::string font_hosts;
    std::string style_hosts;
    std::string frame_hosts;
};

const PageMaps& page_maps();

// "QuarloDesktop/1.0.0 (+" contact ")".
std::string user_agent(const std::string& contact_url);

}  // namespace places
