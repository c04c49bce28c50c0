#pragma once
// The one HTTP client of the native side (place search, the Places API, the map token service and
// the identity services). Every call is a whole, blocking request on the calling thread: callers
// run it on a worker or blocking-pool thread, never on the GTK main thread.
//
// What every request gets, whatever the caller asks: TLS peer and host-name verification against
// the system's trust store, no redirects followed (a 3xx is handed back as a status), only the
// http and https schemes, a time-out for the whole request (connection included) and a cap on the
// size of the response body. Header names and values are checked before anything is sent, so a
// value that came from the page or a setting cannot smuggle in a header of its own.
//
// Error descriptions never contain the URL, a header value or a body: keys travel in those.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exif_core/result.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;
// Name/value pairs for a query string or a form body, sent in this order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxResponse = 4u << 20;

struct Request {
    std::string method = "GET";  // "GET", "POST", "PUT", "PATCH", "DELETE"
    std::string url;             // http:// or https:// only
    Headers headers;             // sent in this order; no Content-Type is added for you
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{15000};  // the whole request, connection included
    std::size_t max_response = kDefaultMaxResponse;
    // Extra trust anchors (a PEM file) used instead of the system's store; empty means the
    // system's store. Only tests with their own loopback TLS server set it.
    std::string ca_file;

    static Request get(std::string url);
    // POST with "Content-Type: application/json".
    static Request post_json(std::string url, std::string json_text);
    // POST with "Content-Type: application/x-www-form-urlencoded" and the pairs form-encoded.
    static Request post_form(std::string url, const Pairs& fields);
};

struct Response {
    long status = 0;
    std::string body;
    Headers headers;  // names lower-cased, in the order received (of the final response)

    // The first header of that name (compared case-insensitively), if any.
    const std::string* header(std::string_view name) const;
};

enum class ErrorKind {
    timeout,    // the whole-request time-out ran out
    connect,    // the host could not be resolved or the connection was refused
    tls,        // the TLS handshake or the peer's certificate failed
    too_large,  // the response body went over the request's cap
    invalid,    // refused before sending: bad URL or scheme, a header with a control character
    other,      // anything else while sending or receiving
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string description;  // human-readable, without URL, headers or body

    // A time-out or a failed connection: what the services report as "OFFLINE".
    bool offline() const { return kind == ErrorKind::timeout || kind == ErrorKind::connect; }
};

// Sends one request and waits for the whole answer. Any HTTP status is a success here: callers
// decide what a status means.
exif_core::Result<Response, Error> send(const Request& request);

// "OFFLINE: " followed by the error's description.
std::string offline_text(const Error& error);

// The standard reason phrase of a status ("Internal Server Error" for 500), empty when unknown.
std::string_view reason_phrase(long status);
// "HTTP 500 Internal Server Error" (just "HTTP 599" when the status has no standard phrase).
std::string status_text(long status);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte is %XX with upper-case hex digits.
std::string form_encode(std::string_view text);
std::string form_encode(const Pairs& pairs);  // "a=1&b=2"
// base + "?" + the form-encoded pairs (or base alone when there are none).
std::string with_query(std::string_view base, const Pairs& pairs);
// RFC 3986 percent-encoding for a path segment: only unreserved characters stay.
std::string percent_encode(std::string_view text);

// Whether a header name is a token and a value holds no control character (CR, LF, NUL, ...).
bool header_name_ok(std::string_view name);
bool header_value_ok(std::string_view value);

}  // namespace net
