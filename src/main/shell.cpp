/*
 * Builds the GTK and WebKit side of the application and runs its main loop. build_app_context
 * gathers the embedded values, Builder collects what the application needs, and build turns both
 * into an Application with a web context and a Handle. run queues the setup hook, stays in the
 * loop until the last window goes, the hook fails or a restart is asked for, and in the last case
 * starts the program again. Other threads use the Handle, which posts dialogs and restarts to the
 * GTK thread; the shared loop_running_ tells it whether the loop is there to end.
 */
#include "main/shell.hpp"

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app_config/app_config.hpp"
#include "links/places.hpp"
#include "ui/assets.hpp"
#include "update_client/update_client.hpp"

extern char** environ;

namespace quarnel::shell {
namespace {

// Drops one reference, so a GObjectPtr must be given a reference it owns; a borrowed pointer would
// be released once too often.
template <class T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The handle that every thread may copy: the shared state, the embedded
// values, dialogs and the restart request.
class Handle final : public updates::App {
public:
    Handle(std::shared_ptr<updates::Updates> updates, std::string product_name,
           std::string version, update_client::Settings settings,
           std::shared_ptr<std::atomic<bool>> loop_running, std::function<void()> quit_for_restart,
           std::function<void()> restart_now)
        : updates_(std::move(updates)),
          product_name_(std::move(product_name)),
          version_(std::move(version)),
          settings_(std::move(settings)),
          loop_running_(std::move(loop_running)),
          quit_for_restart_(std::move(quit_for_restart)),
          restart_now_(std::move(restart_now)) {}

    updates::Updates& updates() override { return *updates_; }
    std::string product_name() const override { return product_name_; }
    std::string version() const override { return version_; }
    update_client::Settings client_settings() const override { return settings_; }
    void show_dialog(updates::Dialog dialog, std::function<void(bool)> on_answer) override;
    void request_restart() override;

private:
    std::shared_ptr<updates::Updates> updates_;
    std::string product_name_;
    std::string version_;
    update_client::Settings settings_;
    // Shared with the Application, which sets it around gtk_main; atomic because request_restart
    // may read it on another thread.
    std::shared_ptr<std::atomic<bool>> loop_running_;
    // This callback and the next hold a bare Application pointer, so the Application must outlive
    // a restart request made through this Handle.
    std::function<void()> quit_for_restart_;
    std::function<void()> restart_now_;
};

struct DialogJob {
    updates::Dialog dialog;
    std::function<void(bool)> on_answer;
};

// Takes back ownership of the job made in show_dialog, which is freed on return. Only
// GTK_RESPONSE_ACCEPT counts as yes: Cancel, closing the window and the plain OK button, which
// sends GTK_RESPONSE_OK, give false.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    const bool affirmative = response == GTK_RESPONSE_ACCEPT;
    // The answer's consequences (an installation, say) never run on the
    // windowing thread.
    if (job->on_answer) std::thread(std::move(job->on_answer), affirmative).detach();
}

gboolean show_dialog_now(gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    const auto& spec = job->dialog;
    const GtkMessageType type =
        spec.kind == updates::DialogKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The body is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               spec.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
                                               spec.body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    if (spec.buttons) {
        // In buttons, first is the affirmative label and second the negative one. The negative
        // button is added first, and Enter chooses the affirmative one by default.
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons->second.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

void Handle::show_dialog(updates::Dialog dialog, std::function<void(bool)> on_answer) {
    // g_idle_add may be called from any thread; the dialog itself is built later on the GTK
    // thread. The job travels as a raw pointer through show_dialog_now to on_dialog_response,
    // which frees it.
    g_idle_add(show_dialog_now, new DialogJob{std::move(dialog), std::move(on_answer)});
}

void Handle::request_restart() {
    // With the loop running, the new program starts only after run has left gtk_main. Without it a
    // queued callback might not be handled, so the program is started right here and this process
    // exits.
    if (loop_running_->load()) {
        quit_for_restart_();
    } else {
        restart_now_();
        std::exit(0);
    }
}

// An AppImage restarts from the image file, because /proc/self/exe would point into its mount,
// which goes away with the process. If the link cannot be read the result is empty, and
// start_program then does nothing.
std::string program_to_restart(bool has_appimage, const std::string& appimage) {
    if (has_appimage) return appimage;
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

void start_program(const std::string& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return;
    // The pointers borrow from program and arguments, which outlive the call. The null entry ends
    // the list, and posix_spawn takes program as a path without searching PATH.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Failures are not reported: the application is already ending.
    (void)posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* policy = static_cast<const std::string*>(data);
    const ui::Asset& asset = ui::resolve(webkit_uri_scheme_request_get_uri(request));
    // The stream reads the asset's bytes in place and does not free them, so they must stay valid
    // until WebKit has read them, which can be after this function returns.
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
    const std::string content_type(asset.content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The comparison is exact: the policy goes out with the type text/html, but not with one that
    // has a charset added.
    if (asset.content_type == "text/html") {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// policy reaches on_asset_request as a bare pointer, so the string must keep its address while the
// scheme is registered. The caller owns the returned context. Without a data home, no folder or
// cookie file is set and WebKit's defaults apply.
WebKitWebContext* make_web_context(const AppContext& context, const std::string* policy) {
    WebKitWebContext* web_context = nullptr;
    if (auto home = data_home()) {
        const std::string folder = (std::filesystem::path(*home) / context.identifier).string();
        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", folder.c_str(), "base-cache-directory", folder.c_str(), nullptr));
        web_context = webkit_web_context_new_with_website_data_manager(data.get());
        const std::string cookies = (std::filesystem::path(folder) / "cookies").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    } else {
        web_context = webkit_web_context_new();
    }
    const std::string scheme(links::local_asset_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_asset_request,
                                           const_cast<std::string*>(policy), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Remote pages may neither load nor embed the local files.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    return web_context;
}

void set_default_icon(std::span<const std::uint8_t> png) {
    if (png.empty()) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
    } else {
        // A loader must be closed before its last reference is dropped, even when writing failed.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
}

update_client::Settings client_settings_for(const AppContext& context) {
    update_client::Settings settings;
    settings.current_version = context.version;
    settings.public_key = context.updater_public_key;
    settings.require_signed_version = context.require_signed_version;
    settings.package_kind = update_client::this_package_kind();
    if (auto path = update_client::executable_path()) settings.executable_path = *path;
    return settings;
}

}  // namespace

// Accepts only absolute paths. XDG_DATA_HOME=/data gives /data; if it is unset, empty or relative,
// HOME=/home/user gives /home/user/.local/share.
std::optional<std::string> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return (std::filesystem::path(home) / ".local" / "share").string();
    return std::nullopt;
}

Result<AppContext> build_app_context() {
    AppContext context;
    context.product_name = std::string(app_config::product_name());
    context.version_text = std::string(app_config::version_text());
    auto version = semver::parse(context.version_text);
    if (!version) return fail("the embedded version \"" + context.version_text + "\" is invalid: " + version.error());
    context.version = std::move(*version);
    context.identifier = std::string(app_config::identifier());
    context.package_name = std::string(app_config::package_name());
    context.description = std::string(app_config::description());
    context.content_security_policy = ui::content_security_policy();
    context.updater_public_key = std::string(app_config::updater_public_key());
    context.require_signed_version = app_config::require_signed_version();
    context.icon_png = app_config::default_icon_png();
    return context;
}

Builder& Builder::add_facility(Facility facility, LinkClickScript script) {
    facilities_.push_back(facility);
    // The script matters only for url_opener and is dropped for other facilities; adding
    // url_opener again replaces the earlier script.
    if (facility == Facility::url_opener) link_click_script_ = script;
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    hook_ = std::move(hook);
    return *this;
}

Result<std::unique_ptr<Application>> Builder::build(AppContext context, std::vector<std::string> arguments) {
    // The toolkit sees no command-line arguments: they are only passed on
    // when the application restarts itself.
    int argc = 1;
    char program[] = "quarnel-mail";
    char* argv_storage[] = {program, nullptr};
    char** argv = argv_storage;
    GError* raw_error = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &raw_error)) {
        GErrorPtr error(raw_error);
        return fail(std::string("Failed to initialize gtk backend!: ") +
                    (error ? error->message : "cannot open the display"));
    }
    std::unique_ptr<Application> app(new Application());
    app->context_ = std::move(context);
    app->facilities_ = std::move(facilities_);
    app->link_click_script_ = link_click_script_;
    app->states_ = std::move(states_);
    app->hook_ = std::move(hook_);
    app->arguments_ = std::move(arguments);
    if (const char* appimage = std::getenv("APPIMAGE")) {
        app->has_appimage_at_start_ = true;
        app->appimage_at_start_ = appimage;
    }
    // context_ must already be in its final place, since the scheme handler keeps the address of
    // the policy inside it. The Application lives on the heap, so handing on the unique_ptr does
    // not move it.
    app->web_context_ = make_web_context(app->context_, &app->context_.content_security_policy);
    set_default_icon(app->context_.icon_png);

    auto updates = app->state<updates::Updates>();
    if (!updates) return fail("Quarnel Mail could not start: the update state was not registered");
    Application* raw = app.get();
    app->handle_ = std::make_shared<Handle>(
        std::move(updates), app->context_.product_name, app->context_.version_text,
        client_settings_for(app->context_), app->loop_running_,
        [raw] { g_idle_add([](gpointer data) -> gboolean {
                    static_cast<Application*>(data)->quit_for_restart();
                    return G_SOURCE_REMOVE;
                }, raw); },
        [raw] { start_program(program_to_restart(raw->has_appimage_at_start_, raw->appimage_at_start_),
                              raw->arguments_); });
    return app;
}

Application::~Application() {
    if (web_context_) g_object_unref(web_context_);
}

bool Application::has_facility(Facility facility) const {
    for (Facility added : facilities_)
        if (added == facility) return true;
    return false;
}

void Application::adopt_window(GtkWidget* window) {
    ++open_windows_;
    // With two windows, closing one leaves a count of 1 and the loop runs on; closing the other
    // gives 0 and ends it.
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](Application* app) { app->window_gone(); }), this);
}

void Application::window_gone() {
    // Outside gtk_main the level is 0 and there is no loop to quit, so a window destroyed then
    // only lowers the count.
    if (--open_windows_ == 0 && gtk_main_level() > 0) gtk_main_quit();
}

void Application::quit_for_restart() {
    // Set before quitting, since run looks at the flag once gtk_main has returned.
    restart_requested_->store(true);
    if (gtk_main_level() > 0) gtk_main_quit();
}

int Application::run() {
    // The setup hook runs once the loop is ready.
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
        auto* app = static_cast<Application*>(data);
        if (Status status = app->hook_(*app); !status) {
            // A nonzero status makes run return before it looks at a restart request, so a failed
            // setup does not start the program again.
            app->exit_status_ = 101;
            g_printerr("Failed to setup app: error encountered during setup hook: %s\n", status.error().c_str());
            gtk_main_quit();
        }
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    // Set before gtk_main: a restart requested from now on is queued as an idle callback, which
    // the loop picks up once it runs. Clearing it afterwards sends a late request down the direct
    // path in Handle::request_restart.
    loop_running_->store(true);
    gtk_main();
    loop_running_->store(false);
    if (exit_status_ != 0) return exit_status_;
    if (restart_requested_->load())
        start_program(program_to_restart(has_appimage_at_start_, appimage_at_start_), arguments_);
    return 0;
}

}  // namespace quarnel::shell
