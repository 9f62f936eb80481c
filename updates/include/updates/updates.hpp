// When the application looks for a new version of itself, what the user is
// told, and how a verified package becomes the running program. Plain C++:
// everything it needs from the window shell comes through `App`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "links/url.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::updates {

struct PendingUpdate {
    update_client::AvailableUpdate update;
    installer::Bytes package;
};

// The process-wide update state.
class Updates {
public:
    std::atomic<bool> checking{false};

    std::optional<std::string> pending_version() const;
    void put_pending(PendingUpdate update);
    std::optional<PendingUpdate> take_pending();

private:
    mutable std::mutex mutex_;
    std::optional<PendingUpdate> pending_;
};

enum class DialogKind { information, warning };

struct Dialog {
    std::string title;
    std::string body;
    DialogKind kind = DialogKind::information;
    // Affirmative and cancel labels; none means the single default OK button.
    std::optional<std::pair<std::string, std::string>> buttons;
};

// What this module needs from the running application. Any thread may hold
// a handle and call it.
class App {
public:
    virtual ~App() = default;
    virtual Updates& updates() = 0;
    virtual std::string product_name() const = 0;
    virtual std::string version() const = 0;
    // Client settings without endpoints and version rule: current version,
    // public key, requireSignedVersion, executable path, package kind.
    virtual update_client::Settings client_settings() const = 0;
    // Shows a dialog and returns at once; on_answer(affirmative) runs later,
    // on a thread of its own that holds no lock of this module and may do
    // long work (never the windowing thread).
    virtual void show_dialog(Dialog dialog, std::function<void(bool affirmative)> on_answer) = 0;
    // Asks the shell to end its event loop and start the program again.
    virtual void request_restart() = 0;
};

using AppHandle = std::shared_ptr<App>;

// The one update endpoint, from QUARNEL_UPDATES_URL (read at every call):
// that base address, without trailing "/", then the segments "api",
// "updates", "quarnel-mail", the target, the architecture and the current
// version, and "build=<number>" as the query when the build number reads as
// one. The client fills in the values and encodes each piece once.
Result<update_client::Endpoint> endpoint();
// The same from a value already read (nullopt = unset or not UTF-8).
Result<update_client::Endpoint> endpoint_for(std::optional<std::string_view> base, std::string_view build_number);

// Starts the automatic checker thread when running as an AppImage.
void start(AppHandle app);
// One check, automatic (requested = false) or asked for by the page.
void check(const AppHandle& app, bool requested);

struct NoUpdate {};
using DownloadOutcome = std::variant<Error, NoUpdate, std::string /* announced version */>;
DownloadOutcome download(const AppHandle& app);

void ask_to_restart(const AppHandle& app, const std::string& version);
void install_and_restart(const AppHandle& app);

// The program's version rule: an announced release is an update exactly when
// it differs from the running version in any part, build metadata included.
update_client::VersionRule version_rule();

// The steps that leave the process (network, installation), replaceable so
// that the flows above can run against stand-ins. The plain functions above
// use real_steps().
struct Steps {
    std::function<DownloadOutcome(const AppHandle&)> download;
    std::function<Status(const PendingUpdate&)> install;
};
Steps real_steps();

// When the automatic checker runs; real_schedule() holds the program's
// values. sleep() returning false ends the checker; the real one does so
// when the program quits (threads::stop_all), so the checker ends with it.
struct CheckerSchedule {
    std::chrono::seconds first_delay;
    std::chrono::seconds pause;
    std::function<bool(std::chrono::seconds)> sleep;
};
CheckerSchedule real_schedule();

void start_with(AppHandle app, CheckerSchedule schedule, Steps steps);
void check_with(const AppHandle& app, bool requested, const Steps& steps);
void ask_to_restart_with(const AppHandle& app, const std::string& version, Steps steps);
void install_and_restart_with(const AppHandle& app, const Steps& steps);

}  // namespace quarnel::updates
