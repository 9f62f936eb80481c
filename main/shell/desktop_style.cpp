/*
 * Keeps the toolkit's dark preference in step with the desktop's settings portal. follow() saves
 * the toolkit's own value, subscribes to the portal's change signal and then asks for the current
 * value; the answer and each later signal go through colour_scheme_in and apply(), which writes
 * the toolkit's property. desktop_colour_scheme() reads that same property back, so it sees what
 * apply() last set.
 */
#include "desktop_style.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colour_scheme_key = "color-scheme";
// A running portal answers within milliseconds; start-up waits no longer
// than this for one that is still starting or hangs.
constexpr int portal_answer_ms = 500;

// Read wraps the value in one variant more than SettingChanged does (in
// every version of the portal): variants are unwrapped down to the number.
std::optional<std::uint32_t> colour_scheme_in(GVariant* value) {
    // A reference of its own lets the loop drop each layer alike, while the caller keeps its
    // value. An answer to Read takes two passes here (variant, variant, number); a signal's value,
    // which g_variant_get has already unboxed, takes none.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    std::optional<std::uint32_t> found;
    // A value of any other type gives no preference rather than a wrong number.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) found = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return found;
}

std::optional<std::uint32_t> read_colour_scheme(GDBusConnection* bus) {
    g_autoptr(GError) error = nullptr;
    // Blocks the calling thread until the answer or the time limit. A reply that isn't of type
    // "(v)" counts as an error too, so answer is then null and no child is read from it.
    g_autoptr(GVariant) answer = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, settings_interface, "Read", g_variant_new("(ss)", appearance, colour_scheme_key),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, portal_answer_ms, nullptr, &error);
    if (!answer) return std::nullopt;
    g_autoptr(GVariant) value = g_variant_get_child_value(answer, 0);
    return colour_scheme_in(value);
}

std::string_view preference_name(rules::habits::DesktopPreference preference) {
    switch (preference) {
        case rules::habits::DesktopPreference::dark: return "dark";
        case rules::habits::DesktopPreference::light: return "light";
        case rules::habits::DesktopPreference::none: break;
    }
    return "none";
}

}  // namespace

std::shared_ptr<DesktopStyle> DesktopStyle::follow() {
    std::shared_ptr<DesktopStyle> style(new DesktopStyle());
    gboolean own = FALSE;
    // Read before the first apply(), which overwrites this very property; read later, it would
    // give back the program's own choice instead of the user's.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &own, nullptr);
    style->own_setting_ = own;
    // No session bus: the toolkit's own settings alone.
    style->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!style->bus_) return style;
    // Subscribed before the question, so that no change in between is lost.
    style->subscription_ = g_dbus_connection_signal_subscribe(
        style->bus_, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
        G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, style.get(), nullptr);
    style->apply(rules::habits::desktop_preference(read_colour_scheme(style->bus_)));
    return style;
}

DesktopStyle::~DesktopStyle() {
    // The subscription holds a bare pointer to this object, so it ends first, while the bus
    // reference it needs is still held. An id of 0 means that nothing was subscribed.
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
}

void DesktopStyle::apply(rules::habits::DesktopPreference preference) const {
    // Decides from the saved own_setting_ and not from the property's present value, which an
    // earlier call may have changed.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 gboolean(rules::habits::prefers_dark(preference, own_setting_)), nullptr);
    rules::startup::log_decision("the desktop's colour scheme preference: " + std::string(preference_name(preference)));
}

void DesktopStyle::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer data) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    // g_variant_get needs a value that fits its format string, so the type is checked before
    // unpacking.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    // The two strings are borrowed from parameters and must not be freed; value is a new reference
    // that g_autoptr drops.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    // The subscription filters by namespace only, so changes to other appearance keys arrive here
    // as well.
    if (std::string_view(name_space) != appearance || std::string_view(key) != colour_scheme_key) return;
    static_cast<const DesktopStyle*>(data)->apply(rules::habits::desktop_preference(colour_scheme_in(value)));
}

rules::habits::ColourScheme desktop_colour_scheme() {
    gboolean prefers_dark = FALSE;
    g_autofree gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name",
                 &theme, nullptr);
    // GTK_THEME overrides the theme the settings name.
    const std::optional<std::string_view> forced = environment::value("GTK_THEME");
    const std::string_view named = theme ? theme : "";
    // An empty GTK_THEME counts as unset. The view named points into theme, which is freed only on
    // return.
    return rules::habits::colour_scheme(prefers_dark, forced && !forced->empty() ? *forced : named);
}

}  // namespace quarnel::shell
