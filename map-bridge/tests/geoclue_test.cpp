// The position and its authorisation against a fake GeoClue service on a private bus. The bus is
// started once per test process and stands in for the system bus through DBUS_SYSTEM_BUS_ADDRESS,
// which GLib reads on its first system-bus connection.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "map_bridge.h"
#include "runner.hpp"

namespace {

using Reply = nlohmann::json;

// SetUp starts a dbus-daemon, reads its address from a pipe and publishes it twice: in the
// environment for the bridge's system-bus connection, and in a static string that each FakeGeoClue
// connects to. TearDown stops the daemon after the last test.
class PrivateBus : public ::testing::Environment {
  public:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time apart; the bus
        // socket is created in this directory as well as the configuration.
        dir_ = std::filesystem::temp_directory_path() /
               ("quarlo-bridge-bus-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const auto config = dir_ / "bus.conf";
        // No service directories: nothing can be activated, so an unowned name is "absent".
        std::ofstream(config)
            << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        const std::string conf_arg = "--config-file=" + config.string();
        // The daemon stays in the foreground, so the spawned pid is the daemon itself, and it
        // prints its address to descriptor 1, the pipe read below.
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(conf_arg.c_str()),
                         const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                         nullptr};
        gint out = -1;
        GError* error = nullptr;
        // DO_NOT_REAP_CHILD leaves the child for waitpid in TearDown. If the spawn fails, pid_
        // stays 0 and TearDown sends no signal; kill with pid 0 would hit the test's own process
        // group.
        ASSERT_TRUE(
            g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                                     nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error))
            << (error ? error->message : "");
        std::string address;
        char c;
        // Blocks until the daemon has printed its address line, which also makes this the wait for
        // the bus to come up. If the daemon exits early, read returns 0 and the address stays
        // empty, which the assertion below catches.
        while (::read(out, &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out);
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        address_ = address;
    }
    void TearDown() override {
        // The daemon is reaped before its directory is removed, so it no longer uses the socket
        // there.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    static const std::string& address() { return address_; }

  private:
    GPid pid_ = 0;
    std::filesystem::path dir_;
    static inline std::string address_;
};

// Registered during static initialisation, hence before the tests run; GoogleTest takes ownership
// of the object and deletes it.
const auto* const g_bus_env = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The order of the interfaces matters: register_object picks them by index, 0 for Manager, 1 for
// Client and 2 for Location.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
    <method name="CreateClient"><arg name="client" type="o" direction="out"/></method>
    <method name="DeleteClient"><arg name="client" type="o" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
  </interface>
</node>)";

// What the fake does when asked; the test sets it before each call.
struct Behaviour {
    // The defaults describe a working service: a non-zero level, a Start that succeeds and a valid
    // position. A test changes just the fields it is about.
    guint32 level = 8;
    std::string start_error;  // D-Bus error name; empty: Start succeeds
    std::string start_message;
    bool hold_start = false;  // never answer Start
    double lat = 48.8566, lon = 2.3522, accuracy = 65.0;
};

// A GeoClue service with its own thread, main context and bus connection. D-Bus callbacks run on
// that thread, while the test thread changes the behaviour and reads the recorded calls; mutex_
// guards what both sides touch.
class FakeGeoClue {
  public:
    FakeGeoClue() {
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The thread starts in the constructor body, when every member is initialised; the mutex
        // and condition variables it uses are declared after thread_. The wait below lasts until
        // the name has been requested, so a test can call the bridge at once.
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return ready_; });
    }
    ~FakeGeoClue() {
        // The name is released first, while the connection is still open, so the next test's fake
        // can take it.
        disown();
        g_main_context_invoke(
            ctx_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        // After the join no other thread touches held_, so the unanswered Start calls can be
        // finished from here. Each return call also consumes its invocation, and it must come
        // before the connection is closed.
        for (auto* inv : held_)
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed",
                                                       "gone");
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
        g_dbus_node_info_unref(info_);
    }

    void set(Behaviour b) {
        std::lock_guard lock(mutex_);
        behaviour_ = std::move(b);
    }
    // Both calls are synchronous: when they return, the bus has dealt with the name and the next
    // bridge call meets the new state. They work from the test thread as well as from serve.
    void own() { name_call("RequestName", g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u)); }
    void disown() { name_call("ReleaseName", g_variant_new("(s)", "org.freedesktop.GeoClue2")); }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Waits until the fake has seen that call; the bridge sends its clean-up calls after answering.
    bool wait_for(const std::string& call) {
        // The whole record since the last clear is searched, so a call that arrived before the
        // wait began counts too. The 20 seconds are spent only when the call never comes.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
        });
    }

  private:
    void name_call(const char* method, GVariant* params) {
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    void serve() {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, FALSE);
        // GDBus delivers an object's method calls to the context that was the thread default when
        // the object was registered, so this must come before register_object.
        g_main_context_push_thread_default(ctx_);
        conn_ = g_dbus_connection_new_for_address_sync(
            PrivateBus::address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        register_object("/org/freedesktop/GeoClue2/Manager", 0);
        own();
        {
            // ready_ is set under the mutex, so the constructor cannot miss the wake-up between
            // testing the flag and going to sleep.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(ctx_);
    }

    void register_object(const std::string& path, int which) {
        // The vtable is static because GDBus uses it after this function has returned; this comes
        // back to the callbacks as their data argument.
        static const GDBusInterfaceVTable vtable = {on_call, on_get, on_set, {}};
        g_dbus_connection_register_object(conn_, path.c_str(), info_->interfaces[which], &vtable,
                                          this, nullptr, nullptr);
    }

    static void on_call(GDBusConnection* conn, const gchar*, const gchar* path, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                        gpointer data) {
        auto* me = static_cast<FakeGeoClue*>(data);
        const std::string m = method;
        Behaviour b;
        {
            // The behaviour is copied and the lock released before record, which takes the same
            // non-recursive mutex.
            std::lock_guard lock(me->mutex_);
            b = me->behaviour_;
        }
        // Recorded before it is answered, so a caller that has the reply can rely on the entry
        // being in the list.
        me->record(m);
        if (m == "CreateClient") {
            // Client n and location n are registered as a pair before the reply, so both paths
            // work as soon as the bridge learns the client's path.
            const int n = ++me->clients_;
            const std::string client = "/org/freedesktop/GeoClue2/Client/" + std::to_string(n);
            me->register_object(client, 1);
            me->register_object("/org/freedesktop/GeoClue2/Location/" + std::to_string(n), 2);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", client.c_str()));
        } else if (m == "Start") {
            if (b.hold_start) {
                me->held_.push_back(inv);  // answered only when the fake goes away
                return;
            }
            if (!b.start_error.empty())
                return g_dbus_method_invocation_return_dbus_error(inv, b.start_error.c_str(),
                                                                  b.start_message.c_str());
            g_dbus_method_invocation_return_value(inv, nullptr);
            std::string location = path;
            // The signal names the location paired with this client:
            // /org/freedesktop/GeoClue2/Client/2 becomes /org/freedesktop/GeoClue2/Location/2.
            location.replace(location.find("Client"), 6, "Location");
            g_dbus_connection_emit_signal(conn, nullptr, path, "org.freedesktop.GeoClue2.Client",
                                          "LocationUpdated",
                                          g_variant_new("(oo)", "/", location.c_str()), nullptr);
        } else {
            (void)params;
            // Stop and DeleteClient get an empty reply and are merely recorded; the client's
            // objects stay registered.
            g_dbus_method_invocation_return_value(inv, nullptr);
        }
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* prop, GError**, gpointer data) {
        auto* me = static_cast<FakeGeoClue*>(data);
        // The lock is held to the end because b is a reference into shared state. Property reads
        // are not recorded, so they do not show up in calls().
        std::lock_guard lock(me->mutex_);
        const std::string p = prop;
        const Behaviour& b = me->behaviour_;
        if (p == "AvailableAccuracyLevel") return g_variant_new_uint32(b.level);
        if (p == "Latitude") return g_variant_new_double(b.lat);
        if (p == "Longitude") return g_variant_new_double(b.lon);
        if (p == "Accuracy") return g_variant_new_double(b.accuracy);
        if (p == "DesktopId") return g_variant_new_string("");
        return g_variant_new_uint32(0);
    }

    static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* prop, GVariant* value, GError**, gpointer data) {
        auto* me = static_cast<FakeGeoClue*>(data);
        // Printing without type annotations gives the text the tests look for: a string keeps its
        // quotes, as in DesktopId='com.quarlo.desktop', and a uint32 is a bare number, as in
        // RequestedAccuracyLevel=6. The value itself is not stored.
        gchar* shown = g_variant_print(value, FALSE);
        me->record(std::string("Set ") + prop + "=" + shown);
        g_free(shown);
        return TRUE;
    }

    GDBusNodeInfo* info_ = nullptr;
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_cv_, changed_;
    bool ready_ = false;
    Behaviour behaviour_;
    std::vector<std::string> calls_;
    // Like clients_, used by the serving thread without the mutex; the destructor reads it only
    // after the join.
    std::vector<GDBusMethodInvocation*> held_;
    int clients_ = 0;
};

// Parsing builds an independent value, so the bridge's text can be released before returning.
Reply take(char* text) {
    Reply r = Reply::parse(text);
    mb_free(text);
    return r;
}

// Each test gets a new fake, with default behaviour, an empty record and client numbers starting
// again at 1.
class GeoClue : public ::testing::Test {
  protected:
    FakeGeoClue fake_;
};

TEST_F(GeoClue, AFixComesBackAndTheClientIsStoppedAndDeleted) {
    const Reply fix = take(mb_location(true, 30));
    // Exact comparison works because D-Bus carries doubles unchanged and the JSON text is written
    // with enough digits to read back the same value.
    EXPECT_EQ(fix, (Reply{{"lat", 48.8566}, {"lon", 2.3522}, {"accuracy", 65.0}}));
    const auto calls = fake_.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Set DesktopId='com.quarlo.desktop'"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Set RequestedAccuracyLevel=6"), calls.end());
    // These two may arrive after the answer, so they are waited for rather than looked up in the
    // snapshot above.
    EXPECT_TRUE(fake_.wait_for("Stop"));
    EXPECT_TRUE(fake_.wait_for("DeleteClient"));
}

// The location agent matches the id against installed desktop files: the one the build installs
// must carry exactly the id the bridge announces.
TEST(GeoClueDesktopId, NamesTheInstalledDesktopFile) {
    EXPECT_STREQ(QUARLO_APP_ID, "com.quarlo.desktop");
    const std::filesystem::path desktop =
        std::filesystem::path(QUARLO_DATA_DIR) / (std::string(QUARLO_APP_ID) + ".desktop");
    EXPECT_TRUE(std::filesystem::is_regular_file(desktop)) << desktop;
}

TEST_F(GeoClue, EachRefusalHasItsOwnCode) {
    // Four cases share this error name and differ only in the message, so the expected codes
    // depend on the message text.
    const std::string denied = "org.freedesktop.DBus.Error.AccessDenied";
    struct Case {
        std::string name;
        Behaviour behaviour;
        std::string code;
    };
    auto refusal = [](std::string error, std::string message) {
        Behaviour b;
        b.start_error = std::move(error);
        b.start_message = std::move(message);
        return b;
    };
    Behaviour off;
    // Start would still succeed here, so OFF has to come from the accuracy level.
    off.level = 0;
    Behaviour nan_fix;
    // JSON has no NaN and the library would write null, so the bridge must answer with an error
    // instead of a fix.
    nan_fix.lat = std::nan("");
    const std::vector<Case> cases = {
        {"user refused", refusal(denied, "Agent rejected 'com.quarlo.desktop' for user 'ann'."),
         "DENIED"},
        {"switched off", refusal(denied, "Geolocation disabled for UID 1000"), "OFF"},
        {"no accuracy at all", off, "OFF"},
        {"configuration",
         refusal(denied, "'com.quarlo.desktop' disallowed by configuration for UID 1000"),
         "RESTRICTED"},
        {"no agent", refusal(denied, "'com.quarlo.desktop' disallowed, no agent for UID 1000"),
         "RESTRICTED"},
        {"other failure", refusal("org.freedesktop.DBus.Error.Failed", "no sources"),
         "UNAVAILABLE"},
        {"position not a number", nan_fix, "UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        fake_.set(c.behaviour);
        EXPECT_EQ(take(mb_location(true, 30)), (Reply{{"error", c.code}})) << c.name;
    }
}

TEST_F(GeoClue, ServiceAbsentIsUnavailableAndStatusUnknown) {
    fake_.disown();
    // With 30 seconds allowed, UNAVAILABLE shows that the missing name is reported as a failure
    // and not waited out.
    EXPECT_EQ(take(mb_location(false, 30)), (Reply{{"error", "UNAVAILABLE"}}));
    EXPECT_EQ(take(mb_location_status()), (Reply{{"status", "unknown"}}));
    // Taking the name again is enough for the same bridge to recover; the default level then reads
    // as authorized.
    fake_.own();
    EXPECT_EQ(take(mb_location_status()), (Reply{{"status", "authorized"}}));
}

TEST_F(GeoClue, StatusIsOffWhenNoAccuracyIsAvailable) {
    Behaviour off;
    off.level = 0;
    fake_.set(off);
    EXPECT_EQ(take(mb_location_status()), (Reply{{"status", "off"}}));
}

TEST_F(GeoClue, NoAnswerGivesTimeoutAndTheClientIsDroppedAfterwards) {
    Behaviour hold;
    hold.hold_start = true;
    fake_.set(hold);
    // Start stays unanswered, so the call can only end through the 0.2 second limit.
    EXPECT_EQ(take(mb_location(true, 0.2)), (Reply{{"error", "TIMEOUT"}}));
    // The request gives up at its deadline instead of keeping a location session open.
    EXPECT_TRUE(fake_.wait_for("DeleteClient"));
}

}  // namespace
