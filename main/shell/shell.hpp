// The window shell on GTK 3 and WebKitGTK 4.1: the application builder with
// its facilities, the registry of shared state, the setup hook, the event
// loop and the handle through which other threads reach the application.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "rules/app_context.hpp"
#include "rules/restart.hpp"
#include "gobject_ptr.hpp"
#include "updates/updates.hpp"

namespace quarnel::shell {

// The facilities the window consults; dialogs and the updater are always
// there, through the application handle.
enum class Facility { url_opener };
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
    Result<std::unique_ptr<Application>> build(rules::AppContext context, std::vector<std::string> arguments);

private:
    std::vector<Facility> facilities_;
    LinkClickScript link_click_script_ = LinkClickScript::off;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook hook_;
};

class Application {
public:
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop; returns the process exit status.
    int run();

    const rules::AppContext& context() const { return context_; }
    bool has_facility(Facility facility) const;
    bool link_click_script() const { return link_click_script_ == LinkClickScript::on; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    // The per-user data folder (site data, cookies, the zoom level), if any.
    const std::optional<std::filesystem::path>& data_folder() const { return data_folder_; }
    // The handle every thread may copy.
    updates::AppHandle handle() const { return handle_; }

    // State registered with Builder::manage, or null.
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
    void window_gone();

    rules::AppContext context_;
    std::vector<Facility> facilities_;
    LinkClickScript link_click_script_ = LinkClickScript::off;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook hook_;
    std::optional<std::filesystem::path> data_folder_;
    ObjectPtr<WebKitWebContext> web_context_;
    std::shared_ptr<rules::Restart> restart_;
    updates::AppHandle handle_;
    int open_windows_ = 0;
    int exit_status_ = 0;
};

}  // namespace quarnel::shell
