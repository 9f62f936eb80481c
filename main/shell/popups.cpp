#include "popups.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "main/navigation_rules.hpp"
#include "window_close.hpp"
#include "window_keys.hpp"

namespace quarnel::main_window {
namespace {

constexpr int default_width = 960;
constexpr int default_height = 720;
constexpr int smallest_side = 320;
constexpr int widest = 1600;
constexpr int tallest = 1200;

// What the page asked for with window.open's features, within bounds.
std::pair<int, int> popup_size(WebKitWebView* popup) {
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &asked);
    if (asked.width <= 0 || asked.height <= 0) return {default_width, default_height};
    return {std::clamp(asked.width, smallest_side, widest), std::clamp(asked.height, smallest_side, tallest)};
}

struct Title {
    GtkWindow* window;
    std::string fallback;
};

void show_title(WebKitWebView* popup, const Title& title) {
    const gchar* page_title = webkit_web_view_get_title(popup);
    const std::string shown = navigation_rules::popup_title(page_title ? page_title : "", title.fallback);
    gtk_window_set_title(title.window, shown.c_str());
}

constexpr const char* title_key = "quarnel-title";

void on_title_changed(WebKitWebView* popup, GParamSpec*, gpointer window) {
    if (const auto* title = static_cast<const Title*>(g_object_get_data(G_OBJECT(window), title_key)))
        show_title(popup, *title);
}

constexpr const char* left_key = "quarnel-popup-left";

void on_ready_to_show(WebKitWebView* popup, gpointer data) {
    if (g_object_get_data(G_OBJECT(popup), left_key)) return;
    const auto* fallback = static_cast<const std::string*>(data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const auto [width, height] = popup_size(popup);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    auto* title = new Title{GTK_WINDOW(window), *fallback};
    g_object_set_data_full(G_OBJECT(window), title_key, title, [](gpointer held) { delete static_cast<Title*>(held); });
    show_title(popup, *title);
    g_signal_connect_object(popup, "notify::title", G_CALLBACK(on_title_changed), window, GConnectFlags(0));
    add_window_keys(GTK_WINDOW(window), popup, std::nullopt);
    close_through_page(GTK_WINDOW(window), popup, WindowRole::popup);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(popup));
}

gboolean close_soon(gpointer data) {
    GtkWidget* popup = GTK_WIDGET(data);
    GtkWidget* window = gtk_widget_get_toplevel(popup);
    gtk_widget_destroy(gtk_widget_is_toplevel(window) ? window : popup);
    return G_SOURCE_REMOVE;
}

}  // namespace

void close_popup_that_left(WebKitWebView* popup) {
    if (g_object_get_data(G_OBJECT(popup), left_key)) return;
    g_object_set_data(G_OBJECT(popup), left_key, GINT_TO_POINTER(1));
    // Not from inside the engine's decision.
    g_idle_add_full(G_PRIORITY_DEFAULT, close_soon, g_object_ref(popup), g_object_unref);
}

WebKitWebView* make_popup_view(WebKitWebView* opener) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                        webkit_web_view_get_user_content_manager(opener), "settings",
                                        webkit_web_view_get_settings(opener), nullptr));
}

void show_popup_when_ready(WebKitWebView* popup, std::string title) {
    g_signal_connect_data(popup, "ready-to-show", G_CALLBACK(on_ready_to_show), new std::string(std::move(title)),
                          [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags(0));
}

}  // namespace quarnel::main_window
