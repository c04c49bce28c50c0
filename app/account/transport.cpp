#include "account/account.hpp"

#include "net/http.hpp"

namespace quarlo::account {

Transport https_transport() {
    return [](const HttpRequest& request) -> exif_core::Result<HttpReply, std::string> {
        net::Request r;
        r.method = "POST";
        r.url = request.url;
        r.headers.emplace_back("Content-Type", request.content_type);
        for (const auto& header : request.headers)
            r.headers.push_back(header);
        r.body = request.body;
        r.timeout = std::chrono::seconds(30);
        auto response = net::send(r);
        // Every failure to get an answer counts as being offline: the restore keeps the saved
        // session on it. The client's texts never carry the address, so no key leaks here.
        if (!response) return exif_core::fail(net::offline_text(response.error()));
        return HttpReply{response->status, std::move(response->body)};
    };
}

}  // namespace quarlo::account
