#pragma once
// The GTK/WebKit shell: one application, one window "main" with its web view, the command bridge,
// the page's and the media scheme, and the shell's own facilities. Everything here runs on the
// GTK main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/runtime.hpp"
#include "state/app_state.hpp"

namespace quarlo::shell {

// Work handed to the main thread from any thread, run strictly in the order posted. Command
// answers and events share it, so an answer never overtakes the events emitted before it.
class MainQueue {
  public:
    void post(std::function<void()> fn);

  private:
    static gboolean drain(gpointer self);
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

struct Shell {
    bool automation = false;
    std::string csp;
    // A random value only the top frame's bridge knows; messages without it are refused.
    std::string bridge_token;
    std::string data_dir, cache_dir;

    GtkApplication* app = nullptr;
    bool launched = false;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;

    std::unique_ptr<AppState> state;
    std::unique_ptr<commands::Runtime> runtime;
    std::unique_ptr<commands::Events> events;
    std::unique_ptr<commands::Context> ctx;
    MainQueue main_queue;

    // Automation only: GTK's file chooser cannot be driven through WebDriver, so end-to-end
    // tests queue the answers of the next open and save dialogs and read back what each of
    // those dialogs was asked (its kind and arguments). Main thread only.
    std::deque<nlohmann::json> dialog_answers;
    std::vector<nlohmann::json> dialog_requests;
};

Shell& shell();

int run(int argc, char** argv);

// bridge.cpp
void install_bridge(Shell& s);
std::string init_script(const Shell& s);
std::unique_ptr<commands::Events> make_events(Shell& s);

// schemes.cpp
void register_schemes(Shell& s);

// The bridge's answer text for a result: "1" + JSON, or "0" + the error.
std::string encode_reply(const commands::CommandResult& result);

// How a "shell:" command answers, possibly later (dialogs), on the main thread: with a result, or
// with text that `encode_reply` made wherever the result was built.
using Answer = std::function<void(commands::CommandResult)>;
struct ShellReply {
    Answer answer;
    std::function<void(const std::string& text)> answer_text;
};

// facilities.cpp: the "shell:" commands the page uses besides the dispatcher's, one table,
// decoded like the dispatcher's; returns false for a name it does not know.
bool shell_command(Shell& s, const std::string& name, const nlohmann::json& args, ShellReply reply);
// Opens http, https, mailto and tel addresses with the default application; refuses the rest.
bool open_external(Shell& s, const std::string& url, std::string* error);

// drops.cpp: file drops from other applications reach the page as paths; the web view's
// languages follow the system's.
void install_file_drops(Shell& s);
void set_preferred_languages(Shell& s);

// hooks_install.cpp: where each subsystem installs its shell hooks.
void install_hooks();

}  // namespace quarlo::shell
