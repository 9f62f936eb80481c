// A stand-in for the window shell: records dialogs and restart requests, and
// lets a test wait for what detached threads do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updates/updates.hpp"

namespace quarnel::updates::testing {

struct ShownDialog {
    Dialog dialog;
    std::function<void(bool)> on_answer;
    // What the updates state looked like while the dialog was being shown.
    bool checking_when_shown = false;
    std::optional<std::string> pending_when_shown;
};

class FakeApp : public App {
public:
    Updates& updates() override { return updates_; }
    std::string product_name() const override { return "Quarnel Mail"; }
    std::string version() const override { return "0.1.0-build.9"; }
    update_client::Settings client_settings() const override { return settings; }

    void show_dialog(Dialog dialog, std::function<void(bool)> on_answer) override {
        ShownDialog shown{std::move(dialog), std::move(on_answer), updates_.checking.load(),
                          updates_.pending_version()};
        std::lock_guard lock(mutex_);
        dialogs_.push_back(std::move(shown));
        changed_.notify_all();
    }

    void request_restart() override {
        std::lock_guard lock(mutex_);
        ++restarts_;
        changed_.notify_all();
    }

    std::vector<ShownDialog> dialogs() const {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }

    // Stored answers hold handles to this app; drop them so it can go.
    void forget_dialogs() {
        std::lock_guard lock(mutex_);
        dialogs_.clear();
    }

    int restarts() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }

    // The dialogs once there are at least `count` of them (or after a timeout).
    std::vector<ShownDialog> wait_for_dialogs(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return dialogs_.size() >= count; });
        return dialogs_;
    }

    int wait_for_restarts(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return restarts_ >= count; });
        return restarts_;
    }

    update_client::Settings settings;

private:
    static constexpr std::chrono::seconds timeout{10};
    Updates updates_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ShownDialog> dialogs_;
    int restarts_ = 0;
};

// The words the user reads first when a check fails, for each kind of
// failure; the error's own text follows after a blank line.
inline const std::map<ErrorKind, std::string> check_failed_words = {
    {ErrorKind::network, "Quarnel Mail couldn't check for updates. Check your connection and try again."},
    {ErrorKind::server,
     "Quarnel Mail couldn't check for updates. The update service didn't answer as it should; try again later."},
    {ErrorKind::configuration,
     "Quarnel Mail couldn't check for updates. Its update settings can't be used; the details below say which."},
    {ErrorKind::verification, "Quarnel Mail found an update that isn't signed with its key, so it was not installed."},
    {ErrorKind::failed, "Quarnel Mail couldn't check for updates. Try again later."},
};

inline std::string check_failed_body(ErrorKind kind, const std::string& error) {
    return check_failed_words.at(kind) + "\n\n" + error;
}

inline const std::string install_failed_words = "The update couldn't be installed.";

// Sets or unsets an environment variable for one test, restoring it after.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string name) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
    }
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) { set(value); }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& value) { setenv(name_.c_str(), value.c_str(), 1); }
    void unset() { unsetenv(name_.c_str()); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace quarnel::updates::testing
