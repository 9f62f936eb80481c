#include "window_close.hpp"

namespace quarnel::main_window {
namespace {

constexpr const char* closing_key = "quarnel-closing";

// Owned by the window. The view goes first when the page closes itself.
struct Closing {
    GtkWindow* window;
    WebKitWebView* view;
    WindowRole role;
    bool asked = false;
};

Closing* closing_of(GtkWindow* window) {
    return static_cast<Closing*>(g_object_get_data(G_OBJECT(window), closing_key));
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
    ask_to_close(GTK_WINDOW(window));
    return TRUE;
}

// The engine's close request: the page agreed to our request to close, or
// it closed itself.
void on_view_close(WebKitWebView* view, gpointer window) {
    const Closing* closing = closing_of(GTK_WINDOW(window));
    if (!closing) return;
    if (closing->asked || closing->role == WindowRole::popup)
        gtk_widget_destroy(GTK_WIDGET(window));
    else
        gtk_widget_destroy(GTK_WIDGET(view));
}

void on_view_destroyed(WebKitWebView*, gpointer window) {
    if (Closing* closing = closing_of(GTK_WINDOW(window))) closing->view = nullptr;
}

}  // namespace

void close_through_page(GtkWindow* window, WebKitWebView* view, WindowRole role) {
    auto* closing = new Closing{window, view, role};
    g_object_set_data_full(G_OBJECT(window), closing_key, closing,
                           [](gpointer data) { delete static_cast<Closing*>(data); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    // Connected for as long as the window lives: the engine may hold the
    // view a little longer.
    g_signal_connect_object(view, "close", G_CALLBACK(on_view_close), window, GConnectFlags(0));
    g_signal_connect_object(view, "destroy", G_CALLBACK(on_view_destroyed), window, GConnectFlags(0));
}

void ask_to_close(GtkWindow* window) {
    Closing* closing = closing_of(window);
    if (!closing || !closing->view) {
        gtk_widget_destroy(GTK_WIDGET(window));
        return;
    }
    closing->asked = true;
    webkit_web_view_try_close(closing->view);
}

void ask_to_quit() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* main = nullptr;
    for (GList* item = windows; item && !main; item = item->next) {
        const Closing* closing = closing_of(GTK_WINDOW(item->data));
        if (closing && closing->role == WindowRole::main) main = closing->window;
    }
    g_list_free(windows);
    if (main) ask_to_close(main);
}

}  // namespace quarnel::main_window
