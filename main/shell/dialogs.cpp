/*
 * Carries a dialog from the calling thread to the windowing thread, and its answer on to a new
 * thread. One heap-allocated DialogJob makes the whole trip: through the idle callback that builds
 * the dialog, then as the data of its response signal, whose handler takes ownership.
 */
#include "dialogs.hpp"

#include "base/diagnostics.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "base/threads.hpp"
#include "window_family.hpp"

namespace quarnel::shell {
namespace {

struct DialogJob {
    updates::Dialog dialog;
    std::function<void(bool)> on_answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!job->on_answer) return;
    // Only the first button of the pair gives true. Plain OK arrives as GTK_RESPONSE_OK and
    // closing the window as GTK_RESPONSE_DELETE_EVENT, so both answer false.
    const bool affirmative = response == GTK_RESPONSE_ACCEPT;
    // The answer's consequences (an installation, say) never run on the
    // windowing thread.
    Status started = threads::start([answer = std::move(job->on_answer), affirmative] { answer(affirmative); });
    if (!started)
        diagnostics::write_line("updates", "the answer to \"" + job->dialog.title + "\" was lost: " + started.error());
}

gboolean show_dialog_now(gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    const auto& spec = job->dialog;
    const GtkMessageType type =
        spec.kind == updates::DialogKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The body goes in through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               spec.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                               spec.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    if (spec.buttons) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons->second.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

}  // namespace

void show_dialog(updates::Dialog dialog, std::function<void(bool)> on_answer) {
    // g_idle_add may be called from any thread, and no GTK call is made before the callback runs.
    g_idle_add(show_dialog_now, new DialogJob{std::move(dialog), std::move(on_answer)});
}

}  // namespace quarnel::shell
