/*
 * Gets a focus token for one address from the toolkit and pairs it with the name of the
 * environment variable that goes with the running display system. Any step that has nothing to
 * offer ends the function with an empty token.
 */
#include "activation.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "gobject_ptr.hpp"
#include "links/places.hpp"

namespace quarnel::shell {

rules::opener::ActivationToken activation_token_for(const links::Url& address) {
    if (!links::may_leave_app(address)) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    const char* variable = GDK_IS_WAYLAND_DISPLAY(display) ? "XDG_ACTIVATION_TOKEN"
                           : GDK_IS_X11_DISPLAY(display)   ? "DESKTOP_STARTUP_ID"
                                                           : nullptr;
    if (!variable) return {};
    // The display hands over a new reference here, which ObjectPtr drops on return.
    ObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(display));
    // What X11's startup notification names as the program being started;
    // Wayland's token names none.
    ObjectPtr<GAppInfo> opener(
        g_app_info_create_from_commandline("xdg-open", nullptr, G_APP_INFO_CREATE_NONE, nullptr));
    g_autofree gchar* token =
        g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context.get()), opener.get(), nullptr);
    if (!token) return {};
    return {variable, token};
}

}  // namespace quarnel::shell
