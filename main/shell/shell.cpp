#include "shell.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <span>
#include <vector>

#include "base/diagnostics.hpp"
#include "desktop_style.hpp"
#include "dialogs.hpp"
#include "gobject_ptr.hpp"
#include "rules/restart.hpp"
#include "rules/sandbox_probe.hpp"
#include "rules/startup.hpp"
#include "server_probe.hpp"
#include "web_context.hpp"
#include "window.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::shell {
namespace {

// The handle that every thread may copy: it owns copies of the embedded
// values and shares the update state and the restart request, so it never
// reaches into the application, which ends with the main thread.
class Handle final : public updates::App {
public:
    Handle(std::shared_ptr<updates::Updates> updates, std::string product_name, std::string version,
           update_client::Settings settings, std::shared_ptr<rules::Restart> restart)
        : updates_(std::move(updates)),
          product_name_(std::move(product_name)),
          version_(std::move(version)),
          settings_(std::move(settings)),
          restart_(std::move(restart)) {}

    updates::Updates& updates() override { return *updates_; }
    std::string product_name() const override { return product_name_; }
    std::string version() const override { return version_; }
    update_client::Settings client_settings() const override { return settings_; }
    void show_dialog(updates::Dialog dialog, std::function<void(bool)> on_answer) override {
        shell::show_dialog(std::move(dialog), std::move(on_answer));
    }
    void request_restart() override { restart_->request(); }

private:
    std::shared_ptr<updates::Updates> updates_;
    std::string product_name_;
    std::string version_;
    update_client::Settings settings_;
    std::shared_ptr<rules::Restart> restart_;
};

void set_default_icon(std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    ObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
    } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
}

// The proxies that the desktop's settings give for an address, as GIO's
// resolver finds them for the web view too; none when it fails.
std::vector<std::string> desktop_proxies(const std::string& url) {
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
    std::vector<std::string> found;
    for (gchar** proxy = proxies; proxy != nullptr && *proxy != nullptr; ++proxy) found.emplace_back(*proxy);
    return found;
}

// The executable path here is the one file that the installer replaces and
// the restart starts again.
update_client::Settings client_settings_for(const rules::AppContext& context) {
    update_client::Settings settings;
    settings.current_version = context.version;
    settings.public_key = context.updater_public_key;
    settings.require_signed_version = context.require_signed_version;
    settings.package_kind = update_client::this_package_kind();
    if (auto path = update_client::executable_path()) settings.executable_path = *path;
    settings.desktop_proxy = desktop_proxies;
    return settings;
}

// GLib's own lookup, as the toolkit makes it.
rules::startup::ToolkitFolders toolkit_folders() {
    return {.home = g_get_home_dir(),
            .config = g_get_user_config_dir(),
            .data = g_get_user_data_dir(),
            .host_name = g_get_host_name()};
}

// The user's base folders as the engine finds them (GLib's own lookup).
std::vector<std::filesystem::path> engine_base_folders() {
    return {g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir(), g_get_user_runtime_dir()};
}

// The probe's answer, unless the engine's folders rule a sandbox out.
Status sandbox_possible(rules::sandbox_probe::Probe& probe) {
    Status possible = probe.result();
    if (possible) possible = rules::sandbox_probe::base_folders_allow(engine_base_folders());
    if (possible) possible = rules::sandbox_probe::room_for_sandbox_files(g_get_user_runtime_dir());
    return possible;
}

}  // namespace

Result<std::unique_ptr<Application>> make_application(rules::AppContext context, std::vector<std::string> arguments,
                                                      std::shared_ptr<ServerProbe> probe) {
    // The toolkit sees no command-line arguments: they are only passed on
    // when the application restarts itself.
    int argc = 1;
    char program[] = "quarnel-mail";
    char* argv_storage[] = {program, nullptr};
    char** argv = argv_storage;
    if (auto in_the_way = rules::startup::toolkit_file_in_the_way(rules::startup::toolkit_start_files(toolkit_folders())))
        return fail("Quarnel Mail could not start: " + *in_the_way);
    rules::sandbox_probe::Probe sandbox = rules::sandbox_probe::Probe::start();
    // Docks and task switchers find the desktop entry (com.quarnel.Mail.desktop)
    // by this name: it is the Wayland app id and the class of X11's WM_CLASS,
    // which the entry's StartupWMClass names. The class is set once the
    // toolkit has made its own from the program name.
    g_set_prgname(context.identifier.c_str());
    g_autoptr(GError) error = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error))
        return fail(std::string("Failed to initialize gtk backend!: ") +
                    (error ? error->message : "cannot open the display"));
    gdk_set_program_class(context.identifier.c_str());
    std::unique_ptr<Application> app(new Application());
    app->desktop_style_ = DesktopStyle::follow();
    app->context_ = std::move(context);
    app->probe_ = std::move(probe);
    // A plain file where a folder must be would stop the web process at
    // every start: the user is told, and this run keeps nothing.
    const auto in_the_way = folders_in_the_way(app->context_);
    if (in_the_way) {
        diagnostics::write_line("quarnel-mail", *in_the_way + "; until then nothing is kept");
        show_dialog({.title = app->context_.product_name,
                     .body = "Quarnel Mail can't keep your sign-in and settings: " + *in_the_way + ".",
                     .kind = updates::DialogKind::warning,
                     .buttons = std::nullopt},
                    [](bool) {});
    }
    const auto storage = in_the_way ? Storage::none : Storage::kept;
    if (storage == Storage::kept) app->data_folder_ = data_folder(app->context_);
    app->web_context_.reset(make_web_context(app->context_, &app->context_.content_security_policy,
                                             sandbox_possible(sandbox), storage));
    set_default_icon(app->context_.icon_png);

    auto settings = client_settings_for(app->context_);
    const rules::RestartActions actions{
        .end_loop = [] { g_idle_add([](gpointer) -> gboolean {
                             if (gtk_main_level() > 0) gtk_main_quit();
                             return G_SOURCE_REMOVE;
                         }, nullptr); },
        .start = rules::start_program};
    app->restart_ = std::make_shared<rules::Restart>(settings.executable_path, std::move(arguments), actions);
    app->handle_ = std::make_shared<Handle>(std::make_shared<updates::Updates>(), app->context_.product_name,
                                            app->context_.version_text, std::move(settings), app->restart_);
    return app;
}

Application::~Application() = default;

void Application::adopt_window(GtkWidget* window) {
    ++open_windows_;
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Application* app) { app->window_gone(); }), this);
}

void Application::window_gone() {
    if (--open_windows_ == 0 && gtk_main_level() > 0) gtk_main_quit();
}

int Application::run(links::Places places) {
    struct Start {
        Application* app;
        links::Places places;
    };
    // The main window opens once the loop is ready; without it the loop ends
    // at once with the start-up failure status.
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
        auto& start = *static_cast<Start*>(data);
        auto window = open_window(*start.app, start.places);
        if (!window) {
            start.app->exit_status_ = 101;
            diagnostics::write_line("Failed to setup app: " + window.error());
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        updates::start(start.app->handle());
        return G_SOURCE_REMOVE;
    }, new Start{this, std::move(places)}, [](gpointer data) { delete static_cast<Start*>(data); });
    restart_->loop_started();
    gtk_main();
    if (exit_status_ != 0) {
        restart_->abandon();
        return exit_status_;
    }
    restart_->finish();
    return 0;
}

}  // namespace quarnel::shell
