/*
 * Answers a page's print requests from a PageRequests object kept on the view: on_page_print asks
 * it what to do, while on_user_input and the end of each dialog report back to it. The answer is a
 * dialog, a refusal or the end of the page's web process.
 */
#include "window_printing.hpp"

#include <string>

#include "rules/printing.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

// Returns TRUE for every answer, which tells WebKit the request is handled and keeps it from
// showing its own dialog.
gboolean on_page_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
    auto& requests = *static_cast<rules::printing::PageRequests*>(data);
    switch (requests.page_asks()) {
    case rules::printing::PageRequests::Answer::show: {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        // Runs until the dialog closes; the page waits in its print().
        webkit_print_operation_run_dialog(operation, gtk_widget_is_toplevel(window) ? GTK_WINDOW(window) : nullptr);
        // Reported whether the user printed or cancelled.
        requests.dialog_closed();
        return TRUE;
    }
    case rules::printing::PageRequests::Answer::refused:
        rules::startup::log_decision("the page's print request is refused: no input in the page since its last print dialog");
        return TRUE;
    case rules::printing::PageRequests::Answer::refused_again: return TRUE;
    case rules::printing::PageRequests::Answer::stop_page:
        rules::startup::log_decision("the page asked to print " + std::to_string(rules::printing::most_refusals) +
                                   " times without input: its web process is ended");
        // Not inside the engine's own request.
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer held) -> gboolean {
            // The idle source holds a reference, so the view is still there when this runs.
            webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(held));
            return G_SOURCE_REMOVE;
        }, g_object_ref(view), g_object_unref);
        return TRUE;
    }
    return TRUE;
}

gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<rules::printing::PageRequests*>(data)->user_input();
    // Input is only noted; the page still receives it.
    return FALSE;
}

}  // namespace

// Call once per view: a second call would free the first object while its handlers still point to
// it.
void answer_page_print_requests(WebKitWebView* view) {
    auto* requests = new rules::printing::PageRequests;
    g_object_set_data_full(G_OBJECT(view), "quarnel-print-requests", requests,
                           [](gpointer data) { delete static_cast<rules::printing::PageRequests*>(data); });
    g_signal_connect(view, "print", G_CALLBACK(on_page_print), requests);
    // The window takes its own keys (Ctrl+Q, Ctrl+W) before the view: they
    // are no input in the page.
    for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(view, input, G_CALLBACK(on_user_input), requests);
}

}  // namespace quarnel::shell
