// Quarnel Mail: start-up. Builds the trusted places, assembles the window
// shell with its facilities and shared state, builds the application context
// on a thread with an 8 MiB stack, and hands the main thread to the loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/threads.hpp"
#include "links/places.hpp"
#include "server_probe.hpp"
#include "shell.hpp"
#include "window.hpp"
#include "rules/startup.hpp"
#include "ui/assets.hpp"
#include "updates/updates.hpp"

namespace {

using namespace quarnel;

constexpr std::size_t context_thread_stack = 8388608;
constexpr int start_up_failure = 101;
constexpr std::chrono::seconds background_grace{5};

// The context is built on a short-lived thread whose stack size is set
// explicitly, independent of the process defaults.
Result<rules::AppContext> build_context_on_thread() {
    std::optional<Result<rules::AppContext>> result;
    Status ran = threads::run_and_wait([&result] { result.emplace(rules::build_app_context()); },
                                       threads::Shape{"app-context", context_thread_stack});
    if (!ran) return fail("unable to create thread with 8MiB stack: " + ran.error());
    if (!result || !*result)
        return fail("the generated application context failed during creation: " +
                    (result ? result->error() : std::string("no result")));
    return std::move(**result);
}

int fail_start(const std::string& diagnostic) {
    diagnostics::write_line(diagnostic);
    // The start-up probe may still be loading the network's modules; a
    // process that ends under it can run their constructors a second time
    // (GLib's type system then aborts). The same wait as after a run.
    if (!threads::stop_all(background_grace)) std::quick_exit(start_up_failure);
    return start_up_failure;
}

}  // namespace

int main(int argc, char** argv) {
    rules::startup::log_timing("main");
    auto places = std::make_shared<links::Places>(links::Places::from_environment());
    const std::string mail_origin = links::serialized_origin(places->mail);
    // Asked now, the server has usually answered by the time the start page
    // shows; only where the start page's own policy would let it ask too.
    auto probe = rules::startup::connect_src_admits(ui::policy_connecting_to(ui::content_security_policy(), mail_origin),
                                                  places->mail)
                     ? shell::ServerProbe::start(places->mail)
                     : nullptr;

    shell::Builder builder;
    builder.add_facility(shell::Facility::url_opener, shell::LinkClickScript::on)
        .manage(std::make_shared<updates::Updates>())
        .manage(std::move(probe))
        .setup([places = std::move(places)](shell::Application& app) mutable -> Status {
            // The places live only until the window has its own copy.
            const auto taken = std::exchange(places, nullptr);
            auto window = shell::open_window(app, *taken);
            if (!window) return std::move(window).take_error();
            updates::start(app.handle());
            return {};
        });

    auto context = build_context_on_thread();
    if (!context) return fail_start(context.error());
    // The start page probes the mail web app wherever the environment put it.
    context->content_security_policy = ui::policy_connecting_to(context->content_security_policy, mail_origin);

    // Arguments are only passed on when the application restarts itself.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto app = builder.build(std::move(*context), std::move(arguments));
    if (!app) return fail_start(app.error());
    const int status = (*app)->run();
    // Checks and installations end (a transfer within a second) before
    // static objects go; one that waits for something else, such as a
    // password dialog, is left to the end of the process.
    if (!threads::stop_all(background_grace)) std::quick_exit(status);
    return status;
}
