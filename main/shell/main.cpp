// Quarnel Mail: start-up. Builds the trusted places, asks the mail server
// early, builds the application context and the window shell, and hands the
// main thread to the loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/threads.hpp"
#include "links/places.hpp"
#include "server_probe.hpp"
#include "shell.hpp"
#include "rules/startup.hpp"
#include "ui/assets.hpp"

namespace {

using namespace quarnel;

constexpr int start_up_failure = 101;
constexpr std::chrono::seconds background_grace{5};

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
    links::Places places = links::Places::from_environment();
    const std::string mail_origin = links::serialized_origin(places.mail);
    // Asked now, the server has usually answered by the time the start page
    // shows; only where the start page's own policy would let it ask too.
    auto probe = rules::startup::connect_src_admits(ui::policy_connecting_to(ui::content_security_policy(), mail_origin),
                                                  places.mail)
                     ? shell::ServerProbe::start(places.mail)
                     : nullptr;

    auto context = rules::build_app_context();
    if (!context) return fail_start("the generated application context failed during creation: " + context.error());
    // The start page probes the mail web app wherever the environment put it.
    context->content_security_policy = ui::policy_connecting_to(context->content_security_policy, mail_origin);

    // Arguments are only passed on when the application restarts itself.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto app = shell::make_application(std::move(*context), std::move(arguments), std::move(probe));
    if (!app) return fail_start(app.error());
    const int status = (*app)->run(std::move(places));
    // Checks and installations end (a transfer within a second) before
    // static objects go; one that waits for something else, such as a
    // password dialog, is left to the end of the process.
    if (!threads::stop_all(background_grace)) std::quick_exit(status);
    return status;
}
