// Closing a window asks its page first, as a browser asks before it closes
// a tab: the window manager's close button, Ctrl+W and Ctrl+Q go through
// the page's unload check, so a page with unsaved work gets its question.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>

namespace quarnel::shell {

// main: its end is the program's end; a page's own window.close() takes
// only the view away. popup: any close of its page closes the window.
enum class WindowRole { main, popup };

// A window's closing through its page; part of the window's state.
struct Closing {
    GtkWindow* window;
    WebKitWebView* view;  // null once the page closed it
    WindowRole role;
    // We asked the page to close and have no answer yet.
    bool asked = false;
    // The page put its leave question up for the request we made.
    bool question_shown = false;
    // Which request a late answer of the page belongs to.
    unsigned request = 0;
    // The page's answers to close requests before this one was sent.
    std::size_t answers_before = 0;
    bool gone = false;
    guint answer_timer = 0;
    guint stay_timer = 0;
};

struct WindowState;

// From now on closing the window asks its view's page, and the window goes
// when the page agrees.
void close_through_page(WindowState& state);
// The window is going: no request waits any more.
void stop_closing(Closing& closing);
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
