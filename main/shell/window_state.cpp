#include "window_state.hpp"

namespace quarnel::shell {
namespace {

constexpr const char* window_state_key = "quarnel-window";

// Runs before the window's children go: from here on no handler of the
// window runs and no timer of it fires; what the habits still wait to
// write is written.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& state = *static_cast<WindowState*>(data);
    if (state.disposed) return;
    state.disposed = true;
    state.connections.disconnect_all();
    stop_closing(state.closing);
    stop_keys(state.keys);
    finish_habits(state.habits);
}

}  // namespace

void Connections::connect(gpointer instance, const char* signal, GCallback callback, gpointer data,
                          GConnectFlags flags) {
    Connection& added = connections_.emplace_back();
    g_weak_ref_init(&added.instance, instance);
    added.id = g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
}

void Connections::disconnect_all() {
    for (Connection& connection : connections_) {
        if (GObject* instance = static_cast<GObject*>(g_weak_ref_get(&connection.instance))) {
            // A destroyed widget has dropped its handlers already.
            if (g_signal_handler_is_connected(instance, connection.id))
                g_signal_handler_disconnect(instance, connection.id);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&connection.instance);
    }
    connections_.clear();
}

WindowState::WindowState(GtkWindow* window, WebKitWebView* view, WindowRole role)
    : window(window), closing{.window = window, .view = view, .role = role}, keys{.view = view} {}

WindowState& own_window(GtkWindow* window, WebKitWebView* view, WindowRole role) {
    auto* state = new WindowState(window, view, role);
    g_object_set_data_full(G_OBJECT(window), window_state_key, state,
                           [](gpointer data) { delete static_cast<WindowState*>(data); });
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), state);
    return *state;
}

WindowState* window_state_of(GtkWindow* window) {
    return static_cast<WindowState*>(g_object_get_data(G_OBJECT(window), window_state_key));
}

}  // namespace quarnel::shell
