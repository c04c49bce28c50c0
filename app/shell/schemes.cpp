#include <libsoup/soup.h>

#include "assets/assets.hpp"
#include "shell/shell.hpp"
#include "state/hooks.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    auto* bytes = new std::string(std::move(body));
    GBytes* gb = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The headers replace what set_content_type recorded; without the type in them as well, a
    // nosniff response carries no type and module scripts refuse to run.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    for (const auto& [k, v] : headers)
        soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gb);
}

// The page's own files. Only the host "localhost" exists; every other address is unknown.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const assets::Asset* asset = nullptr;
    std::string path;
    if (parsed) {
        const char* host = g_uri_get_host(parsed);
        if (host && std::string_view(host) == "localhost") {
            path = g_uri_get_path(parsed);
            asset = assets::find(path);
        }
        g_uri_unref(parsed);
    }
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy", s.csp},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
    if (!asset) {
        finish(request, 404, "text/plain; charset=utf-8", headers, "Not Found");
        return;
    }
    auto bytes = assets::decompress(*asset);
    if (!bytes) {
        finish(request, 500, "text/plain; charset=utf-8", headers, "Corrupt asset");
        return;
    }
    finish(request, 200, std::string(assets::mime_type(asset->path)), headers, std::move(*bytes));
}

void on_media_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    hooks::MediaRequest req;
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    if (GUri* parsed = g_uri_parse(req.uri.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr)) {
        if (const char* q = g_uri_get_query(parsed)) req.query = q;
        g_uri_unref(parsed);
    }
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, h);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value))
            req.headers.emplace_back(name, value);
    }

    g_object_ref(request);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    hooks::MediaResponder respond = [&s, request, answered](hooks::MediaResponse r) {
        if (answered->exchange(true)) return;
        s.main_queue.post([request, r = std::move(r)]() mutable {
            // Readable (canvas, fetch) by the app's own page only.
            r.headers.emplace_back("Access-Control-Allow-Origin", std::string(startup::kAppOrigin));
            finish(request, r.status, r.content_type, r.headers, std::move(r.body));
            g_object_unref(request);
        });
    };
    const auto& media = hooks::shell_hooks().media;
    if (!media) {
        respond(hooks::MediaResponse{404, "text/plain", {}, "Not Found"});
        return;
    }
    media(std::move(req), std::move(respond));
}

}  // namespace

void register_schemes(Shell& s) {
    const std::string app(startup::kAppScheme), media(startup::kMediaScheme);
    webkit_web_context_register_uri_scheme(s.context, app.c_str(), on_app_request, &s, nullptr);
    webkit_web_context_register_uri_scheme(s.context, media.c_str(), on_media_request, &s, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.context);
    for (const auto& scheme : {app, media}) {
        webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    }
}

}  // namespace quarlo::shell
