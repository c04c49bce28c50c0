#include <string_view>

#include "dispatch/dispatch.hpp"
#include "exif_core/quick.hpp"
#include "places/settings.hpp"
#include "shell/shell.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string dump_js(const ordered_json& v) {
    // Invalid UTF-8 inside a value (a file name) is replaced rather than failing the answer.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Holds the reply channel of one call until it is answered on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // The page's bridge unwraps "1" + JSON into a value and "0" + text into a rejection: a plain
    // string keeps a 5 MB result one copy across the process boundary.
    static std::string encode(const commands::CommandResult& result) {
        return encode_reply(result);
    }
    void answer(const commands::CommandResult& result) { answer_text(encode(result)); }
    // Main thread only; the text is encoded wherever the result was made.
    void answer_text(const std::string& text) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

}  // namespace

std::string encode_reply(const commands::CommandResult& result) {
    if (!result) return "0" + result.error();
    std::string text = dump_js(result.value());
    text.insert(text.begin(), '1');
    return text;
}

namespace {

bool from_app_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return false;
    std::string_view u(uri);
    std::string origin = std::string(startup::kAppOrigin) + "/";
    return u.substr(0, origin.size()) == origin;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

    json message;
    if (jsc_value_is_object(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) {
            // Records such as write options and batch operations must not name a key twice;
            // the text is the one place where that can still be seen.
            auto parsed = exif_core::parse_json_strict(text);
            g_free(text);
            if (parsed) message = std::move(parsed).value();
        }
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        pending->answer(exif_core::fail(std::string("malformed bridge message")));
        return TRUE;
    }
    // Only the top frame of the app's own page holds the token; a message from anywhere else is
    // refused before its name is even looked at.
    auto token = message.find("token");
    if (!from_app_origin(s.view) || token == message.end() || !token->is_string() ||
        token->get<std::string>() != s.bridge_token) {
        pending->answer(exif_core::fail(std::string("FORBIDDEN")));
        return TRUE;
    }
    std::string name = message["cmd"].get<std::string>();
    json args = message.contains("args") ? message["args"] : json::object();

    if (name.rfind("shell:", 0) == 0) {
        ShellReply shell_reply{[pending](commands::CommandResult r) { pending->answer(r); },
                               [pending](const std::string& text) { pending->answer_text(text); }};
        if (!shell_command(s, name, args, std::move(shell_reply)))
            pending->answer(exif_core::fail(commands::unknown_command_error(name)));
        return TRUE;
    }

    commands::Invocation inv{name, std::move(args), nullptr};
    // The reply and its script context are released on the main thread: the worker hands its
    // reference over with the answer instead of dropping it after.
    inv.answer = [&s, pending](commands::CommandResult r) mutable {
        if (g_main_context_is_owner(g_main_context_default())) {
            pending->answer(r);
            return;
        }
        // Encoded on the worker: a large result never stalls the main thread.
        auto text = std::make_shared<std::string>(PendingReply::encode(r));
        s.main_queue.post([p = std::move(pending), text] { p->answer_text(*text); });
    };
    if (!commands::dispatch_command(inv, *s.ctx))
        pending->answer(exif_core::fail(commands::unknown_command_error(name)));
    return TRUE;
}

class ShellEvents final : public commands::Events {
  public:
    explicit ShellEvents(Shell& s) : s_(s) {}
    void emit(std::string_view event, ordered_json payload) override {
        std::string script = "window.__QUARLO__&&window.__QUARLO__.__emit(" +
                             dump_js(ordered_json(std::string(event))) + "," + dump_js(payload) +
                             ")";
        Shell& s = s_;
        s_.main_queue.post([&s, script = std::move(script)] {
            if (!s.view) return;
            webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
    }

  private:
    Shell& s_;
};

}  // namespace

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
}

gboolean MainQueue::drain(gpointer self) {
    auto* q = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q->mutex_);
        batch.swap(q->queue_);
        q->scheduled_ = false;
    }
    for (auto& fn : batch)
        fn();
    return G_SOURCE_REMOVE;
}

std::unique_ptr<commands::Events> make_events(Shell& s) {
    return std::make_unique<ShellEvents>(s);
}

std::string init_script(const Shell& s) {
    std::string script = "window.__OS__ = \"linux\";\n";
    if (s.automation) {
        // Test seam (automation only): errors that happen before a WebDriver client attaches.
        script += R"JS(
window.__errors = [];
window.addEventListener("error", (e) => window.__errors.push(String(e.message || e.error)));
window.addEventListener("unhandledrejection", (e) => window.__errors.push("unhandled: " + String(e.reason)));
)JS";
    }
    // The build's addresses for the page's help, support and about entries, and its map scripts.
    const ordered_json build = {{"guideBase", QUARLO_GUIDE_BASE},
                                {"howToVideo", QUARLO_HOWTO_VIDEO},
                                {"supportEmail", QUARLO_SUPPORT_EMAIL},
                                {"exiftoolSite", QUARLO_EXIFTOOL_SITE},
                                {"exiftoolDocs", QUARLO_EXIFTOOL_DOCS},
                                {"mapsScript", places::page_maps().script},
                                {"mapkitScript", places::page_maps().mapkit_script}};
    script += "Object.defineProperty(window, \"__QUARLO_BUILD__\", { value: Object.freeze(" +
              dump_js(build) + "), writable: false, configurable: false });\n";
    script += "(function () {\nconst token = " + dump_js(ordered_json(s.bridge_token)) + ";\n";
    script +=
        "const mediaBase = " + dump_js(ordered_json(std::string(startup::kMediaBase))) + ";\n";
    script += R"JS(
const handler = window.webkit.messageHandlers.quarlo;
const listeners = new Map();
function invoke(cmd, args) {
  return handler.postMessage({ token, cmd, args: args === undefined ? {} : args }).then((text) => {
    if (typeof text !== "string") throw "malformed bridge answer";
    if (text[0] === "1") return JSON.parse(text.slice(1));
    throw text.slice(1);
  });
}
function listen(event, fn) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = { fn };
  set.add(entry);
  return () => set.delete(entry);
}
function emit(event, payload) {
  const set = listeners.get(event);
  if (!set) return;
  for (const entry of [...set]) {
    try { entry.fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
  }
}
Object.defineProperty(window, "__QUARLO__", {
  value: Object.freeze({ invoke, listen, mediaBase, __emit: emit }),
  writable: false, configurable: false,
});
})();
)JS";
    return script;
}

void install_bridge(Shell& s) {
    webkit_user_content_manager_register_script_message_handler_with_reply(s.content, "quarlo",
                                                                           nullptr);
    g_signal_connect(s.content, "script-message-with-reply-received::quarlo",
                     G_CALLBACK(on_message), &s);
    std::string source = init_script(s);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(s.content, script);
    webkit_user_script_unref(script);
}

}  // namespace quarlo::shell
