#include "window_close.hpp"

namespace quarnel::main_window {
namespace {

constexpr const char* closing_key = "quarnel-closing";

// How long a page has to answer the close request, or at least show that
// its script still runs, before the window goes anyway: a page whose script
// never returns can't answer at all.
constexpr guint answer_seconds = 8;
// How long after the page's leave question went the engine's close may take
// to come: it comes at once when the answer was to leave; after that the
// answer was to stay.
constexpr guint after_question_seconds = 2;

// Owned by the window. The view goes first when the page closes itself.
struct Closing {
    GtkWindow* window;
    WebKitWebView* view;
    WindowRole role;
    // We asked the page to close and have no answer yet.
    bool asked = false;
    // The page put its leave question up for the request we made.
    bool question_shown = false;
    guint answer_timer = 0;
    guint stay_timer = 0;

    void stop_timers() {
        if (answer_timer) g_source_remove(answer_timer);
        if (stay_timer) g_source_remove(stay_timer);
        answer_timer = stay_timer = 0;
    }
    ~Closing() { stop_timers(); }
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

// The page neither answered nor put its question up: its window goes as if
// it had agreed.
gboolean on_no_answer(gpointer data) {
    Closing* closing = static_cast<Closing*>(data);
    closing->answer_timer = 0;
    if (!closing->question_shown) gtk_widget_destroy(GTK_WIDGET(closing->window));
    return G_SOURCE_REMOVE;
}

// The question went and the page didn't close: the user chose to stay, and
// a later window.close() of the page is the page's own again.
gboolean on_stayed(gpointer data) {
    Closing* closing = static_cast<Closing*>(data);
    closing->stay_timer = 0;
    closing->asked = false;
    closing->question_shown = false;
    return G_SOURCE_REMOVE;
}

// The engine puts the leave question into the view as a child widget; its
// removal is the user's answer.
void on_view_child_removed(GtkContainer*, GtkWidget*, gpointer window) {
    Closing* closing = closing_of(GTK_WINDOW(window));
    if (!closing || !closing->question_shown || closing->stay_timer) return;
    closing->stay_timer = g_timeout_add_seconds(after_question_seconds, on_stayed, closing);
}

// Working in the page again after its question went: the answer was to stay.
gboolean on_view_input(GtkWidget*, GdkEvent*, gpointer window) {
    Closing* closing = closing_of(GTK_WINDOW(window));
    if (closing && closing->stay_timer) {
        g_source_remove(closing->stay_timer);
        on_stayed(closing);
    }
    return FALSE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
    Closing* closing = closing_of(GTK_WINDOW(window));
    if (closing && closing->asked &&
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        closing->question_shown = true;
        if (closing->answer_timer) g_source_remove(closing->answer_timer);
        closing->answer_timer = 0;
    }
    return FALSE;  // the engine's own question
}

}  // namespace

void close_through_page(GtkWindow* window, WebKitWebView* view, WindowRole role) {
    auto* closing = new Closing{window, view, role};
    g_object_set_data_full(G_OBJECT(window), closing_key, closing,
                           [](gpointer data) { delete static_cast<Closing*>(data); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    // Nothing is asked of a window that is gone, whoever still holds it.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
                         if (Closing* closing = closing_of(GTK_WINDOW(gone))) closing->stop_timers();
                     }), nullptr);
    // Connected for as long as the window lives: the engine may hold the
    // view a little longer.
    g_signal_connect_object(view, "close", G_CALLBACK(on_view_close), window, GConnectFlags(0));
    g_signal_connect_object(view, "destroy", G_CALLBACK(on_view_destroyed), window, GConnectFlags(0));
    g_signal_connect_object(view, "script-dialog", G_CALLBACK(on_script_dialog), window, GConnectFlags(0));
    g_signal_connect_object(view, "remove", G_CALLBACK(on_view_child_removed), window, GConnectFlags(0));
    g_signal_connect_object(view, "button-press-event", G_CALLBACK(on_view_input), window, GConnectFlags(0));
    g_signal_connect_object(view, "key-press-event", G_CALLBACK(on_view_input), window, GConnectFlags(0));
}

void ask_to_close(GtkWindow* window) {
    Closing* closing = closing_of(window);
    if (!closing || !closing->view) {
        gtk_widget_destroy(GTK_WIDGET(window));
        return;
    }
    // The question is up: the user answers it, not another request.
    if (closing->question_shown && !closing->stay_timer) return;
    closing->stop_timers();
    closing->asked = true;
    closing->question_shown = false;
    closing->answer_timer = g_timeout_add_seconds(answer_seconds, on_no_answer, closing);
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
