#include "geoclue.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace map_bridge {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// GNOME's location agent grants access only to an app it can match to an installed desktop file.
constexpr const char* kDesktopId = QUARLO_APP_ID;
constexpr guint32 kAccuracyStreet = 6;  // about 100 m, enough to place photos

Reply error_reply(const std::string& code) {
    return Reply{{"error", code}};
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(g_ascii_tolower(c));
    return s;
}

std::string code_of(const GError* error) {
    if (!error) return "UNAVAILABLE";
    std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(error), g_free);
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string message = copy->message ? copy->message : "";
    g_error_free(copy);
    return code_for(name ? name.get() : "", message);
}

// Holds the latest system-bus connection for the rest of the run (bridge thread only): the
// clean-up calls after an answer expect no reply, and a connection whose last reference goes away
// is closed before its queued messages are sent.
void keep(GDBusConnection* bus) {
    static GDBusConnection* kept = nullptr;
    if (bus == kept) return;
    // GLib's shared bus connections end the whole process when the bus goes away (a restart of
    // the system bus, say); losing the position service must not take the application with it.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (kept) g_object_unref(kept);
    kept = G_DBUS_CONNECTION(g_object_ref(bus));
}

using Ready = std::function<void(GObject*, GAsyncResult*)>;

void on_ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ready> fn(static_cast<Ready*>(data));
    (*fn)(source, result);
}

// One running position request. It stays in the live list (bridge thread only) until it has
// answered once, which keeps its bus, its GeoClue client and its callbacks alive; on its deadline
// it gives up and stops the client, so no location session outlives the caller's wait for long.
struct Locator : std::enable_shared_from_this<Locator> {
    Finish finish;
    GDBusConnection* bus = nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::string client;  // object path of our GeoClue client once created
    bool started = false;
    guint signal = 0;
    guint deadline = 0;

    ~Locator() {
        g_object_unref(cancel);
        if (bus) g_object_unref(bus);
    }

    void done(Reply reply);
    void call(const char* path, const char* iface, const char* method, GVariant* params,
              const char* reply_type, std::function<void(GVariant*, GError*)> then);
    void on_bus();
    void on_level(guint32 level);
    void on_client(std::string path);
    void on_started();
    void on_fix(const std::string& location_path);
};

std::vector<std::shared_ptr<Locator>>& live() {
    static auto* list = new std::vector<std::shared_ptr<Locator>>();
    return *list;
}

void Locator::call(const char* path, const char* iface, const char* method, GVariant* params,
                   const char* reply_type, std::function<void(GVariant*, GError*)> then) {
    auto self = shared_from_this();
    g_dbus_connection_call(
        bus, kService, path, iface, method, params,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        cancel, on_ready,
        new Ready([self, then = std::move(then)](GObject* src, GAsyncResult* res) {
            GError* error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
            if (self->finish) then(value, error);
            if (value) g_variant_unref(value);
            if (error) g_error_free(error);
        }));
}

void Locator::done(Reply reply) {
    if (!finish) return;
    Finish f = std::move(finish);
    finish = nullptr;
    f(std::move(reply));
    if (deadline) cancel_timer(deadline);
    deadline = 0;
    if (signal) g_dbus_connection_signal_unsubscribe(bus, signal);
    signal = 0;
    g_cancellable_cancel(cancel);
    if (bus && !client.empty()) {
        // Fire and forget: stop the session and drop the client whatever happened before.
        if (started)
            g_dbus_connection_call(bus, kService, client.c_str(), kClient, "Stop", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_call(bus, kService, kManagerPath, kManager, "DeleteClient",
                               g_variant_new("(o)", client.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    auto& list = live();
    const auto self = shared_from_this();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

void Locator::on_bus() {
    call(kManagerPath, kProperties, "Get",
         g_variant_new("(ss)", kManager, "AvailableAccuracyLevel"), "(v)",
         [this](GVariant* value, GError* error) {
             if (error) return done(error_reply(code_of(error)));
             GVariant* inner = nullptr;
             g_variant_get(value, "(v)", &inner);
             const bool is_u = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
             const guint32 level = is_u ? g_variant_get_uint32(inner) : 0;
             g_variant_unref(inner);
             if (!is_u) return done(error_reply("UNAVAILABLE"));
             on_level(level);
         });
}

void Locator::on_level(guint32 level) {
    if (level == 0) return done(error_reply("OFF"));
    call(kManagerPath, kManager, "CreateClient", nullptr, "(o)",
         [this](GVariant* value, GError* error) {
             if (error) return done(error_reply(code_of(error)));
             const gchar* path = nullptr;
             g_variant_get(value, "(&o)", &path);
             on_client(path);
         });
}

void Locator::on_client(std::string path) {
    client = std::move(path);
    auto self = shared_from_this();
    // Only signals from the current owner of the GeoClue name reach us: GDBus matches the sender.
    signal = g_dbus_connection_signal_subscribe(
        bus, kService, kClient, "LocationUpdated", client.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, gpointer data) {
            auto* me = static_cast<std::shared_ptr<Locator>*>(data)->get();
            if (!me->finish || !g_variant_is_of_type(params, G_VARIANT_TYPE("(oo)"))) return;
            const gchar* old_path = nullptr;
            const gchar* new_path = nullptr;
            g_variant_get(params, "(&o&o)", &old_path, &new_path);
            me->on_fix(new_path);
        },
        new std::shared_ptr<Locator>(self),
        [](gpointer data) { delete static_cast<std::shared_ptr<Locator>*>(data); });
    call(client.c_str(), kProperties, "Set",
         g_variant_new("(ssv)", kClient, "DesktopId", g_variant_new_string(kDesktopId)), nullptr,
         [this](GVariant*, GError* error) {
             if (error) return done(error_reply(code_of(error)));
             call(client.c_str(), kProperties, "Set",
                  g_variant_new("(ssv)", kClient, "RequestedAccuracyLevel",
                                g_variant_new_uint32(kAccuracyStreet)),
                  nullptr, [this](GVariant*, GError* error2) {
                      if (error2) return done(error_reply(code_of(error2)));
                      on_started();
                  });
         });
}

void Locator::on_started() {
    call(client.c_str(), kClient, "Start", nullptr, nullptr, [this](GVariant*, GError* error) {
        if (error) return done(error_reply(code_of(error)));
        started = true;  // now the fix arrives as LocationUpdated
    });
}

void Locator::on_fix(const std::string& location_path) {
    call(location_path.c_str(), kProperties, "GetAll", g_variant_new("(s)", kLocation), "(a{sv})",
         [this](GVariant* value, GError* error) {
             if (error) return done(error_reply("UNAVAILABLE"));
             GVariant* dict = g_variant_get_child_value(value, 0);
             double lat = NAN, lon = NAN, accuracy = NAN;
             g_variant_lookup(dict, "Latitude", "d", &lat);
             g_variant_lookup(dict, "Longitude", "d", &lon);
             g_variant_lookup(dict, "Accuracy", "d", &accuracy);
             g_variant_unref(dict);
             // A position the page cannot place is no position.
             if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90 ||
                 std::fabs(lon) > 180)
                 return done(error_reply("UNAVAILABLE"));
             Reply fix{{"lat", lat}, {"lon", lon}};
             if (std::isfinite(accuracy) && accuracy >= 0) fix["accuracy"] = accuracy;
             done(std::move(fix));
         });
}

// One Get of the manager's accuracy level for the status.
struct StatusQuery {
    Finish finish;
};

}  // namespace

std::string code_for(const std::string& name, const std::string& message) {
    if (name == "org.freedesktop.DBus.Error.AccessDenied") {
        const std::string m = lower(message);
        // The agent turned geolocation off for this user: the system-wide switch.
        if (m.find("disabled") != std::string::npos) return "OFF";
        // The configuration (an app list, or no agent that could ask the user) refuses us.
        if (m.find("configuration") != std::string::npos || m.find("no agent") != std::string::npos)
            return "RESTRICTED";
        return "DENIED";
    }
    return "UNAVAILABLE";
}

void locate(bool /*prompt*/, double timeout, Finish finish) {
    auto locator = std::make_shared<Locator>();
    locator->finish = std::move(finish);
    live().push_back(locator);
    std::weak_ptr<Locator> weak = locator;
    locator->deadline = after(timeout, [weak] {
        if (auto me = weak.lock()) {
            me->deadline = 0;
            me->done(error_reply("TIMEOUT"));
        }
    });
    g_bus_get(G_BUS_TYPE_SYSTEM, locator->cancel, on_ready,
              new Ready([locator](GObject*, GAsyncResult* res) {
                  GError* error = nullptr;
                  GDBusConnection* bus = g_bus_get_finish(res, &error);
                  if (error) g_error_free(error);
                  if (!locator->finish) {
                      if (bus) g_object_unref(bus);
                      return;
                  }
                  if (!bus) return locator->done(error_reply("UNAVAILABLE"));
                  keep(bus);
                  locator->bus = bus;
                  locator->on_bus();
              }));
}

void location_status(Finish finish) {
    auto query = std::make_shared<StatusQuery>(StatusQuery{std::move(finish)});
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_ready, new Ready([query](GObject*, GAsyncResult* res) {
                  GDBusConnection* bus = g_bus_get_finish(res, nullptr);
                  if (!bus) return query->finish(Reply{{"status", "unknown"}});
                  keep(bus);
                  g_dbus_connection_call(
                      bus, kService, kManagerPath, kProperties, "Get",
                      g_variant_new("(ss)", kManager, "AvailableAccuracyLevel"),
                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_ready,
                      new Ready([query](GObject* src, GAsyncResult* res2) {
                          GVariant* value =
                              g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res2, nullptr);
                          if (!value) return query->finish(Reply{{"status", "unknown"}});
                          GVariant* inner = nullptr;
                          g_variant_get(value, "(v)", &inner);
                          const bool is_u = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
                          const guint32 level = is_u ? g_variant_get_uint32(inner) : 0;
                          g_variant_unref(inner);
                          g_variant_unref(value);
                          // GeoClue has no per-application grant to read without asking for a
                          // position: a service that offers any accuracy counts as authorised,
                          // and a refusal shows when a fix is asked for.
                          query->finish(Reply{{"status", !is_u        ? "unknown"
                                                         : level == 0 ? "off"
                                                                      : "authorized"}});
                      }));
                  g_object_unref(bus);
              }));
}

}  // namespace map_bridge
