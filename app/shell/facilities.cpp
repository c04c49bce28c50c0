/*
 * Answers the page's "shell:" commands with GTK, GIO and D-Bus. on_message hands a name and its
 * arguments to shell_command, which finds the entry in kShellCommands and runs its handler with a
 * reply to answer. Some handlers answer before they return; dialogs and reveal can answer later,
 * from a callback that owns a heap record holding the reply. The two probes work on the runtime
 * and post their answer to the main queue, because replies belong to the main thread. An ArgError
 * thrown by a handler becomes a failed answer in shell_command.
 */
#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string_view>

#include "core/args.hpp"
#include "media/intents.hpp"
#include "shell/shell.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace {

using commands::Args;
using nlohmann::json;
using nlohmann::ordered_json;

// Lives from file_dialog until the response signal. It holds the one reference to the native
// dialog, which on_dialog_response drops before deleting the record.
struct DialogCall {
    GtkFileChooserNative* dialog;
    bool multiple;
    Answer answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    // Cancelling or closing the dialog leaves this null, so the page gets a successful null and
    // not an error.
    commands::CommandResult result = ordered_json(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<std::string> chosen;
        for (GSList* f = files; f; f = f->next)
            chosen.emplace_back(static_cast<char*>(f->data));
        // The caller owns both the list and its strings; chosen already holds copies.
        g_slist_free_full(files, g_free);
        result = services::dialog_answer(chosen, call->multiple);
    }
    // Answer first: the reply is part of the record that is deleted below.
    call->answer(std::move(result));
    g_object_unref(call->dialog);
    delete call;
}

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

// open / save dialogs: title, multiple, directory, defaultPath, filters [{name, extensions}].
void file_dialog(Shell& s, const Args& a, const json& args, bool save, Answer answer) {
    std::string title = a.opt_string("title").value_or("");
    bool directory = a.opt_boolean("directory").value_or(false);
    // A save dialog yields one name, so "multiple" is ignored there.
    bool multiple = !save && a.opt_boolean("multiple").value_or(false);
    std::string def = a.opt_string("defaultPath").value_or("");
    std::vector<Filter> filters;
    // Filters are checked before a dialog exists, so a throw here leaves nothing to release and
    // reaches the catch in shell_command with the reply still unanswered.
    if (const json* f = a.optional("filters")) {
        if (!f->is_array()) throw a.error("filters", "expected an array");
        for (const auto& entry : *f) {
            if (!entry.is_object()) throw a.error("filters", "expected objects");
            Args fa(a.command(), entry);
            filters.push_back({fa.opt_string("name").value_or(""),
                               fa.opt_strings("extensions").value_or(std::vector<std::string>{})});
        }
    }
    // Under automation a queued answer replaces the dialog: the request is logged with its kind,
    // and the oldest answer is used up. With an empty queue the real dialog opens even then.
    if (s.automation && !s.dialog_answers.empty()) {
        json asked = args;
        asked["kind"] = save ? "save" : "open";
        s.dialog_requests.push_back(std::move(asked));
        json reply = std::move(s.dialog_answers.front());
        s.dialog_answers.pop_front();
        // The round trip through text turns the plain json value into the ordered_json that an
        // answer carries.
        answer(ordered_json::parse(reply.dump()));
        return;
    }
    // Save takes precedence over "directory", which matters for open dialogs alone.
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), s.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!def.empty()) {
        if (save) {
            // "/home/a/b.jpg" opens folder "/home/a" with "b.jpg" as the proposed name. A bare
            // "b.jpg" has the dirname ".", which is skipped because the path is not absolute, and
            // just the name is set.
            gchar* dir = g_path_get_dirname(def.c_str());
            gchar* base = g_path_get_basename(def.c_str());
            if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            // An existing folder is entered; anything else is treated as a file to preselect in
            // its folder.
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    for (const auto& entry : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const auto& e : entry.extensions) {
            // Extensions are expected without the dot: "jpg" becomes "*.jpg".
            std::string pattern = "*." + e;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // Showing the dialog does not block, so the reply has to outlive this function. From here on
    // the response handler owns the record.
    auto* call = new DialogCall{dialog, multiple, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message_dialog(Shell& s, const Args& a, Answer answer) {
    std::string kind = a.opt_string("kind").value_or("");
    // A missing "buttons" compares unequal and gives a single OK button.
    bool ask = a.opt_string("buttons") == "okCancel";
    std::string text = a.opt_string("text").value_or("");
    std::string title = a.opt_string("title").value_or("");
    // The text is passed as an argument of "%s", so a percent sign in it is shown as it is.
    GtkWidget* dialog =
        gtk_message_dialog_new(s.window, GTK_DIALOG_MODAL,
                               kind == "error"     ? GTK_MESSAGE_ERROR
                               : kind == "warning" ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO,
                               ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The reply waits on the heap until the response handler answers, deletes it and destroys the
    // dialog. OK answers true; Cancel or closing the window answers false.
    auto* held = new Answer(std::move(answer));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint r, gpointer p) {
                         auto* waiting = static_cast<Answer*>(p);
                         (*waiting)(ordered_json(r == GTK_RESPONSE_OK));
                         delete waiting;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    gtk_widget_show(dialog);
}

// Carries the reply through the D-Bus call. It is deleted once, either by on_show_items on success
// or by open_parent, which takes ownership on the fallback path.
struct RevealCall {
    std::string first;
    Answer answer;
};

// The fallback of reveal: the folder that holds the first file, in the default application.
void open_parent(RevealCall* c) {
    gchar* dir = g_path_get_dirname(c->first.c_str());
    gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
    GError* err = nullptr;
    // If no URI could be made, nothing is launched and err stays null, so the failure uses the
    // fixed text below.
    if (uri && g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
        c->answer(ordered_json(nullptr));
    } else {
        c->answer(exif_core::fail(std::string(err ? err->message : "cannot open folder")));
    }
    if (err) g_error_free(err);
    g_free(uri);
    g_free(dir);
    delete c;
}

void on_show_items(GObject* src, GAsyncResult* res, gpointer data) {
    auto* c = static_cast<RevealCall*>(data);
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
    // An error covers a missing file manager service as well as the timeout. The record passes to
    // open_parent, which answers and deletes it, so it must not be touched afterwards.
    if (!v) {
        g_error_free(err);
        open_parent(c);
        return;
    }
    g_variant_unref(v);
    c->answer(ordered_json(nullptr));
    delete c;
}

// Shows files in the file manager; without one on the session bus, opens the parent folder.
void reveal(std::vector<std::string> paths, Answer answer) {
    // Checked first because front() below needs at least one path.
    if (paths.empty()) {
        answer(exif_core::fail(std::string("no path")));
        return;
    }
    auto* call = new RevealCall{paths.front(), std::move(answer)};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_parent(call);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        // A path that has no file URI, such as a relative one, is left out; the others are still
        // shown.
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    // g_variant_new consumes the builder, so it needs no clearing. The call waits at most 5000 ms,
    // after which on_show_items gets an error and falls back to the folder.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_show_items, call);
    // The pending call keeps its own reference to the connection.
    g_object_unref(bus);
}

// Dragging files out of the window: the drag carries file URIs; the receiver copies.
struct DragState {
    // Must stay in place after start_drag returns: the drop target asks for the data later,
    // through on_drag_data_get.
    std::vector<std::string> uris;
    // Zero until the first drag connects the signal.
    gulong handler = 0;
};
DragState g_drag;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // The list borrows the strings of g_drag and ends with a null pointer, as GTK expects; GTK
    // copies them into the selection.
    std::vector<gchar*> list;
    for (auto& u : g_drag.uris)
        list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void start_drag(Shell& s, const Args& a, Answer answer) {
    auto paths = a.opt_strings("paths").value_or(std::vector<std::string>{});
    // Drops the files of the previous drag, which would otherwise be offered again.
    g_drag.uris.clear();
    for (const auto& item : paths) {
        gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
        if (uri) g_drag.uris.emplace_back(uri);
        g_free(uri);
    }
    // Without a usable path no drag starts, and the page still gets a successful null.
    if (g_drag.uris.empty()) {
        answer(ordered_json(nullptr));
        return;
    }
    GtkWidget* widget = GTK_WIDGET(s.view);
    // One connection serves later drags too, because the handler reads g_drag at the time it is
    // asked.
    if (!g_drag.handler)
        g_drag.handler =
            g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // This is a copy that has to be freed, or null when no event is being handled.
    GdkEvent* event = gtk_get_current_event();
    gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
    if (event) gdk_event_free(event);
    gtk_target_list_unref(targets);
    // Tells the page that the drag was started, not that the files were dropped.
    answer(ordered_json(nullptr));
}

void window_action(Shell& s, const Args& a, Answer answer) {
    std::string action = a.string("action");
    auto theme = a.opt_string("theme");
    if (action == "minimize") {
        gtk_window_iconify(s.window);
    } else if (action == "toggle_maximize") {
        if (gtk_window_is_maximized(s.window)) {
            gtk_window_unmaximize(s.window);
        } else {
            gtk_window_maximize(s.window);
        }
    } else if (action == "close") {
        // Works like the window manager's close button, so a delete-event handler can still step
        // in.
        gtk_window_close(s.window);
    } else if (action == "start_dragging") {
        // The request arrives as a script message without a button event, so the pointer is asked
        // for its position on the screen, which the move drag needs as its start.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        gint x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
    } else if (action == "set_theme") {
        // A theme other than "dark", or none, turns the preference off. The setting applies to the
        // whole application, not to this window alone.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     theme.value_or("") == "dark" ? TRUE : FALSE, nullptr);
    } else {
        // Returns here so that the shared success answer below is not sent as a second one.
        answer(exif_core::fail("unknown window action `" + action + "`"));
        return;
    }
    answer(ordered_json(nullptr));
}

}  // namespace

// Opens a URL in the desktop's default application if its scheme is on the list below. On failure
// it returns false and fills error, which may be null.
bool open_external(Shell& s, const std::string& url, std::string* error) {
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string scheme;
    if (parsed) {
        // The scheme belongs to the parsed URI and is copied before that is released. A URL that
        // does not parse leaves it empty and is refused like "file:".
        scheme = g_uri_get_scheme(parsed);
        g_uri_unref(parsed);
    }
    for (auto& c : scheme)
        c = static_cast<char>(g_ascii_tolower(c));
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
        if (error) *error = "URL not allowed";
        return false;
    }
    GError* err = nullptr;
    if (!gtk_show_uri_on_window(s.window, url.c_str(), GDK_CURRENT_TIME, &err)) {
        if (error) *error = err ? err->message : "cannot open URL";
        if (err) g_error_free(err);
        return false;
    }
    return true;
}

namespace {

// Test seam: a task on the runtime emits "progress" events and then answers the way every
// asynchronous command does, so ordering can be checked end to end.
void progress_probe(Shell& s, const Args& a, ShellReply reply) {
    // With a count of 3 the events carry done 0, 1 and 2, then the answer is 3. Zero or a negative
    // count sends no event and answers the count itself.
    int count = a.opt_i32("count").value_or(0);
    s.runtime->spawn([&s, reply = std::move(reply), count]() mutable {
        for (int i = 0; i < count; ++i)
            s.events->emit("progress", ordered_json{{"done", i}, {"total", count}, {"name", ""}});
        // ShellEvents::emit posts to this same queue, which runs its entries in order, so the
        // answer comes after the events.
        s.main_queue.post([r = std::move(reply), count] { r.answer(ordered_json(count)); });
    });
}

// Benchmark seam: a result of about `bytes` bytes of JSON, built once so that repeated calls time
// the bridge rather than building the records.
void bench_payload(Shell& s, const Args& a, ShellReply reply) {
    std::size_t bytes = a.optional("bytes") ? a.u64("bytes") : 0;
    s.runtime->spawn([&s, reply = std::move(reply), bytes]() mutable {
        // Shared by the runtime's threads. The lock is held while a payload is built, so calls
        // asking for the same size at once build it a single time.
        static std::mutex m;
        static std::map<std::size_t, std::shared_ptr<const ordered_json>> built;
        std::shared_ptr<const ordered_json> result;
        {
            std::lock_guard lock(m);
            auto& slot = built[bytes];
            if (!slot) {
                auto v = std::make_shared<ordered_json>(ordered_json::array());
                // Starts with the two brackets; each record adds its text and a comma. For 100
                // bytes the first record of 95 characters gives 98, which is still short, so a
                // second is added and the array ends at 193 characters. Zero bytes gives an empty
                // array.
                std::size_t size = 2;
                for (int i = 0; size < bytes; ++i) {
                    ordered_json rec = {{"path", "/photos/2024/IMG_" + std::to_string(i) + ".jpg"},
                                        {"size", 1234567 + i},
                                        {"kind", "image"},
                                        {"lat", 48.137154},
                                        {"lon", 11.576124}};
                    size += rec.dump().size() + 1;
                    v->push_back(std::move(rec));
                }
                slot = v;
            }
            // The payload is const once stored, so it can be encoded after the lock is released.
            result = slot;
        }
        auto text = std::make_shared<std::string>(encode_reply(*result));
        s.main_queue.post([r = std::move(reply), text] { r.answer_text(*text); });
    });
}

void reveal_command(Shell&, const Args& a, ShellReply reply) {
    std::vector<std::string> paths;
    // "paths" wins over "path" even when it is an empty list. With neither, reveal answers "no
    // path".
    if (auto list = a.opt_strings("paths")) {
        paths = std::move(*list);
    } else if (auto one = a.opt_string("path"); one && !one->empty()) {
        paths.push_back(*one);
    }
    reveal(std::move(paths), std::move(reply.answer));
}

void open_url(Shell& s, const Args& a, ShellReply reply) {
    std::string error;
    if (open_external(s, a.string("url"), &error)) {
        reply.answer(ordered_json(nullptr));
    } else {
        reply.answer(exif_core::fail(error));
    }
}

void dialog_answers(Shell& s, const Args& a, ShellReply reply) {
    const json& answers = a.required("answers");
    if (!answers.is_array()) throw a.error("answers", "expected an array");
    // Answers are added behind those still waiting; each one serves a single file dialog, in
    // order.
    for (const auto& one : answers)
        s.dialog_answers.push_back(one);
    reply.answer(ordered_json(nullptr));
}

void dialog_requests(Shell& s, const Args&, ShellReply reply) {
    ordered_json asked = ordered_json::parse(json(s.dialog_requests).dump());
    // Reading clears the log, so the next call reports just the dialogs asked for since this one.
    s.dialog_requests.clear();
    reply.answer(std::move(asked));
}

struct ShellCommand {
    std::string_view name;
    // Test and benchmark seams: unknown names unless the app runs under --automation.
    bool automation_only;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The raw
    // arguments come along with the decoded ones because file_dialog logs them as received.
    void (*run)(Shell& s, const Args& a, const json& args, ShellReply reply);
};

// The commands the shell answers itself, besides the dispatcher's.
const ShellCommand kShellCommands[] = {
    {"shell:dialog_open", false,
     [](Shell& s, const Args& a, const json& args, ShellReply r) {
         file_dialog(s, a, args, false, std::move(r.answer));
     }},
    {"shell:dialog_save", false,
     [](Shell& s, const Args& a, const json& args, ShellReply r) {
         file_dialog(s, a, args, true, std::move(r.answer));
     }},
    {"shell:dialog_message", false,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         message_dialog(s, a, std::move(r.answer));
     }},
    {"shell:open_url", false,
     [](Shell& s, const Args& a, const json&, ShellReply r) { open_url(s, a, std::move(r)); }},
    {"shell:reveal", false,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         reveal_command(s, a, std::move(r));
     }},
    {"shell:start_drag", false,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         start_drag(s, a, std::move(r.answer));
     }},
    {"shell:window", false,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         window_action(s, a, std::move(r.answer));
     }},
    {"shell:app_version", false,
     [](Shell&, const Args&, const json&, ShellReply r) {
         r.answer(ordered_json(std::string(startup::kVersion)));
     }},
    {"shell:dialog_answers", true,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         dialog_answers(s, a, std::move(r));
     }},
    {"shell:dialog_requests", true,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         dialog_requests(s, a, std::move(r));
     }},
    // Lets end-to-end tests check that quitting ends ExifTool.
    {"shell:engine_pid", true,
     [](Shell& s, const Args&, const json&, ShellReply r) {
         r.answer(ordered_json(static_cast<long long>(s.state->engine_pid())));
     }},
    {"shell:progress_probe", true,
     [](Shell& s, const Args& a, const json&, ShellReply r) {
         progress_probe(s, a, std::move(r));
     }},
    {"shell:bench_payload", true,
     [](Shell& s, const Args& a, const json&, ShellReply r) { bench_payload(s, a, std::move(r)); }},
};

}  // namespace

// True means the command was taken and its handler, or the catch below, deals with the answer,
// perhaps later. False means the reply was not used and the caller must answer; on_message then
// reports an unknown command.
bool shell_command(Shell& s, const std::string& name, const json& args, ShellReply reply) {
    for (const auto& cmd : kShellCommands) {
        if (cmd.name != name) continue;
        // Gives the same result as a name missing from the table, so the page cannot tell the two
        // apart.
        if (cmd.automation_only && !s.automation) return false;
        try {
            Args decoded(cmd.name, args);
            // The handler gets a copy of the reply and may move from it; the one kept here can
            // still answer if the handler throws. This relies on handlers reading their arguments
            // before they answer.
            cmd.run(s, decoded, args, reply);
        } catch (const commands::ArgError& e) {
            reply.answer(exif_core::fail(std::string(e.what())));
        }
        return true;
    }
    return false;
}

}  // namespace quarlo::shell
