#include "window_close.hpp"

#include <memory>
#include <string>

#include "gobject_ptr.hpp"
#include "page_integration/page_integration.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

constexpr const char* closing_key = "quarnel-closing";
constexpr const char* may_ask_key = "quarnel-may-ask-before-leaving";
constexpr const char* answers_key = "quarnel-leave-answers";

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
    // Which request a late answer of the page belongs to.
    unsigned request = 0;
    // The page's answers to close requests before this one was sent.
    guintptr answers_before = 0;
    bool gone = false;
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

guintptr leave_answers(WebKitWebView* view) {
    return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(view), answers_key));
}

bool may_ask(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), may_ask_key) != nullptr; }

void send_close_request(Closing& closing);

// The engine's close request: the page agreed to our request to close, or
// it closed itself, or the engine gave up on a page too busy to take the
// request at once. A page that may ask and didn't answer gets the request
// again once its script is free, within the answer time.
void on_view_close(WebKitWebView* view, gpointer window) {
    Closing* closing = closing_of(GTK_WINDOW(window));
    if (!closing) return;
    if (closing->asked && may_ask(view) && leave_answers(view) == closing->answers_before) {
        send_close_request(*closing);
        return;
    }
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

// Until the next top document, which sets up its own question or none.
void forget_leave_question(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    g_object_set_data(G_OBJECT(view), may_ask_key, nullptr);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(forget_leave_question), nullptr);
}

struct Waiting {
    ObjectPtr<GtkWindow> window;
    unsigned request;
};

// The page's script is free again: it can take the close request now and
// put its question up.
void on_page_free(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    g_autoptr(GError) error = nullptr;
    ObjectPtr<JSCValue> ignored(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
    Closing* closing = closing_of(waiting->window.get());
    if (!closing || closing->gone || !closing->view || !closing->asked || closing->request != waiting->request)
        return;
    webkit_web_view_try_close(closing->view);
}

// The engine takes a page that doesn't answer a close request at once as
// agreeing, and a busy page can't answer. A page that may ask before it goes
// is sent the request once its script is free (within the answer time); one
// that can't ask loses nothing by going at once.
void send_close_request(Closing& closing) {
    closing.answers_before = leave_answers(closing.view);
    if (!may_ask(closing.view)) {
        webkit_web_view_try_close(closing.view);
        return;
    }
    const std::string world(page_integration::script_world);
    auto* waiting = new Waiting{ObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(closing.window))), closing.request};
    webkit_web_view_evaluate_javascript(closing.view, "0", -1, world.c_str(), nullptr, nullptr, on_page_free,
                                        waiting);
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
                         if (Closing* closing = closing_of(GTK_WINDOW(gone))) {
                             closing->gone = true;
                             closing->stop_timers();
                         }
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
    ++closing->request;
    closing->answer_timer = g_timeout_add_seconds(answer_seconds, on_no_answer, closing);
    send_close_request(*closing);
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

void note_leave_question(WebKitWebView* view) {
    if (may_ask(view)) return;
    g_object_set_data(G_OBJECT(view), may_ask_key, GINT_TO_POINTER(1));
    g_signal_connect(view, "load-changed", G_CALLBACK(forget_leave_question), nullptr);
}

void note_leave_answer(WebKitWebView* view) {
    g_object_set_data(G_OBJECT(view), answers_key, GSIZE_TO_POINTER(leave_answers(view) + 1));
}

}  // namespace quarnel::shell
