// The desktop's light or dark style: the settings portal's colour-scheme
// preference, followed while the program runs, and the toolkit's theme. The
// toolkit and the engine take the application's dark preference from the
// toolkit's settings: the engine tells pages "prefers-color-scheme: dark"
// while it is set.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "rules/habits.hpp"

namespace quarnel::shell {

class DesktopStyle {
public:
    // Asks the portal once (briefly: without a portal the toolkit's own
    // settings decide) and sets the toolkit's dark preference from its
    // answer; from then on, each change the portal announces. Called once,
    // after the toolkit started and before the first window.
    static std::shared_ptr<DesktopStyle> follow();
    ~DesktopStyle();
    DesktopStyle(const DesktopStyle&) = delete;
    DesktopStyle& operator=(const DesktopStyle&) = delete;

private:
    DesktopStyle() = default;
    void apply(rules::habits::DesktopPreference preference) const;
    static void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data);

    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    // The toolkit's setting as the user's settings file left it.
    bool own_setting_ = false;
};

// The colour scheme in force: the toolkit's dark preference, or a theme
// that is dark by name (GTK_THEME before the settings' theme).
rules::habits::ColourScheme desktop_colour_scheme();

}  // namespace quarnel::shell
