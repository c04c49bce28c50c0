# Addresses, keys and the contact address of the place and map services. All are empty in the
# repository; a build without them reports those features as not configured. They reach only
# settings.cpp, so keys stay out of every other compile command.
set(QUARLO_NOMINATIM_BASE "" CACHE STRING "Base address of the Nominatim service (paths /search, /reverse)")
set(QUARLO_CONTACT_URL "" CACHE STRING "The application's contact web address, sent in the Nominatim User-Agent")
set(QUARLO_PLACES_BASE "" CACHE STRING "Base address of the Places API, version 1")
set(QUARLO_PLACES_REFERER "" CACHE STRING "Referer sent with every Places request (the places page of the contact site)")
set(QUARLO_PLACES_KEY_1 "" CACHE STRING "First built-in Places API key")
set(QUARLO_PLACES_KEY_2 "" CACHE STRING "Second built-in Places API key")
set(QUARLO_MAPKIT_TOKEN_BASE "" CACHE STRING "Base address of the map token service (path /api/mapkit-token)")
# The map scripts the page loads, and the hosts its policy lets the maps reach (lists separated
# by spaces). The defaults are the hosts Google lists for its Maps JavaScript API.
set(QUARLO_MAPS_SCRIPT "https://maps.googleapis.com/maps/api/js" CACHE STRING "Address of the Google Maps JavaScript API script")
set(QUARLO_MAPKIT_SCRIPT "https://cdn.apple-mapkit.com/mk/5.x.x/mapkit.core.js" CACHE STRING "Address of the MapKit JS script")
set(QUARLO_MAP_SCRIPT_HOSTS "https://*.googleapis.com https://*.gstatic.com *.google.com https://*.ggpht.com *.googleusercontent.com" CACHE STRING "Script hosts of the map")
set(QUARLO_MAP_SERVICE_HOSTS "https://*.googleapis.com https://*.gstatic.com *.google.com *.googleusercontent.com" CACHE STRING "Tile, image and service hosts of the map")
set(QUARLO_MAP_FONT_HOSTS "https://fonts.gstatic.com" CACHE STRING "Font hosts of the map")
set(QUARLO_MAP_STYLE_HOSTS "https://fonts.googleapis.com" CACHE STRING "Style sheet hosts of the map")
set(QUARLO_MAP_FRAME_HOSTS "*.google.com" CACHE STRING "Frame hosts of the map")

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/places/settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "QUARLO_NOMINATIM_BASE=\"${QUARLO_NOMINATIM_BASE}\""
  "QUARLO_CONTACT_URL=\"${QUARLO_CONTACT_URL}\""
  "QUARLO_PLACES_BASE=\"${QUARLO_PLACES_BASE}\""
  "QUARLO_PLACES_REFERER=\"${QUARLO_PLACES_REFERER}\""
  "QUARLO_PLACES_KEY_1=\"${QUARLO_PLACES_KEY_1}\""
  "QUARLO_PLACES_KEY_2=\"${QUARLO_PLACES_KEY_2}\""
  "QUARLO_MAPKIT_TOKEN_BASE=\"${QUARLO_MAPKIT_TOKEN_BASE}\""
  "QUARLO_MAPS_SCRIPT=\"${QUARLO_MAPS_SCRIPT}\""
  "QUARLO_MAPKIT_SCRIPT=\"${QUARLO_MAPKIT_SCRIPT}\""
  "QUARLO_MAP_SCRIPT_HOSTS=\"${QUARLO_MAP_SCRIPT_HOSTS}\""
  "QUARLO_MAP_SERVICE_HOSTS=\"${QUARLO_MAP_SERVICE_HOSTS}\""
  "QUARLO_MAP_FONT_HOSTS=\"${QUARLO_MAP_FONT_HOSTS}\""
  "QUARLO_MAP_STYLE_HOSTS=\"${QUARLO_MAP_STYLE_HOSTS}\""
  "QUARLO_MAP_FRAME_HOSTS=\"${QUARLO_MAP_FRAME_HOSTS}\"")
