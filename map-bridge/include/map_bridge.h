/* The map bridge: place search, completion, one position fix and the location authorisation,
 * behind a plain C interface. Every function but mb_free blocks its caller until the answer or
 * its time-out; call them from worker threads, never from the UI's main thread.
 *
 * Every text argument is NUL-terminated UTF-8. Every returned text is one JSON object, newly
 * allocated by the bridge, never NULL, and must be released exactly once with mb_free. */
#ifndef MAP_BRIDGE_H
#define MAP_BRIDGE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {"results": [{"title", "subtitle", "lat", "lon"}, ...]} (at most 8) or {"error": code}.
 * lat and lon are the centre the results should favour; (0, 0) or an invalid pair means none.
 * Time-out 12 s. */
char* mb_search(const char* query, double lat, double lon);

/* {"results": [{"title", "subtitle"}, ...]} (at most 8) or {"error": code}. Time-out 8 s. */
char* mb_complete(const char* query, double lat, double lon);

/* {"lat", "lon", "accuracy"} (degrees, degrees, metres) or {"error": code}. The time-out is
 * the argument, in seconds. */
char* mb_location(bool prompt, double timeout);

/* {"status": "off" | "notDetermined" | "restricted" | "denied" | "authorized" | "unknown"} or
 * {"error": "TIMEOUT"}. Time-out 5 s. */
char* mb_location_status(void);

/* Releases a text returned by one of the above; NULL is ignored. */
void mb_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
