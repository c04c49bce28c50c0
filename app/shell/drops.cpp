// File drops from other applications and the web view's languages. WebKitGTK hands a page no
// paths for dropped files, so drags that come from outside the process are taken here, before
// the web view sees them, and their paths go to the page; drags inside the page (their source
// is our own widget) still reach WebKit.
#include <glib.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/intents.hpp"
#include "shell.hpp"

namespace quarlo::shell {
namespace {

GdkAtom uri_list() {
    static GdkAtom atom = gdk_atom_intern_static_string("text/uri-list");
    return atom;
}

bool external_files(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx) != nullptr) return false;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
    return false;
}

void call_page(Shell& s, const std::string& script) {
    if (!s.view) return;
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void set_overlay(Shell& s, bool on) {
    call_page(s, std::string("window.__quarloDragOver&&window.__quarloDragOver(") +
                     (on ? "true" : "false") + ")");
}

gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    if (!external_files(ctx)) return FALSE;
    auto& s = *static_cast<Shell*>(data);
    set_overlay(s, true);
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer data) {
    if (external_files(ctx)) set_overlay(*static_cast<Shell*>(data), false);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    if (!external_files(ctx)) return FALSE;
    gtk_drag_get_data(w, ctx, uri_list(), time);
    return TRUE;
}

void on_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                 guint time, gpointer data) {
    if (!external_files(ctx)) return;
    // Ours alone: the web view must not also handle it as a drop of its own.
    g_signal_stop_emission_by_name(w, "drag-data-received");
    auto& s = *static_cast<Shell*>(data);
    std::vector<std::string> files;
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = uris; *u; ++u) {
            // Only local files: a dropped web address or remote location is not a path. The
            // native name, not its display form: the page sends it back as the file to use.
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                files.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    const nlohmann::json paths = services::page_paths(std::move(files));
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    set_overlay(s, false);
    if (!paths.empty())
        call_page(s, "window.__quarloDrop&&window.__quarloDrop(" +
                         paths.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")");
}

}  // namespace

void install_file_drops(Shell& s) {
    GtkWidget* view = GTK_WIDGET(s.view);
    // Connected handlers run before the web view's own class handlers for these signals.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &s);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &s);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &s);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), &s);
}

std::vector<std::string> system_languages() {
    std::vector<std::string> out;
    for (const gchar* const* n = g_get_language_names(); n && *n; ++n) {
        std::string tag(*n);
        if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.resize(cut);
        if (tag.empty() || tag == "C" || tag == "POSIX") continue;
        for (char& c : tag)
            if (c == '_') c = '-';
        bool seen = false;
        for (const auto& t : out)
            seen = seen || t == tag;
        if (!seen) out.push_back(tag);
    }
    return out;
}

void set_preferred_languages(Shell& s) {
    std::vector<std::string> langs = system_languages();
    if (langs.empty()) return;
    std::vector<const gchar*> list;
    for (const auto& l : langs)
        list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(s.context, list.data());
}

}  // namespace quarlo::shell
