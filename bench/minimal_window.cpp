// The benchmark's floor: the least a GTK 3 window with a WebKitGTK 4.1 view
// can do to show a page. Usage: minimal_window [--compositing-off] [--sandbox] URL
// With --compositing-off the engine never composites (the best it can do
// without a GPU); with --sandbox its web process runs in the engine's
// sandbox, as the program's does. Prints "loaded URL" on standard output when
// the page has finished loading, and with QUARNEL_MAIL_TIMING set the same
// "[timing]" lines as the program for the steps the two share.
#include <gtk/gtk.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void timing(const char* step) {
    if (!std::getenv("QUARNEL_MAIL_TIMING")) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    std::fprintf(stderr, "[timing] %lld.%06ld %s\n", static_cast<long long>(now.tv_sec),
                 static_cast<long>(now.tv_usec), step);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    timing("page loaded");
    std::printf("loaded %s\n", webkit_web_view_get_uri(view));
    std::fflush(stdout);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    timing("window shown");
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    timing("main");
    bool compositing_off = false;
    bool sandbox = false;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--compositing-off") == 0)
            compositing_off = true;
        else if (std::strcmp(argv[at], "--sandbox") == 0)
            sandbox = true;
        else
            break;
    }
    if (at != argc - 1) {
        std::fprintf(stderr, "usage: minimal_window [--compositing-off] [--sandbox] URL\n");
        return 2;
    }
    const char* url = argv[at];
    gtk_init(nullptr, nullptr);
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    if (compositing_off)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
