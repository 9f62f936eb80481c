#include "update_client/proxy.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/environment.hpp"

namespace quarnel::update_client {
namespace {

// curl takes http_proxy in lower case only: the upper-case form may come
// from a CGI request header.
constexpr std::array proxy_variables{"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                     "no_proxy", "NO_PROXY"};

// A desktop proxy URI as the HTTP client takes it, or none when it can't.
// Desktop settings say "socks" for a SOCKS server of either version; version
// 5 is what such servers speak today.
std::optional<std::string> usable_proxy(std::string_view uri) {
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = uri.substr(0, colon);
    if (scheme == "socks") return "socks5" + std::string(uri.substr(colon));
    if (is_proxy_scheme(scheme)) return std::string(uri);
    return std::nullopt;
}

}  // namespace

bool is_proxy_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> schemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

bool proxy_environment_set(const std::function<const char*(const char*)>& lookup) {
    for (const char* name : proxy_variables) {
        const char* value = lookup(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

bool proxy_environment_set() {
    return proxy_environment_set([](const char* name) -> const char* {
        const std::optional<std::string_view> value = environment::value(name);
        return value ? value->data() : nullptr;
    });
}

ProxyRoute choose_proxy(const std::string& url, const std::optional<std::string>& configured, bool no_proxy,
                        bool environment_set, const DesktopProxy& desktop) {
    if (no_proxy) return {std::nullopt, true};
    if (configured) return {configured, false};
    if (environment_set || !desktop) return {};
    for (const std::string& uri : desktop(url)) {
        if (uri == "direct://") return {std::nullopt, true};
        if (auto proxy = usable_proxy(uri)) return {std::move(proxy), false};
    }
    return {};
}

}  // namespace quarnel::update_client
