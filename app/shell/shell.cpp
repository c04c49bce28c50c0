#include "shell/shell.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "assets/assets.hpp"
#include "core/file_args.hpp"
#include "media/render.hpp"
#include "places/settings.hpp"
#include "state/hooks.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace fs = std::filesystem;

Shell& shell() {
    static Shell s;
    return s;
}

namespace {

// What the shell builds before the application: the page's policy and the check that the page
// files are there at all.
struct GeneratedContext {
    std::string csp;
    std::string error;
};

void* build_context(void* out) {
    auto* ctx = static_cast<GeneratedContext*>(out);
    try {
        const auto& page = places::page_maps();
        const startup::MapHosts maps{
            startup::host_list(page.script_hosts), startup::host_list(page.service_hosts),
            startup::host_list(page.font_hosts),   startup::host_list(page.style_hosts),
            startup::host_list(page.frame_hosts),  true};
        ctx->csp = startup::csp_header(startup::csp_table(maps));
        if (!assets::find("index.html")) ctx->error = "the page files hold no index.html";
    } catch (const std::exception& e) {
        ctx->error = e.what();
    }
    return nullptr;
}

// Built on its own thread with a large stack; a failure there ends the process with 101.
GeneratedContext generated_context() {
    GeneratedContext ctx;
    pthread_attr_t attr;
    pthread_t thread;
    bool ok = pthread_attr_init(&attr) == 0 &&
              pthread_attr_setstacksize(&attr, startup::kContextThreadStack) == 0 &&
              pthread_create(&thread, &attr, build_context, &ctx) == 0;
    pthread_attr_destroy(&attr);
    if (ok) ok = pthread_join(thread, nullptr) == 0;
    if (!ok) ctx.error = "cannot start the context thread";
    if (!ctx.error.empty()) {
        std::cerr << "quarlo: failed to build the application context: " << ctx.error << "\n";
        std::fflush(nullptr);
        _exit(startup::kContextFailureStatus);
    }
    return ctx;
}

std::string random_token() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i)
        t += hex[rd() % 16];
    return t;
}

fs::path exe_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p.parent_path();
}

// Navigation never leaves the app's own origin. Links to the web, mail and phone numbers open in
// the default application; everything else is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    std::string origin = std::string(startup::kAppOrigin) + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(origin, 0) == 0) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (uri == "about:blank" && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (webkit_navigation_action_is_user_gesture(action)) open_external(s, uri, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// alert and confirm as native message boxes. An automated window keeps WebKit's own dialogs,
// which the WebDriver's alert commands drive.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (s.automation ||
        (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM))
        return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* box = gtk_message_dialog_new(s.window, GTK_DIALOG_MODAL,
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), std::string(startup::kProductName).c_str());
    webkit_script_dialog_ref(dialog);
    g_signal_connect(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
            auto* sd = static_cast<WebKitScriptDialog*>(p);
            if (webkit_script_dialog_get_dialog_type(sd) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(sd, response == GTK_RESPONSE_OK);
            webkit_script_dialog_close(sd);
            webkit_script_dialog_unref(sd);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        dialog);
    gtk_widget_show(box);
    return TRUE;
}

GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    return GTK_WIDGET(s.view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(startup::kProductName).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void build_web_context(Shell& s) {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", s.data_dir.c_str(),
                                        "base-cache-directory", s.cache_dir.c_str(), nullptr);
    s.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    set_preferred_languages(s);
    if (s.automation) {
        // Must be allowed before the web view exists.
        webkit_web_context_set_automation_allowed(s.context, TRUE);
        g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), &s);
    }
    register_schemes(s);
}

void build_window(Shell& s) {
    s.content = webkit_user_content_manager_new();
    install_bridge(s);
    s.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", s.content,
        "is-controlled-by-automation", s.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(s.view);
    webkit_settings_set_enable_developer_extras(settings, s.automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
    g_signal_connect(s.view, "script-dialog", G_CALLBACK(on_script_dialog), &s);
    // A page that closes itself (window.close, the WebDriver's close) closes the window.
    g_signal_connect(s.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto& sh = *static_cast<Shell*>(data);
                         if (sh.window) gtk_window_close(sh.window);
                     }),
                     &s);

    GtkWidget* window = gtk_application_window_new(s.app);
    s.window = GTK_WINDOW(window);
    gtk_widget_set_name(window, std::string(startup::kWindowLabel).c_str());
    gtk_window_set_title(s.window, std::string(startup::kWindowTitle).c_str());
    gtk_window_set_default_size(s.window, startup::kWindowWidth, startup::kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = startup::kWindowMinWidth;
    hints.min_height = startup::kWindowMinHeight;
    gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The page draws its own title bar and window buttons; an empty title-bar widget keeps the
    // window's resize edges while hiding the system's bar.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(bar, -1, 0);
    gtk_window_set_titlebar(s.window, bar);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s.view));
    install_file_drops(s);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& sh = *static_cast<Shell*>(data);
                         sh.window = nullptr;
                         sh.view = nullptr;
                     }),
                     &s);
    webkit_web_view_load_uri(s.view, std::string(startup::kStartDocument).c_str());
    gtk_widget_show_all(window);
}

// The setup hook: runs once on the main thread before any window exists.
void setup_app(GApplication*, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    auto engine_dir = startup::included_engine_dir({}, exe_dir(), QUARLO_PROJECT_DIR);
    s.state = std::make_unique<AppState>(engine_dir);
    s.runtime = std::make_unique<commands::Runtime>(commands::Runtime::default_workers(), 8);
    s.events = make_events(s);
    s.ctx = std::make_unique<commands::Context>(
        commands::Context{*s.state, nullptr, *s.events, *s.runtime});
    hooks::set_app_events(s.events.get());
    if (auto& setup = hooks::shell_hooks().setup) setup(*s.ctx);

    build_web_context(s);
    build_window(s);

    AppState* state = s.state.get();
    std::thread([state] {
        std::this_thread::sleep_for(std::chrono::milliseconds(startup::kWarmUpDelayMs));
        state->warm_up();
    }).detach();
}

void on_activate(GApplication*, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    s.launched = true;
    if (s.window) gtk_window_present(s.window);
}

// The first "open" of the primary instance carries this launch's own paths, which the shell has
// already kept unchanged; later ones come from other launches and the file manager.
void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    bool first = !s.launched;
    s.launched = true;
    if (s.window) gtk_window_present(s.window);
    if (first) return;
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i) {
        if (gchar* p = g_file_get_path(files[i])) {
            paths.emplace_back(p);
            g_free(p);
        }
    }
    if (auto& open = hooks::shell_hooks().open; open && !paths.empty()) open(std::move(paths));
}

// Every launch's command line reaches the primary instance: its own first (which shows the window;
// its arguments were kept by `run`), then those of later launches, which forward their arguments
// and folder here and exit.
int on_command_line(GApplication* app, GApplicationCommandLine* cmd, gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(cmd)) {
        g_application_activate(app);
        return 0;
    }
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args;
    for (gint i = 1; i < argc; ++i) {
        if (argv[i] == startup::kAutomationFlag) continue;
        args.emplace_back(argv[i]);
    }
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmd);
    if (s.window) gtk_window_present(s.window);
    if (auto& handler = hooks::shell_hooks().command_line) handler(std::move(args), cwd ? cwd : "");
    return 0;
}

gboolean on_quit_signal(gpointer data) {
    auto& s = *static_cast<Shell*>(data);
    g_application_quit(G_APPLICATION(s.app));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
    Shell& s = shell();
    std::vector<char*> args;
    std::vector<std::string> paths;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && argv[i] == startup::kAutomationFlag) {
            s.automation = true;
            continue;
        }
        args.push_back(argv[i]);
        if (i > 0) paths.emplace_back(argv[i]);
    }
    hooks::set_launch_paths(std::move(paths));
    install_hooks();

    GeneratedContext ctx = generated_context();
    s.csp = std::move(ctx.csp);
    s.bridge_token = random_token();
    std::string id(startup::kAppId);
    s.data_dir = (fs::path(g_get_user_data_dir()) / id).string();
    s.cache_dir = (fs::path(g_get_user_cache_dir()) / id).string();
    hooks::set_app_dirs({s.data_dir, s.cache_dir, fs::path(g_get_user_config_dir()) / id});

    // An automated instance never forwards to, or receives from, another running instance, unless
    // a test asks for it to check the hand-over between launches (on its own session bus).
    const char* unique = g_getenv("QUARLO_TEST_SINGLE_INSTANCE");
    bool non_unique = s.automation && !(unique && std::string_view(unique) == "1");
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (non_unique ? G_APPLICATION_NON_UNIQUE : 0));
    s.app = gtk_application_new(id.c_str(), flags);
    if (!s.app) {
        std::cerr << startup::kBuildFailure << "\n";
        return 1;
    }
    g_signal_connect(s.app, "startup", G_CALLBACK(setup_app), &s);
    g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), &s);
    g_signal_connect(s.app, "open", G_CALLBACK(on_open), &s);
    g_signal_connect(s.app, "command-line", G_CALLBACK(on_command_line), &s);
    g_unix_signal_add(SIGTERM, on_quit_signal, &s);
    g_unix_signal_add(SIGINT, on_quit_signal, &s);

    args.push_back(nullptr);
    int status =
        g_application_run(G_APPLICATION(s.app), static_cast<int>(args.size() - 1), args.data());

    // The final exit: stop ExifTool, never waiting forever for a hung request.
    if (s.state) s.state->shutdown(std::chrono::milliseconds(startup::kExitGraceMs));
    // _exit runs no exit handlers and no destructors of statics: the private folders go here.
    commands::remove_private_dir();
    thumbs::remove_private_work_root();
    std::fflush(nullptr);
    // Worker threads may still block on the network or a dialog; they are not joined.
    _exit(status);
}

}  // namespace quarlo::shell
