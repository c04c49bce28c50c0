#include <gio/gio.h>

#include "media/intents.hpp"
#include "shell/shell.hpp"
#include "state/startup.hpp"

namespace quarlo::shell {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Answer = std::function<void(commands::CommandResult)>;

std::string str_opt(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_opt(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct DialogCall {
    GtkFileChooserNative* dialog;
    bool multiple;
    Answer answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    commands::CommandResult result = ordered_json(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        std::vector<std::string> chosen;
        for (GSList* f = files; f; f = f->next)
            chosen.emplace_back(static_cast<char*>(f->data));
        g_slist_free_full(files, g_free);
        result = services::dialog_answer(chosen, call->multiple);
    }
    call->answer(std::move(result));
    g_object_unref(call->dialog);
    delete call;
}

// open / save dialogs: title, multiple, directory, defaultPath, filters [{name, extensions}].
void file_dialog(Shell& s, const json& args, bool save, Answer answer) {
    if (s.automation && !s.dialog_answers.empty()) {
        json asked = args;
        asked["kind"] = save ? "save" : "open";
        s.dialog_requests.push_back(std::move(asked));
        json reply = std::move(s.dialog_answers.front());
        s.dialog_answers.pop_front();
        answer(ordered_json::parse(reply.dump()));
        return;
    }
    std::string title = str_opt(args, "title");
    bool directory = bool_opt(args, "directory");
    bool multiple = !save && bool_opt(args, "multiple");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), s.window, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string def = str_opt(args, "defaultPath");
    if (!def.empty()) {
        if (save) {
            gchar* dir = g_path_get_dirname(def.c_str());
            gchar* base = g_path_get_basename(def.c_str());
            if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, def.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, def.c_str());
        }
    }
    if (auto f = args.find("filters"); f != args.end() && f->is_array()) {
        for (const auto& entry : *f) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, str_opt(entry, "name").c_str());
            if (auto ex = entry.find("extensions"); ex != entry.end() && ex->is_array()) {
                for (const auto& e : *ex) {
                    if (!e.is_string()) continue;
                    std::string pattern = "*." + e.get<std::string>();
                    gtk_file_filter_add_pattern(filter, pattern.c_str());
                }
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    auto* call = new DialogCall{dialog, multiple, std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void message_dialog(Shell& s, const json& args, Answer answer) {
    std::string kind = str_opt(args, "kind");
    bool ask = str_opt(args, "buttons") == "okCancel";
    GtkWidget* dialog = gtk_message_dialog_new(s.window, GTK_DIALOG_MODAL,
                                               kind == "error"     ? GTK_MESSAGE_ERROR
                                               : kind == "warning" ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO,
                                               ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               str_opt(args, "text").c_str());
    std::string title = str_opt(args, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* held = new Answer(std::move(answer));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint r, gpointer p) {
                         auto* a = static_cast<Answer*>(p);
                         (*a)(ordered_json(r == GTK_RESPONSE_OK));
                         delete a;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     held);
    gtk_widget_show(dialog);
}

struct RevealCall {
    std::string first;
    Answer answer;
};

// The fallback of reveal: the folder that holds the first file, in the default application.
void open_parent(RevealCall* c) {
    gchar* dir = g_path_get_dirname(c->first.c_str());
    gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
    GError* err = nullptr;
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
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_show_items, call);
    g_object_unref(bus);
}

// Dragging files out of the window: the drag carries file URIs; the receiver copies.
struct DragState {
    std::vector<std::string> uris;
    gulong handler = 0;
};
DragState g_drag;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::vector<gchar*> list;
    for (auto& u : g_drag.uris)
        list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

void start_drag(Shell& s, const json& args, Answer answer) {
    g_drag.uris.clear();
    if (auto p = args.find("paths"); p != args.end() && p->is_array()) {
        for (const auto& item : *p) {
            if (!item.is_string()) continue;
            gchar* uri = g_filename_to_uri(item.get<std::string>().c_str(), nullptr, nullptr);
            if (uri) g_drag.uris.emplace_back(uri);
            g_free(uri);
        }
    }
    if (g_drag.uris.empty()) {
        answer(ordered_json(nullptr));
        return;
    }
    GtkWidget* widget = GTK_WIDGET(s.view);
    if (!g_drag.handler)
        g_drag.handler =
            g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkEvent* event = gtk_get_current_event();
    gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, event, -1, -1);
    if (event) gdk_event_free(event);
    gtk_target_list_unref(targets);
    answer(ordered_json(nullptr));
}

void window_action(Shell& s, const json& args, Answer answer) {
    std::string action = str_opt(args, "action");
    if (action == "minimize") {
        gtk_window_iconify(s.window);
    } else if (action == "toggle_maximize") {
        if (gtk_window_is_maximized(s.window)) {
            gtk_window_unmaximize(s.window);
        } else {
            gtk_window_maximize(s.window);
        }
    } else if (action == "close") {
        gtk_window_close(s.window);
    } else if (action == "start_dragging") {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        gint x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(s.window, 1, x, y, GDK_CURRENT_TIME);
    } else if (action == "set_theme") {
        std::string theme = str_opt(args, "theme");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     theme == "dark" ? TRUE : FALSE, nullptr);
    } else {
        answer(exif_core::fail("unknown window action `" + action + "`"));
        return;
    }
    answer(ordered_json(nullptr));
}

}  // namespace

bool open_external(Shell& s, const std::string& url, std::string* error) {
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string scheme;
    if (parsed) {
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

bool shell_command(Shell& s, const std::string& name, const json& args, Answer answer) {
    if (name == "shell:dialog_open") {
        file_dialog(s, args, false, std::move(answer));
    } else if (name == "shell:dialog_save") {
        file_dialog(s, args, true, std::move(answer));
    } else if (name == "shell:dialog_message") {
        message_dialog(s, args, std::move(answer));
    } else if (name == "shell:open_url") {
        std::string error;
        if (open_external(s, str_opt(args, "url"), &error)) {
            answer(ordered_json(nullptr));
        } else {
            answer(exif_core::fail(error));
        }
    } else if (name == "shell:reveal") {
        std::vector<std::string> paths;
        if (auto p = args.find("paths"); p != args.end() && p->is_array()) {
            for (const auto& i : *p)
                if (i.is_string()) paths.push_back(i.get<std::string>());
        } else if (auto one = str_opt(args, "path"); !one.empty()) {
            paths.push_back(one);
        }
        reveal(std::move(paths), std::move(answer));
    } else if (name == "shell:start_drag") {
        start_drag(s, args, std::move(answer));
    } else if (name == "shell:window") {
        window_action(s, args, std::move(answer));
    } else if (name == "shell:app_version") {
        answer(ordered_json(std::string(startup::kVersion)));
    } else if (s.automation && name == "shell:dialog_answers") {
        if (auto a = args.find("answers"); a != args.end() && a->is_array())
            for (const auto& reply : *a)
                s.dialog_answers.push_back(reply);
        answer(ordered_json(nullptr));
    } else if (s.automation && name == "shell:dialog_requests") {
        ordered_json asked = ordered_json::parse(json(s.dialog_requests).dump());
        s.dialog_requests.clear();
        answer(std::move(asked));
    } else if (s.automation && name == "shell:engine_pid") {
        // Test seam: lets end-to-end tests check that quitting ends ExifTool.
        answer(ordered_json(static_cast<long long>(s.state->engine_pid())));
    } else {
        return false;
    }
    return true;
}

}  // namespace quarlo::shell
