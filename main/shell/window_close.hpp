// Closing a window asks its page first, as a browser asks before it closes
// a tab: the window manager's close button, Ctrl+W and Ctrl+Q go through
// the page's unload check, so a page with unsaved work gets its question.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quarnel::shell {

// main: its end is the program's end; a page's own window.close() takes
// only the view away. popup: any close of its page closes the window.
enum class WindowRole { main, popup };

// view fills window; from now on closing window asks view's page, and the
// window goes when the page agrees.
void close_through_page(GtkWindow* window, WebKitWebView* view, WindowRole role);
// As the close button does: asks the window's page, or closes the window at
// once when no page is left in it.
void ask_to_close(GtkWindow* window);
// Asks the main window to close, which ends the program.
void ask_to_quit();
// A document of view set up a question to ask before it goes (a
// beforeunload handler): a close request waits, within the answer time, for
// its script to be free, so that the question isn't lost to a busy page.
void note_leave_question(WebKitWebView* view);
// Such a document got the close request and answered it: the engine's close
// that follows is the page's, not the engine's giving up on a busy page.
void note_leave_answer(WebKitWebView* view);

}  // namespace quarnel::shell
