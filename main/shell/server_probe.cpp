#include "server_probe.hpp"

#include <libsoup/soup.h>

#include "base/threads.hpp"
#include "gobject_ptr.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

// The answer is of use only until the window opens; a slower server is the
// start page's to wait for, and the thread must not hold up the end.
constexpr guint probe_seconds = 3;

bool is_redirect(guint status) { return status >= 300 && status < 400; }

}  // namespace

std::shared_ptr<ServerProbe> ServerProbe::start(const links::Url& address) {
    auto probe = std::make_shared<ServerProbe>();
    // The desktop's proxy resolver is made here, before the thread and the
    // toolkit need it. Made by the thread's first connection while GDK opens
    // a Wayland display (which reads GSettings), GIO's module lock and its
    // settings backend's one-time set-up waited for each other for good:
    // the program hung before its window showed.
    g_proxy_resolver_get_default();
    // Without the thread the start page probes by itself: nothing is lost.
    (void)threads::start([probe, href = rules::startup::probe_address(address)] { probe->run(href); });
    return probe;
}

void ServerProbe::run(const std::string& address) {
    // The session's sockets belong to this thread's own context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        // A session without a cookie jar, cache or credentials of its own.
        ObjectPtr<SoupSession> session(soup_session_new_with_options("timeout", probe_seconds, "user-agent", user_agent, nullptr));
        ObjectPtr<SoupMessage> message(soup_message_new("GET", address.c_str()));
        if (message) {
            soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
            soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Cache-Control", "no-store");
            g_autoptr(GError) error = nullptr;
            ObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &error));
            if (body && !is_redirect(soup_message_get_status(message.get()))) {
                answered_.store(true, std::memory_order_release);
                rules::startup::log_timing("probe answered");
            }
            if (body) g_input_stream_close(body.get(), nullptr, nullptr);
        }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace quarnel::shell
