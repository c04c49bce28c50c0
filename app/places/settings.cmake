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

set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/places/settings.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "QUARLO_NOMINATIM_BASE=\"${QUARLO_NOMINATIM_BASE}\""
  "QUARLO_CONTACT_URL=\"${QUARLO_CONTACT_URL}\""
  "QUARLO_PLACES_BASE=\"${QUARLO_PLACES_BASE}\""
  "QUARLO_PLACES_REFERER=\"${QUARLO_PLACES_REFERER}\""
  "QUARLO_PLACES_KEY_1=\"${QUARLO_PLACES_KEY_1}\""
  "QUARLO_PLACES_KEY_2=\"${QUARLO_PLACES_KEY_2}\""
  "QUARLO_MAPKIT_TOKEN_BASE=\"${QUARLO_MAPKIT_TOKEN_BASE}\"")
