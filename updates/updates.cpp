#include "updates/updates.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "app_config/app_config.hpp"
#include "base/appimage.hpp"
#include "base/diagnostics.hpp"
#include "base/environment.hpp"
#include "base/threads.hpp"
#include "base/text.hpp"

namespace quarnel::updates {

namespace {

using update_client::EndpointParameter;
using update_client::EndpointPiece;
using update_client::EndpointValue;

// Below the service's base address: this program's folder, then what each
// check fills in.
const std::vector<std::string> program_folder = {"api", "updates", "quarnel-mail"};
const std::vector<EndpointPiece> check_path = {EndpointValue::target, EndpointValue::arch,
                                               EndpointValue::current_version};

// Error texts quote outside text only in short pieces; this bound keeps a
// line or a dialog small even if some path forgot to cut one.
constexpr std::size_t message_characters = 1000;

void write_error_line(std::string_view text) {
    diagnostics::write_line("updates", text::bounded(text, message_characters));
}

// An unsigned decimal with at most one leading "+"; nothing else, no overflow.
std::optional<std::uint64_t> parse_build_number(std::string_view text) {
    text = text::trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

void ignore_answer(bool) {}

Dialog information(std::string title, std::string body) {
    return Dialog{std::move(title), std::move(body), DialogKind::information, std::nullopt};
}

Dialog warning(std::string title, std::string body) {
    return Dialog{std::move(title), std::move(body), DialogKind::warning, std::nullopt};
}

// A thread that can't be created is reported as the failure of its job.
void run_in_background(std::function<void()> job, std::string_view failure_prefix) {
    if (Status started = threads::start(std::move(job)); !started) {
        write_error_line(std::string(failure_prefix) + started.error());
    }
}

// What a check found, as check() acts on it.
struct NothingToReport {};
using CheckOutcome = std::variant<Error, NoUpdate, std::string, NothingToReport>;

CheckOutcome to_check_outcome(DownloadOutcome outcome) {
    return std::visit([](auto&& value) -> CheckOutcome { return std::move(value); }, std::move(outcome));
}

// Clears `checking` however the check's work ends.
class CheckingGuard {
public:
    explicit CheckingGuard(std::atomic<bool>& checking) : checking_(checking) {}
    ~CheckingGuard() { checking_.store(false); }
    CheckingGuard(const CheckingGuard&) = delete;
    CheckingGuard& operator=(const CheckingGuard&) = delete;

private:
    std::atomic<bool>& checking_;
};

CheckOutcome find_outcome(const AppHandle& app, bool requested, const Steps& steps) {
    if (std::optional<std::string> version = app->updates().pending_version()) {
        if (requested) return *std::move(version);
        return NothingToReport{};
    }
    return to_check_outcome(steps.download(app));
}

// What a failure of each kind means to the user and what to do about it:
// the one place where kinds become words. A check's failures are of the
// first kinds; an installation's are install failures, or cancelled.
std::string failure_words(ErrorKind kind, const std::string& product) {
    switch (kind) {
        case ErrorKind::network: return product + " couldn't check for updates. Check your connection and try again.";
        case ErrorKind::server:
            return product + " couldn't check for updates. The update service didn't answer as it should; "
                             "try again later.";
        case ErrorKind::configuration:
            return product + " couldn't check for updates. Its update settings can't be used; the details "
                             "below say which.";
        case ErrorKind::verification:
            return product + " found an update that isn't signed with its key, so it was not installed.";
        case ErrorKind::install: return "The update couldn't be installed.";
        case ErrorKind::cancelled: return "The update was not installed.";
        case ErrorKind::failed: break;
    }
    return product + " couldn't check for updates. Try again later.";
}

std::string dialog_body(const AppHandle& app, const Error& error) {
    return failure_words(error.kind, app->product_name()) + "\n\n" + text::bounded(error.text, message_characters);
}

void report_check_failure(const AppHandle& app, bool requested, const Error& error) {
    write_error_line(error.text);
    if (!requested) return;
    app->show_dialog(warning("Update check failed", dialog_body(app, error)), ignore_answer);
}

void report_already_running(const AppHandle& app) {
    app->show_dialog(information("Checking for updates", "An update check is already running."), ignore_answer);
}

void report_up_to_date(const AppHandle& app, bool requested) {
    if (!requested) return;
    app->show_dialog(
        information("You're up to date", app->product_name() + " " + app->version() + " is the newest version."),
        ignore_answer);
}

void act_on_outcome(const AppHandle& app, bool requested, const Steps& steps, const CheckOutcome& outcome) {
    if (const auto* error = std::get_if<Error>(&outcome)) {
        report_check_failure(app, requested, *error);
    } else if (const auto* version = std::get_if<std::string>(&outcome)) {
        ask_to_restart_with(app, *version, steps);
    } else if (std::holds_alternative<NoUpdate>(outcome)) {
        report_up_to_date(app, requested);
    }
}

// What the user is told after an installation that did not succeed: a call
// the user made (dismissing the authorisation) is no failure to report.
enum class InstallAdvice { wait_for_next_answer, report_failure };

InstallAdvice advice_after_install(ErrorKind kind) {
    return kind == ErrorKind::cancelled ? InstallAdvice::wait_for_next_answer : InstallAdvice::report_failure;
}

void no_progress(std::size_t, std::optional<std::uint64_t>) {}
void no_finish() {}

Status install_pending(const PendingUpdate& pending) { return pending.update.install_package(pending.package); }

DownloadOutcome download_unguarded(const AppHandle& app);

// 30 seconds. A test build (one with a signing key of its own, never handed
// to users) takes the delay in seconds from QUARNEL_TEST_FIRST_CHECK_DELAY
// when that holds a number, so that end-to-end tests need not wait.
std::chrono::seconds first_check_delay() {
    constexpr std::chrono::seconds delay{30};
#ifdef QUARNEL_TEST_BUILD
    if (const auto value = environment::utf8_value("QUARNEL_TEST_FIRST_CHECK_DELAY")) {
        std::uint32_t seconds = 0;
        const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
        if (error == std::errc() && end == value->data() + value->size()) return std::chrono::seconds(seconds);
    }
#endif
    return delay;
}

// Ends early, with false, when the program quits.
bool sleep_for(std::chrono::seconds duration) { return threads::sleep_for(duration); }

}  // namespace

std::optional<std::string> Updates::pending_version() const {
    std::lock_guard lock(mutex_);
    if (!pending_) return std::nullopt;
    return pending_->update.version;
}

void Updates::put_pending(PendingUpdate update) {
    std::optional<PendingUpdate> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(pending_, std::move(update));
    }
    // `replaced` (a whole package in memory) is freed here, outside the lock.
}

std::optional<PendingUpdate> Updates::take_pending() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::nullopt);
}

Result<update_client::Endpoint> endpoint_for(std::optional<std::string_view> base, std::string_view build_number) {
    std::string base_text(base.value_or(app_config::default_update_base()));
    while (base_text.ends_with('/')) base_text.pop_back();
    std::vector<EndpointParameter> query;
    if (const std::optional<std::uint64_t> number = parse_build_number(build_number)) {
        query.push_back({"build", std::to_string(*number)});
    }
    auto refuse = [&](const std::string& why) -> Error {
        std::vector<EndpointPiece> path(program_folder.begin(), program_folder.end());
        path.insert(path.end(), check_path.begin(), check_path.end());
        const std::string address = update_client::describe_endpoint(base_text, path, query);
        return fail(ErrorKind::configuration, "bad update URL " + text::bounded(address) + ": " + why);
    };
    // Parsed as a folder, so that its own path stays and anything at its
    // end (a blank) stays inside the address rather than being trimmed.
    Result<links::Url> service = links::parse(base_text + "/");
    if (!service) return refuse(service.error());
    Result<links::Url> folder = links::with_path_and_query(*service, program_folder, {});
    if (!folder) return refuse(folder.error());
    return update_client::Endpoint{*std::move(folder), check_path, std::move(query)};
}

Result<update_client::Endpoint> endpoint() {
    return endpoint_for(environment::utf8_value("QUARNEL_UPDATES_URL"), app_config::build_number());
}

update_client::VersionRule version_rule() {
    return [](const semver::Version& current, const update_client::UpdateManifest& manifest) {
        return !semver::identical(current, manifest.version);
    };
}

Steps real_steps() { return Steps{download, install_pending}; }

CheckerSchedule real_schedule() {
    return CheckerSchedule{.first_delay = first_check_delay(), .pause = std::chrono::seconds(14400), .sleep = sleep_for};
}

void start(AppHandle app) { start_with(std::move(app), real_schedule(), real_steps()); }

void start_with(AppHandle app, CheckerSchedule schedule, Steps steps) {
    if (!appimage::running_as_appimage()) return;
    auto checker = [app = std::move(app), schedule = std::move(schedule), steps = std::move(steps)] {
        if (!schedule.sleep(schedule.first_delay)) return;
        do {
            check_with(app, false, steps);
        } while (schedule.sleep(schedule.pause));
    };
    run_in_background(std::move(checker), "update checker not started: ");
}

void check(const AppHandle& app, bool requested) { check_with(app, requested, real_steps()); }

void check_with(const AppHandle& app, bool requested, const Steps& steps) {
    if (!appimage::running_as_appimage()) return;
    Updates& updates = app->updates();
    if (updates.checking.exchange(true)) {
        // The running check tells its own outcome; the request is not lost
        // without a word.
        if (requested) report_already_running(app);
        return;
    }
    CheckOutcome outcome = [&] {
        CheckingGuard guard(updates.checking);
        return find_outcome(app, requested, steps);
    }();
    // A check cut short because the program quits has nothing to say.
    if (threads::stopping()) return;
    act_on_outcome(app, requested, steps, outcome);
}

DownloadOutcome download(const AppHandle& app) {
    try {
        return download_unguarded(app);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to download the update");
    }
}

namespace {

DownloadOutcome download_unguarded(const AppHandle& app) {
    Result<update_client::Endpoint> update_endpoint = endpoint();
    if (!update_endpoint) return std::move(update_endpoint).take_error();

    update_client::Settings settings = app->client_settings();
    settings.endpoints = {*std::move(update_endpoint)};
    settings.version_rule = version_rule();
    Result<update_client::UpdateClient> client = update_client::UpdateClient::build(std::move(settings));
    if (!client) return std::move(client).take_error();

    Result<std::optional<update_client::AvailableUpdate>> found = client->find_update();
    if (!found) return std::move(found).take_error();
    if (!found->has_value()) return NoUpdate{};

    update_client::AvailableUpdate& update = **found;
    Result<installer::Bytes> package = update.fetch_package(no_progress, no_finish);
    if (!package) return std::move(package).take_error();

    std::string version = update.version;
    app->updates().put_pending(PendingUpdate{std::move(update), *std::move(package)});
    return version;
}

}  // namespace

void ask_to_restart(const AppHandle& app, const std::string& version) {
    ask_to_restart_with(app, version, real_steps());
}

void ask_to_restart_with(const AppHandle& app, const std::string& version, Steps steps) {
    Dialog question = information(
        "Update ready", app->product_name() + " " + version +
                            " is ready. Restart now to finish updating. Or keep working and restart later.");
    question.buttons = std::pair<std::string, std::string>("Restart Now", "Later");
    // The answer comes on a thread of its own: the installation runs there.
    app->show_dialog(std::move(question), [app, steps = std::move(steps)](bool affirmative) {
        if (affirmative) install_and_restart_with(app, steps);
    });
}

void install_and_restart(const AppHandle& app) { install_and_restart_with(app, real_steps()); }

void install_and_restart_with(const AppHandle& app, const Steps& steps) {
    std::optional<PendingUpdate> pending = app->updates().take_pending();
    if (!pending) return;
    Status installed = steps.install(*pending);
    if (installed) {
        app->request_restart();
        return;
    }
    switch (advice_after_install(installed.error_kind())) {
        case InstallAdvice::wait_for_next_answer:
            // Nothing changed: the update waits for the next "Restart Now".
            write_error_line("install cancelled");
            app->updates().put_pending(*std::move(pending));
            return;
        case InstallAdvice::report_failure:
            write_error_line("install failed: " + installed.error());
            app->show_dialog(warning("Update failed", dialog_body(app, installed.failure())), ignore_answer);
            return;
    }
}

}  // namespace quarnel::updates
