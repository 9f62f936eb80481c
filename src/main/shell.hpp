// The window shell on GTK 3 and WebKitGTK 4.1: the application builder with
// its facilities, the registry of shared state, the setup hook, the event
// loop, native message dialogs and the restart request.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "update_client/semver.hpp"
#include "updates/updates.hpp"

namespace quarnel::shell {

// What the application is built from; made on the context-building thread.
struct AppContext {
    std::string product_name;
    std::string version_text;
    semver::Version version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string content_security_policy;  // with the start script's hash
    std::string updater_public_key;
    bool require_signed_version = true;
    std::span<const std::uint8_t> icon_png;
};

Result<AppContext> build_app_context();

enum class Facility { url_opener, dialogs, updater };
enum class LinkClickScript { off, on };

class Application;
using SetupHook = std::function<Status(Application&)>;

class Builder {
public:
    Builder& add_facility(Facility facility, LinkClickScript script = LinkClickScript::off);
    template <class T>
    Builder& manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook);
    // Initialises the toolkit; the error texts are the start-up diagnostics.
    Result<std::unique_ptr<Application>> build(AppContext context, std::vector<std::string> arguments);

private:
    std::vector<Facility> facilities_;
    LinkClickScript link_click_script_ = LinkClickScript::off;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook hook_;
};

class Application {
public:
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop; returns the process exit status.
    int run();

    const AppContext& context() const { return context_; }
    bool has_facility(Facility facility) const;
    bool link_click_script() const { return link_click_script_ == LinkClickScript::on; }
    WebKitWebContext* web_context() const { return web_context_; }
    // The handle every thread may copy.
    updates::AppHandle handle() const { return handle_; }

    template <class T>
    std::shared_ptr<T> state() const {
        auto found = states_.find(std::type_index(typeid(T)));
        return found == states_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

    // Windows the shell owns; the loop ends when the last one is gone.
    void adopt_window(GtkWidget* window);

private:
    friend class Builder;
    Application() = default;
    void quit_for_restart();
    void window_gone();

    AppContext context_;
    std::vector<Facility> facilities_;
    LinkClickScript link_click_script_ = LinkClickScript::off;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook hook_;
    std::vector<std::string> arguments_;
    std::string appimage_at_start_;
    bool has_appimage_at_start_ = false;
    WebKitWebContext* web_context_ = nullptr;
    updates::AppHandle handle_;
    int open_windows_ = 0;
    int exit_status_ = 0;
    std::shared_ptr<std::atomic<bool>> loop_running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> restart_requested_ = std::make_shared<std::atomic<bool>>(false);
};

// The user's XDG data home (~/.local/share), if it can be determined.
std::optional<std::string> data_home();

}  // namespace quarnel::shell
