/*
 * Turns the web view's four drag signals into handler calls for file drags. Motion reports
 * hovering; a leave is only queued as an idle callback, which the next motion or a drop cancels. A
 * drop asks for the URI list, and its arrival ends the drag and delivers the local paths. The two
 * flags, hovering_ and dropping_, let the leave and data handlers pass over drags that motion and
 * drop did not claim, so those still reach the view's own handling.
 */
#include "platform/linux/file_drop.h"

#include <gtk/gtk.h>

namespace vorn {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriListTarget); }

// A drag of files from another program: GTK knows no source widget for it, and it offers a URI
// list. Drags out of the page itself have the web view as their source.
bool is_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

}  // namespace

struct FileDropWatch::Signals {
    static void cancel_pending_leave(FileDropWatch& self) {
        if (self.pending_leave_ != 0) {
            g_source_remove(self.pending_leave_);
            self.pending_leave_ = 0;
        }
    }

    static gboolean motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
        auto& self = *static_cast<FileDropWatch*>(data);
        if (!is_file_drag(context)) return FALSE;
        cancel_pending_leave(self);
        // Returning TRUE keeps the view's own handler from answering this drag, so the status must
        // be given here.
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        self.hovering_ = true;
        self.handler_({}, true);
        return TRUE;
    }

    static gboolean report_leave(gpointer data) {
        auto& self = *static_cast<FileDropWatch*>(data);
        // The source ends with this call; a stale id would make a later cancel remove a source
        // that is gone.
        self.pending_leave_ = 0;
        self.hovering_ = false;
        self.handler_({}, false);
        return G_SOURCE_REMOVE;
    }

    static void leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
        auto& self = *static_cast<FileDropWatch*>(data);
        if (!self.hovering_) return;
        // This signal has no return value to stop it with, so the emission is stopped by name.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        // GTK also sends a leave right before a drop; only a leave that no drop follows is one.
        cancel_pending_leave(self);
        self.pending_leave_ = g_idle_add(report_leave, &self);
    }

    static gboolean drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
        auto& self = *static_cast<FileDropWatch*>(data);
        if (!is_file_drag(context)) return FALSE;
        cancel_pending_leave(self);
        // Set before the request, because the data comes back through "drag-data-received", which
        // ignores anything not asked for here.
        self.dropping_ = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return TRUE;
    }

    static void data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                              guint, guint time, gpointer data) {
        auto& self = *static_cast<FileDropWatch*>(data);
        if (!self.dropping_) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        self.dropping_ = false;
        self.hovering_ = false;
        std::vector<std::string> uris;
        if (gchar** list = gtk_selection_data_get_uris(selection)) {
            for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
            g_strfreev(list);
        }
        auto paths = local_paths_from_uris(uris);
        // With no usable path the drop is finished as failed, yet the handler still runs, with an
        // empty list, so that hovering ends. FALSE tells the source not to delete its files.
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        self.handler_(paths, false);
    }
};

FileDropWatch::FileDropWatch(GtkWidget* web_view, Handler handler) : web_view_(web_view), handler_(std::move(handler)) {
    signal_ids_ = {
        g_signal_connect(web_view_, "drag-motion", G_CALLBACK(Signals::motion), this),
        g_signal_connect(web_view_, "drag-leave", G_CALLBACK(Signals::leave), this),
        g_signal_connect(web_view_, "drag-drop", G_CALLBACK(Signals::drop), this),
        g_signal_connect(web_view_, "drag-data-received", G_CALLBACK(Signals::data_received), this),
    };
}

FileDropWatch::~FileDropWatch() {
    // The queued idle callback and the signal handlers hold a raw pointer to this object, so both
    // must go first; the web view must still exist here.
    Signals::cancel_pending_leave(*this);
    for (auto id : signal_ids_) g_signal_handler_disconnect(web_view_, id);
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file on another machine would name the wrong file here.
        bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace vorn
