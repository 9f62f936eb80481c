// The mail web app's server, asked once as the program starts, so that the
// start page can hand over the moment it shows instead of asking only then.
#pragma once

#include <atomic>
#include <memory>

#include "links/url.hpp"

namespace quarnel::shell {

// Sends one GET without cookies, credentials, cache or redirects, on a
// thread of its own. All it can conclude is "the server answered" (any
// status but a redirect); a failure, a redirect or no answer yet leave the
// start page to probe under its own policy, as it always does.
class ServerProbe {
public:
    // The User-Agent it sends, so that a server (and a test) can tell it from the page.
    static constexpr const char* user_agent = "quarnel-mail start-up probe";
    static std::shared_ptr<ServerProbe> start(const links::Url& address);
    // Never waits.
    bool answered() const { return answered_.load(std::memory_order_acquire); }

private:
    void run(const std::string& address);
    std::atomic<bool> answered_{false};
};

}  // namespace quarnel::shell
