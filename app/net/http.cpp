/*
 * Sends one blocking HTTP request through libcurl and provides the encoders and checks that go
 * with it. The send function refuses a bad scheme, method or header before it creates a curl
 * handle, then sets the options and lets curl call on_header and on_body while the transfer runs.
 * Those two fill a Response on the stack of send, so nothing is shared between requests except the
 * one-time curl set-up. Failures come back as an Error whose kind is drawn from the curl code or
 * the size cap. The encoding functions build form bodies, query strings and path segments for
 * callers.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace net {

namespace {

using exif_core::fail;

void global_init() {
    static std::once_flag once;
    // curl_global_init is not thread-safe on its own; every request passes through here first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What on_body needs for one transfer. `over` records that the cap caused the stop, which curl's
// own error code would not tell.
struct Sink {
    Response* response;
    std::size_t cap;
    bool over = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // A body of exactly `cap` bytes still passes. The chunk that would cross the cap is dropped
    // whole, so the body never grows beyond it.
    if (sink->response->body.size() + n > sink->cap) {
        sink->over = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    sink->response->body.append(data, n);
    return n;
}

// curl calls this once per header line, and the data is not NUL-terminated, hence the view with an
// explicit length. "Content-Type: text/html" is stored as "content-type" and "text/html". The
// blank line that ends the headers has no colon and is skipped. Returning anything other than n
// would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after a 100 Continue, say): only the last response's headers count.
        response->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    response->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    return n;
}

// Sorts curl's codes into the kinds callers act on. The choice matters beyond wording: timeout and
// connect make Error::offline() true, so a code moved into or out of those groups changes what is
// reported as offline.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::connect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return ErrorKind::tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ErrorKind::invalid;
        default:
            return ErrorKind::other;
    }
}

bool is_http_url(std::string_view url) {
    const auto scheme = lower(url.substr(0, std::min<size_t>(url.size(), 8)));
    return scheme.starts_with("http://") || scheme.starts_with("https://");
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The method stays at its default "GET" and the body stays unset.
Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post_json(std::string url, std::string json_text) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(json_text);
    return r;
}

// With no fields the body is an empty string but still present, so an empty form is posted.
Request Request::post_form(std::string url, const Pairs& fields) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = form_encode(fields);
    return r;
}

// Only the wanted name is lowered here, because on_header has already lowered the stored ones. The
// pointer leads into this Response and is valid only while its headers are left unchanged.
const std::string* Response::header(std::string_view name) const {
    const auto key = lower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return &v;
    return nullptr;
}

exif_core::Result<Response, Error> send(const Request& request) {
    if (!is_http_url(request.url))
        return fail(Error{ErrorKind::invalid, "only http and https addresses are allowed"});
    // The method goes into the request line as it stands, so it must be a token like a header
    // name; a space or line break would break that line apart.
    if (request.method.empty() || !header_name_ok(request.method))
        return fail(Error{ErrorKind::invalid, "bad request method"});
    for (const auto& [name, value] : request.headers) {
        if (!header_name_ok(name) || !header_value_ok(value))
            return fail(
                Error{ErrorKind::invalid, "a header name or value holds a forbidden character"});
    }

    global_init();
    // Owned by a unique_ptr, so each early return below also frees the handle.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(Error{ErrorKind::other, "the HTTP client could not be created"});
    CURL* c = easy.get();

    Response response;
    Sink sink{&response, request.max_response};

    // Every header line is built here, after the checks above; curl gets no other header input.
    std::unique_ptr<curl_slist, ListDeleter> list;
    // curl_slist_append returns the head of the list, usually the pointer already held. It must be
    // released before the reset, or the reset would free the list it is about to keep. On failure
    // curl returns null and leaves the old list intact, still owned here.
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    bool headers_ok = true;
    // curl reads "Name:" with nothing after it as an order to leave that header out. The form
    // "Name;" is how it is told to send the header with an empty value.
    for (const auto& [name, value] : request.headers)
        headers_ok &= append(value.empty() ? name + ";" : name + ": " + value);
    // A body over 1 KiB would otherwise make curl wait for a "100 Continue" many servers never
    // send.
    headers_ok &= append("Expect:");
    if (!headers_ok) return fail(Error{ErrorKind::other, "out of memory"});

    // curl takes 0 as "no limit of mine", so zero and negative time-outs are raised to 1 ms.
    const long timeout_ms = static_cast<long>(std::max<long long>(1, request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for time-outs, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    // Lets curl give up early when the server announces too large a length. A body of unannounced
    // length is caught by on_body, which also covers a cap of 0, since curl reads that as no
    // limit.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response));
    // curl keeps the pointer and does not copy the list, so `list` has to live until the transfer
    // is done.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        // This replaces only the method word; whether a body is sent is settled by the options
        // below.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // The explicit size lets a body contain NUL bytes; otherwise curl would measure it with
        // strlen. The bytes are not copied, so the request must stay alive during the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // These methods normally carry a body, so a missing one is sent as an explicit empty body
        // of length 0.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode code = curl_easy_perform(c);
    // Tested before the general check, because a stop by on_body arrives as CURLE_WRITE_ERROR and
    // would otherwise be reported as `other`.
    if (sink.over || code == CURLE_FILESIZE_EXCEEDED)
        return fail(Error{
            ErrorKind::too_large,
            "the response is larger than " + std::to_string(request.max_response) + " bytes"});
    // curl_easy_strerror gives a fixed text for each code, so no address or header can slip into
    // the description.
    if (code != CURLE_OK) return fail(Error{kind_of(code), curl_easy_strerror(code)});
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// The error's kind is not looked at, so callers decide with offline() whether this text fits.
std::string offline_text(const Error& error) {
    return "OFFLINE: " + error.description;
}

// The views point to string literals and stay valid for the whole run. A status not listed, such
// as 425, gives an empty view, which status_text relies on.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

std::string status_text(long status) {
    std::string out = "HTTP " + std::to_string(status);
    const auto phrase = reason_phrase(status);
    if (!phrase.empty()) {
        out += ' ';
        out += phrase;
    }
    return out;
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

// ASCII only and independent of the locale, unlike std::isalnum, so bytes of a multi-byte UTF-8
// character always get escaped.
bool alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
void put_escaped(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}
}  // namespace

// Works byte by byte, so "a b~" becomes "a+b%7E" and a two-byte UTF-8 character becomes two
// escapes.
std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            put_escaped(out, c);
    }
    return out;
}

std::string form_encode(const Pairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // After the first pair `out` holds at least "=", so this test is right even when names and
        // values are empty. Any "&" or "=" inside the data has been escaped and cannot be taken
        // for a separator.
        if (!out.empty()) out += '&';
        out += form_encode(name);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

// The "?" is added without looking at `base`, which therefore must not carry a query of its own.
std::string with_query(std::string_view base, const Pairs& pairs) {
    std::string out(base);
    if (!pairs.empty()) {
        out += '?';
        out += form_encode(pairs);
    }
    return out;
}

// Differs from form_encode in three characters: a space becomes "%20", "~" stays and "*" becomes
// "%2A". A "/" is escaped too, so pass one segment at a time, not a whole path.
std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += ch;
        else
            put_escaped(out, c);
    }
    return out;
}

// Used for the request method as well as for header names. An empty name, a space or a colon is
// refused.
bool header_name_ok(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kTokenExtra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return alnum(c) || kTokenExtra.find(ch) != std::string_view::npos;
    });
}

bool header_value_ok(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned comparison lets bytes from 0x80 up pass, so UTF-8 values are accepted. A
        // tab is refused along with the other control characters, and an empty value is fine.
        return c < 0x20 || c == 0x7f;
    });
}

}  // namespace net
