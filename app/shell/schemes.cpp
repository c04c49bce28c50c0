/*
 * Answers the web view's requests for the page's own files and for media. Page files are looked
 * up, unpacked and answered before the handler returns; media requests are copied into a plain
 * struct and handed to an installed hook, which may answer later from another thread through a
 * responder that posts back to the main queue. Bodies may be an open file slice, shared bytes or a
 * string, and they all end in finish_stream, which consumes the stream it is given. The Shell is
 * passed to both handlers as a raw pointer, so it must outlive the web context.
 */
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "assets/assets.hpp"
#include "media/serve.hpp"
#include "shell/shell.hpp"
#include "state/hooks.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace {

// Reads a slice of an open regular file for WebKit, which asks from its own threads: a video is
// streamed as it plays instead of being read into memory first.
struct SliceStream {
    // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
    // parent.
    GInputStream parent;
    // A pointer because GObject allocates the instance as raw zeroed memory and runs no C++
    // constructors or destructors; finalize deletes it.
    std::shared_ptr<media::FileSlice>* slice;
    // Bytes handed out so far, counted from the slice's start and not the file's; it stays within
    // 0 and the slice's length.
    std::uint64_t done;
};
struct SliceStreamClass {
    GInputStreamClass parent_class;
};

// Returns the bytes read, 0 at the end of the slice, or -1 with the error set. A short read is
// fine, as the caller asks again.
gssize slice_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                         GError** error) {
    auto* self = reinterpret_cast<SliceStream*>(stream);
    const media::FileSlice& f = **self->slice;
    const std::uint64_t left = f.length - self->done;
    // Keeps the read inside the slice: with length 1000, done 900 and count 4096, want is 100, and
    // the next call gets 0.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    if (want == 0) return 0;
    for (;;) {
        // pread takes its position as an argument and leaves the descriptor's own offset alone, so
        // streams sharing one slice do not disturb each other. With offset 500 and done 900 it
        // reads from byte 1400.
        ssize_t n = ::pread(f.fd, buffer, want, static_cast<off_t>(f.offset + self->done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since the calls that build the error may change errno.
            int err = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
            return -1;
        }
        self->done += static_cast<std::uint64_t>(n);
        return n;
    }
}

// The parent class, recorded at class setup so that finalize can chain up to it.
GObjectClass* g_slice_stream_parent = nullptr;

GType slice_stream_type() {
    // A type name can be registered once per process; the static makes this happen on the first
    // call, even when threads race for it.
    static const GType type = g_type_register_static_simple(
        G_TYPE_INPUT_STREAM, "QuarloSliceStream", sizeof(SliceStreamClass),
        [](gpointer klass, gpointer) {
            g_slice_stream_parent = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
            G_INPUT_STREAM_CLASS(klass)->read_fn = slice_stream_read;
            G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
                delete reinterpret_cast<SliceStream*>(object)->slice;
                // Without this call the parent's own cleanup and the release of the instance would
                // not happen.
                g_slice_stream_parent->finalize(object);
            };
        },
        sizeof(SliceStream),
        [](GTypeInstance* instance, gpointer) {
            auto* self = reinterpret_cast<SliceStream*>(instance);
            self->slice = nullptr;
            self->done = 0;
        },
        static_cast<GTypeFlags>(0));
    return type;
}

// The stream shares ownership of the slice, so it outlives the request handler for as long as
// WebKit reads from it.
GInputStream* slice_stream_new(std::shared_ptr<media::FileSlice> slice) {
    auto* self = static_cast<SliceStream*>(g_object_new(slice_stream_type(), nullptr));
    self->slice = new std::shared_ptr<media::FileSlice>(std::move(slice));
    return G_INPUT_STREAM(self);
}

// Wraps memory without copying it. The holder must own what data points to; it moves to the heap
// and is deleted when the last reference to the bytes goes.
template <class Holder>
GBytes* bytes_of(const void* data, std::size_t size, Holder holder) {
    auto* held = new Holder(std::move(holder));
    return g_bytes_new_with_free_func(
        data, size, [](gpointer p) { delete static_cast<Holder*>(p); }, held);
}

// Takes over the caller's reference to the stream. The length is what WebKit is told to expect, so
// it must match what the stream delivers.
void finish_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   GInputStream* stream, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // The headers replace what set_content_type recorded; without the type in them as well, a
    // nosniff response carries no type and module scripts refuse to run.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    // Appending keeps repeated names as separate headers, where replacing would leave the last
    // one.
    for (const auto& [k, v] : headers)
        soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request and the response hold their own references by now, so both local ones are
    // dropped.
    g_object_unref(response);
    g_object_unref(stream);
}

// Takes over the caller's reference to the bytes; the memory stream keeps its own until it is
// done.
void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                  const std::vector<std::pair<std::string, std::string>>& headers, GBytes* gb) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    finish_stream(request, status, content_type, headers, stream,
                  static_cast<gint64>(g_bytes_get_size(gb)));
    g_bytes_unref(gb);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    // The string sits on the heap so that its characters stay put when ownership moves: a short
    // string stores them inside the object, and moving that object would leave the data pointer
    // stale.
    auto held = std::make_unique<std::string>(std::move(body));
    const std::string& b = *held;
    finish_bytes(request, status, content_type, headers,
                 bytes_of(b.data(), b.size(), std::move(held)));
}

// Picks the first body present: file, then shared bytes, then the plain string, which may be
// empty.
void finish_media(WebKitURISchemeRequest* request, hooks::MediaResponse r) {
    if (r.file) {
        // Read before the file pointer is moved into the stream, after which it is null.
        const auto length = static_cast<gint64>(r.file->length);
        finish_stream(request, r.status, r.content_type, r.headers,
                      slice_stream_new(std::move(r.file)), length);
    } else if (r.shared_body) {
        const auto& b = *r.shared_body;
        finish_bytes(request, r.status, r.content_type, r.headers,
                     bytes_of(b.data(), b.size(), std::move(r.shared_body)));
    } else {
        finish(request, r.status, r.content_type, r.headers, std::move(r.body));
    }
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
            // Copied because the parsed URI owns the text and is freed below. Parsing has decoded
            // percent escapes, so "/a%20b" is looked up as "/a b".
            path = g_uri_get_path(parsed);
            asset = assets::find(path);
        }
        g_uri_unref(parsed);
    }
    // Built before the lookup result is checked, so the 404 and 500 answers carry the same policy
    // as a page file.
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
    // The type follows the path stored with the asset, not the one requested.
    finish(request, 200, std::string(assets::mime_type(asset->path)), headers, std::move(*bytes));
}

// Copies what the hook needs out of the request, so the hook can work on another thread without
// touching WebKit objects.
void on_media_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    hooks::MediaRequest req;
    req.uri = webkit_uri_scheme_request_get_uri(request);
    req.path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    // The query stays percent-encoded: in "name=a%26b" a decoded "&" would look like a separator.
    // If parsing fails, the query keeps its initial value.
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

    // Keeps the request alive after this handler returns; the posted answer releases it.
    g_object_ref(request);
    // Shared by all copies of the responder. The first call wins; a second would finish the
    // request twice and drop a reference it does not own.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    hooks::MediaResponder respond = [&s, request, answered](hooks::MediaResponse r) {
        if (answered->exchange(true)) return;
        // The request is finished on the main thread, whichever thread answers.
        s.main_queue.post([request, r = std::move(r)]() mutable {
            // Readable (canvas, fetch) by the app's own page only.
            r.headers.emplace_back("Access-Control-Allow-Origin", std::string(startup::kAppOrigin));
            finish_media(request, std::move(r));
            g_object_unref(request);
        });
    };
    const auto& media = hooks::shell_hooks().media;
    if (!media) {
        // Goes through the same responder, so the reference taken above is released here too.
        hooks::MediaResponse missing;
        missing.body = "Not Found";
        respond(std::move(missing));
        return;
    }
    media(std::move(req), std::move(respond));
}

}  // namespace

// Must run before the web view loads its first address, which uses the app scheme.
void register_schemes(Shell& s) {
    const std::string app(startup::kAppScheme), media(startup::kMediaScheme);
    webkit_web_context_register_uri_scheme(s.context, app.c_str(), on_app_request, &s, nullptr);
    webkit_web_context_register_uri_scheme(s.context, media.c_str(), on_media_request, &s, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.context);
    for (const auto& scheme : {app, media}) {
        // Secure keeps media from counting as mixed content in the page; CORS lets the page fetch
        // across the two schemes, subject to the answer's headers.
        webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    }
}

}  // namespace quarlo::shell
