// Windows that the app's own pages open (a message to print, an attachment
// to view): a window of this program, related to its opener, so that it
// shares the web context and the sign-in, and window.opener, print() and
// close() work in it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace quarnel::main_window {

// A view related to opener: same web context and session, same page
// scripts and settings. Not in a window yet.
WebKitWebView* make_popup_view(WebKitWebView* opener);
// Puts popup in a window of its own once the engine says it is ready: the
// page's title, else title; the size the page asked for within bounds, else
// a default; the find, zoom and print keys; Ctrl+W and the close button ask
// the page, and the page's window.close() closes the window.
void show_popup_when_ready(WebKitWebView* popup, std::string title);
// The popup's page went elsewhere before it showed anything: its window
// goes (or never comes).
void close_popup_that_left(WebKitWebView* popup);

}  // namespace quarnel::main_window
