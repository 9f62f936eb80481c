// Which proxy an update request goes through. The client's own settings
// decide first, then the standard proxy variables of the environment (the
// HTTP client reads those itself), then the desktop's proxy settings for
// the request's address, which the program looks up and hands in as a value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::update_client {

// The desktop's proxies for an address, most preferred first, as URIs
// ("http://host:port", "socks5://host:port"; "direct://" means none). Called
// on the thread of the request, once per request.
using DesktopProxy = std::function<std::vector<std::string>(const std::string& url)>;

// The proxy schemes the HTTP client speaks (parsed, without ":").
bool is_proxy_scheme(std::string_view scheme);

struct ProxyRoute {
    std::optional<std::string> proxy;  // go through this one
    bool no_proxy = false;             // go direct, whatever the environment says
    // Neither: the HTTP client's default, which follows the environment.
    bool operator==(const ProxyRoute&) const = default;
};

// True when a proxy variable that the HTTP client reads is set and not empty
// (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY in either case but http_proxy).
bool proxy_environment_set(const std::function<const char*(const char*)>& lookup);
bool proxy_environment_set();

// The route for a request to url: the configured switch or proxy, else the
// environment, else the first desktop proxy the HTTP client can use.
ProxyRoute choose_proxy(const std::string& url, const std::optional<std::string>& configured, bool no_proxy,
                        bool environment_set, const DesktopProxy& desktop);

}  // namespace quarnel::update_client
