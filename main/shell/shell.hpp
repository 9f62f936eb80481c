// The window shell on GTK 3 and WebKitGTK 4.1: the application, which
// starts the toolkit, opens the main window, runs the event loop and gives
// the handle through which other threads reach it.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "gobject_ptr.hpp"
#include "links/places.hpp"
#include "rules/app_context.hpp"
#include "rules/navigation.hpp"
#include "rules/restart.hpp"
#include "updates/updates.hpp"

namespace quarnel::shell {

class ServerProbe;
class DesktopStyle;

class Application {
public:
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Opens the main window on places once the loop runs, starts the update
    // checks and runs the loop; returns the process exit status.
    int run(links::Places places);

    const rules::AppContext& context() const { return context_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    // The per-user data folder (site data, cookies, the zoom level), if any.
    const std::optional<std::filesystem::path>& data_folder() const { return data_folder_; }
    // The handle every thread may copy.
    updates::AppHandle handle() const { return handle_; }
    // The early probe of the mail server, or null when none was asked.
    const ServerProbe* server_probe() const { return probe_.get(); }

    // Windows the shell owns; the loop ends when the last one is gone.
    void adopt_window(GtkWidget* window);
    // What one click or key press may still start, in any window of the app.
    rules::navigation::GestureBudget& gestures() { return gestures_; }
    // The app's windows besides the main one.
    int open_popups() const { return open_popups_; }
    void popup_opened() { ++open_popups_; }
    void popup_closed() { --open_popups_; }

private:
    friend Result<std::unique_ptr<Application>> make_application(rules::AppContext, std::vector<std::string>,
                                                                 std::shared_ptr<ServerProbe>);
    Application() = default;
    void window_gone();

    rules::AppContext context_;
    std::optional<std::filesystem::path> data_folder_;
    ObjectPtr<WebKitWebContext> web_context_;
    std::shared_ptr<rules::Restart> restart_;
    updates::AppHandle handle_;
    std::shared_ptr<ServerProbe> probe_;
    std::shared_ptr<DesktopStyle> desktop_style_;
    rules::navigation::GestureBudget gestures_;
    int open_windows_ = 0;
    int open_popups_ = 0;
    int exit_status_ = 0;
};

// Starts the toolkit and makes the application; the error texts are the
// start-up diagnostics. probe may be null.
Result<std::unique_ptr<Application>> make_application(rules::AppContext context, std::vector<std::string> arguments,
                                                      std::shared_ptr<ServerProbe> probe);

}  // namespace quarnel::shell
