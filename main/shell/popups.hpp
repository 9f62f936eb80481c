// Windows that the app's own pages open (a message to print, an attachment
// to view): a window of this program, related to its opener, so that it
// shares the web context and the sign-in, and window.opener, print() and
// close() work in it. What one user gesture may start (one window, one
// address on the desktop) is counted here for every window of the app.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "links/places.hpp"
#include "rules/navigation.hpp"

namespace quarnel::shell {

// A view related to opener: same web context and session, same settings;
// content is its own content manager (page scripts). Not in a window yet.
WebKitWebView* make_popup_view(WebKitWebView* opener, WebKitUserContentManager* content);
// Puts popup in a window of its own once the engine says it is ready and
// its first document turns out to come from a page of the app, or, for an
// address of the app asked for without giving the window its opener, once
// that page commits (else the popup goes, with a line in the decision
// log): the page's title, else
// title; the size the page asked for within bounds, else a default placed
// over the opener; the find, zoom and print keys; Ctrl+W and the close
// button ask the page, and the page's window.close() closes the window.
enum class Requested { blank, address };
void show_popup_when_ready(WebKitWebView* popup, WebKitWebView* opener, const links::Places& places,
                           std::string title, Requested requested);
// The popup's page went elsewhere before it showed anything: its window
// goes (or never comes).
void close_popup_that_left(WebKitWebView* popup);
// Runs leave now, or once it is known that view's opener was a page of the
// app (never, when it wasn't): a popup hands nothing to the desktop before,
// but for the answer of the app's server to the address of the app it was
// opened for (a redirector's).
enum class Hold { page, server_redirect };
void leave_when_judged(WebKitWebView* view, Hold from, std::function<void()> leave);
// A popup whose opener turned out to be a page of the app.
bool opened_by_app(WebKitWebView* view);
// How many windows of the app besides the main one are open.
int open_popups();

// Counts clicks and key presses in view as user gestures; a held key's
// repeats are none.
void count_user_gestures(WebKitWebView* view);
// May the gesture start this (about what, for the log line)? A refusal is
// logged once per gesture.
bool gesture_allows(rules::navigation::GestureBudget::Use use, const std::string& what);

}  // namespace quarnel::shell
