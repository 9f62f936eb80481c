// The one owner of a window of the app: what closing, the keys and the
// habits keep for it, the handlers it connected on objects that may outlive
// it (its view, the view's find controller) and its timers. The window holds
// it; the window's destroy disconnects those handlers and removes the
// timers, so that nothing of a window that is gone runs, however long the
// engine holds its view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <string>

#include "window_close.hpp"
#include "window_habits.hpp"
#include "window_keys.hpp"

namespace quarnel::shell {

// Handlers connected on objects other than the window, which may outlive it.
class Connections {
public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() { disconnect_all(); }

    void connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                 GConnectFlags flags = GConnectFlags(0));
    void disconnect_all();

private:
    struct Connection {
        GWeakRef instance;
        gulong id;
    };
    std::list<Connection> connections_;
};

struct WindowState {
    WindowState(GtkWindow* window, WebKitWebView* view, WindowRole role);
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;

    GtkWindow* window;
    Closing closing;
    FindAndZoom keys;
    Habits habits;
    // A popup's title while its page gives none.
    std::string fallback_title;
    Connections connections;
    bool disposed = false;
};

// Gives window, which view fills, its owner; the window frees it when it
// goes.
WindowState& own_window(GtkWindow* window, WebKitWebView* view, WindowRole role);
// The owner of window, or nullptr for a window that has none.
WindowState* window_state_of(GtkWindow* window);

}  // namespace quarnel::shell
