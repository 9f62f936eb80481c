/*
 * Tables of cases pin two functions of the update client: choose_proxy, which turns explicit
 * settings, the environment and the desktop's answer into one ProxyRoute, and
 * proxy_environment_set, which tells whether the environment holds a proxy variable that counts.
 * Both receive their outside source as a callable, so the cases depend neither on the real desktop
 * nor on the variables of the test process. The tests of choose_proxy pass its environment flag by
 * hand, which keeps the two functions apart.
 */
#include "update_client/proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarnel::update_client {
namespace {

constexpr const char* address = "https://updates.quarnel.test/api/updates/quarnel-mail";

TEST(ChooseProxy, SettingsThenEnvironmentThenTheDesktopsFirstUsableProxy) {
    // `want` is compared as a whole. Its flag is true in the rows that demand a direct connection,
    // and a default route, written {}, leaves the choice to the HTTP client.
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        bool no_proxy;
        bool environment_set;
        std::vector<std::string> desktop;
        ProxyRoute want;
    };
    const Case cases[] = {
        {"nothing anywhere: the HTTP client's default", std::nullopt, false, false, {}, {}},
        {"desktop proxy", std::nullopt, false, false, {"http://proxy.corp.test:3128"},
         {"http://proxy.corp.test:3128", false}},
        // direct:// is the desktop's "no proxy": the environment must not add one
        {"desktop says direct", std::nullopt, false, false, {"direct://"}, {std::nullopt, true}},
        {"first usable wins", std::nullopt, false, false, {"ftp://odd.test:21", "socks5://s.test:1080", "direct://"},
         {"socks5://s.test:1080", false}},
        {"desktop socks means version 5", std::nullopt, false, false, {"socks://s.test:1080"},
         {"socks5://s.test:1080", false}},
        {"nothing usable: default", std::nullopt, false, false, {"ftp://odd.test:21", "no scheme"}, {}},
        {"environment beats the desktop", std::nullopt, false, true, {"http://proxy.corp.test:3128"}, {}},
        {"configured proxy beats everything", "http://set.test:8080", false, true, {"direct://"},
         {"http://set.test:8080", false}},
        {"no-proxy switch beats everything", "http://set.test:8080", true, true, {"http://proxy.corp.test:3128"},
         {std::nullopt, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records each lookup, so the test sees whether the desktop was consulted at all and with
        // which address.
        std::vector<std::string> asked;
        const DesktopProxy desktop = [&](const std::string& url) {
            asked.push_back(url);
            return c.desktop;
        };
        EXPECT_EQ(choose_proxy(address, c.configured, c.no_proxy, c.environment_set, desktop), c.want);
        const bool desktop_decides = !c.configured && !c.no_proxy && !c.environment_set;
        EXPECT_EQ(asked, desktop_decides ? std::vector<std::string>{address} : std::vector<std::string>{});
    }
}

TEST(ChooseProxy, WithoutADesktopLookupTheHttpClientDecides) {
    // A default-constructed DesktopProxy holds no lookup, so the result has to be the default
    // route without an attempt to call it.
    EXPECT_EQ(choose_proxy(address, std::nullopt, false, false, DesktopProxy{}), ProxyRoute{});
}

TEST(ProxyEnvironment, AnyNonEmptyVariableTheHttpClientReads) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool want;
    };
    const Case cases[] = {
        {{}, false},
        {{{"http_proxy", "http://p.test:3128"}}, true},
        {{{"HTTPS_PROXY", "http://p.test:3128"}}, true},
        {{{"https_proxy", "http://p.test:3128"}}, true},
        {{{"ALL_PROXY", "socks5://p.test:1080"}}, true},
        {{{"all_proxy", "socks5://p.test:1080"}}, true},
        {{{"NO_PROXY", "*"}}, true},
        {{{"no_proxy", "localhost"}}, true},
        {{{"http_proxy", ""}, {"HTTPS_PROXY", ""}}, false},  // empty counts as unset
        {{{"HTTP_PROXY", "http://p.test:3128"}}, false},      // the HTTP client ignores the upper-case form
        {{{"QUARNEL_PROXY", "http://p.test:3128"}}, false},
    };
    for (const Case& c : cases) {
        // The empty map needs a label of its own, because begin() of an empty map must not be
        // dereferenced.
        SCOPED_TRACE(c.environment.empty() ? std::string("(empty)") : c.environment.begin()->first);
        // Behaves like getenv: null for an unset variable, otherwise a pointer into the map's own
        // string, which outlives the call. For an http_proxy set to "" the pointer isn't null, so
        // the function itself has to look at the content.
        EXPECT_EQ(proxy_environment_set([&](const char* name) -> const char* {
                      auto found = c.environment.find(name);
                      return found == c.environment.end() ? nullptr : found->second.c_str();
                  }),
                  c.want);
    }
}

}  // namespace
}  // namespace quarnel::update_client
