// The benchmark's floor: the least a GTK 3 window with a WebKitGTK 4.1 view
// can do to show a page. Usage: minimal_window [--compositing-off] URL
// With --compositing-off the engine never composites (the best it can do
// without a GPU). Prints "loaded URL" on standard output when the page has
// finished loading.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool compositing_off = argc == 3 && std::strcmp(argv[1], "--compositing-off") == 0;
    if (argc != 2 && !compositing_off) {
        std::fprintf(stderr, "usage: minimal_window [--compositing-off] URL\n");
        return 2;
    }
    const char* url = argv[argc - 1];
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    if (compositing_off)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
