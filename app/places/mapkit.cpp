/*
 * Fetches the token over HTTP and checks its shape before handing it on. The overload without
 * arguments passes the build's address to the one that does the work. Failures are sorted into a
 * service with nothing usable to give and one that could not be reached or answered with another
 * error status.
 */
#include "places/mapkit.hpp"

#include <algorithm>
#include <limits>

#include "exif_core/json.hpp"
#include "net/http.hpp"
#include "places/settings.hpp"

namespace mapkit {

using exif_core::fail;

void to_json(places::Json& j, const Token& t) {
    j = places::Json::object();
    j["token"] = t.token;
    j["expires"] = t.expires;
}

exif_core::Result<Token, std::string> fetch_token(const std::string& base,
                                                  std::chrono::milliseconds timeout) {
    const std::string not_configured = "NOT_CONFIGURED";
    if (base.empty()) return fail(not_configured);
    auto request = net::Request::get(base + "/api/mapkit-token");
    request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
    request.timeout = timeout;
    auto response = net::send(request);
    if (!response.ok()) return fail(net::offline_text(response.error()));
    const long status = response->status;
    // These must be tested before the range check below, which would report them as OFFLINE.
    if (status == 404 || status == 501 || status == 503) return fail(not_configured);
    if (status < 200 || status > 299) return fail("OFFLINE: " + net::status_text(status));

    // A body that is not JSON comes back discarded, which is not an object either, so one check
    // covers both.
    const auto body = exif_core::parse_json_or_discarded(response->body);
    if (!body.is_object()) return fail(not_configured);
    const auto token = body.find("token");
    const auto expires = body.find("expires");
    if (token == body.end() || !token->is_string() || expires == body.end())
        return fail(not_configured);
    std::int64_t when = 0;
    // In nlohmann's library is_number_integer is also true for unsigned values, hence the second
    // test. An unsigned 9223372036854775808 is one too large for int64 and fails, as does a
    // fraction such as 1.5.
    if (expires->is_number_integer() && !expires->is_number_unsigned())
        when = expires->get<std::int64_t>();
    else if (expires->is_number_unsigned() &&
             expires->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        when = static_cast<std::int64_t>(expires->get<std::uint64_t>());
    else
        return fail(not_configured);
    const auto& text = token->get_ref<const std::string&>();
    // Counts the separators only: "a.b.c" has two and passes, "a.b" has one and fails.
    if (std::count(text.begin(), text.end(), '.') != 2) return fail(not_configured);
    return Token{text, when};
}

exif_core::Result<Token, std::string> fetch_token() {
    return fetch_token(places::build_services().token_base);
}

}  // namespace mapkit
