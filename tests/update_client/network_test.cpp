// The update client against a real local HTTPS server: the endpoint loop,
// the decision, the request headers and the package download.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"
#include "update_client/http.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {
namespace {

using nlohmann::json;
using test::TestServer;
using ::testing::HasSubstr;

// Shares one HTTPS server and two key pairs among the tests. Each test sets the routes it needs,
// but the server's request list keeps growing, so tests look at its last entry or compare its
// length before and after.
class UpdateServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new TestServer();
        // The server's certificate comes from an authority made for the test. This variable makes
        // the client trust it; without it each connection would end in a certificate error.
        setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
        keys_ = new test::MinisignKeys(server_->folder());
        other_keys_ = new test::MinisignKeys(server_->folder(), "other");
    }
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        // In reverse order of creation: the keys were made in the server's folder, so the server
        // goes last.
        delete other_keys_;
        delete keys_;
        delete server_;
    }

    std::string url(const std::string& path) const { return server_->base_url() + path; }

    // Records a bad address as a failure and goes on with an empty Url, since ASSERT can't be used
    // in a function that returns a value and an empty result must not be dereferenced.
    static links::Url parsed(const std::string& text) {
        auto result = links::parse(text);
        EXPECT_TRUE(result.ok()) << text;
        return result.ok() ? *result : links::Url{};
    }

    // The baseline the tests vary: version 1.0.0 installed from a deb package, with the main key.
    // Endpoints added here have no values to append, so their addresses are asked as they stand.
    Settings settings_for(std::vector<std::string> endpoints) const {
        Settings settings;
        settings.current_version = *semver::parse("1.0.0");
        for (const auto& endpoint : endpoints) settings.endpoints.push_back({parsed(endpoint)});
        settings.public_key = keys_->public_key_base64();
        settings.executable_path = "/opt/quarnel/quarnel-mail";
        settings.package_kind = installer::PackageKind::deb;
        return settings;
    }

    // Errors from build() and from find_update() leave by the same way, so a test can check a
    // refused setting and a failed request alike.
    Result<std::optional<AvailableUpdate>> find(const Settings& settings) const {
        auto client = UpdateClient::build(settings);
        if (!client) return std::move(client).take_error();
        return client->find_update();
    }

    // Serves the routes and asks the endpoints at these paths in order;
    // "refused" stands for an endpoint that refuses the connection.
    Result<std::optional<AvailableUpdate>> find_at(const json& routes, const std::vector<std::string>& paths) const {
        server_->set_routes(routes);
        std::vector<std::string> endpoints;
        for (const auto& path : paths) {
            // Nothing listens on the port that unused_port() gives, so the connection fails at
            // once instead of running into a timeout.
            endpoints.push_back(path == "refused" ? "https://127.0.0.1:" + std::to_string(test::unused_port()) + "/m"
                                                  : url(path));
        }
        return find(settings_for(endpoints));
    }

    // A manifest in the static form, with one entry per platform. The signature in it is a dummy:
    // finding an update reads the field but doesn't verify it, so this manifest serves the check
    // and not a download.
    static json manifest(const std::string& version, const std::string& platform_key = "linux-x86_64") {
        return {{"version", version},
                {"notes", "Notes"},
                {"pub_date", "2024-05-01T12:00:00Z"},
                {"platforms", {{platform_key, {{"url", "https://d.example/p.deb"}, {"signature", "c2ln"}}}}}};
    }
    // The JSON library reads a braced list of pairs that each start with a string as an object.
    // The route tables in the tests depend on the same rule.
    static json route(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

    // A package file served statically, signed for the given version.
    std::string publish_package(const std::string& name, std::size_t size, const std::string& signed_version,
                                const test::MinisignKeys& keys) const {
        std::string bytes(size, '\0');
        // The values run 0, 131, 11 and so on and repeat every 251 bytes. That period doesn't
        // divide the usual power-of-two buffer sizes, so a lost or exchanged chunk changes the
        // contents.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
        // Files in this folder are served under their own name without a route. A test can still
        // add a route that answers differently for the same signature.
        const auto file = server_->static_dir() / name;
        test::write_text(file, bytes);
        return keys.sign(file, "timestamp:1\tfile:" + name + "\tversion:" + signed_version);
    }

    // Builds by hand what a successful check would give, so download tests need no manifest. The
    // announced version is always 1.4.0 and the key always the main one; tests cause a mismatch
    // through the signature they pass.
    AvailableUpdate update_for(const std::string& path, const std::string& signature) const {
        AvailableUpdate update;
        update.version = "1.4.0";
        update.download_url = parsed(url(path));
        update.signature = signature;
        Settings settings;
        settings.public_key = keys_->public_key_base64();
        // The update shares ownership of its settings, so it can outlive the function that filled
        // them in.
        update.settings = std::make_shared<const Settings>(std::move(settings));
        return update;
    }

    static inline TestServer* server_ = nullptr;
    static inline test::MinisignKeys* keys_ = nullptr;
    static inline test::MinisignKeys* other_keys_ = nullptr;
};

TEST_F(UpdateServerTest, StaticManifestGivesTheUpdateForThisMachine) {
    server_->set_routes({{"/u/linux/x86_64/1.0.0", route(200, manifest("v1.4.0", "linux-x86_64-deb").dump())}});
    Settings settings = settings_for({});
    // The values are appended as path segments in the order listed: target, arch and current
    // version turn /u into /u/linux/x86_64/1.0.0, the one route the server knows.
    settings.endpoints.push_back(
        {parsed(url("/u")), {EndpointValue::target, EndpointValue::arch, EndpointValue::current_version}});
    settings.headers = {{"X-Channel", "stable"}};
    settings.timeout = std::chrono::seconds(20);
    auto found = find(settings);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    const AvailableUpdate& update = **found;
    // The manifest says "v1.4.0". The update carries the version without the prefix, while
    // raw_json further down keeps the text as the server sent it.
    EXPECT_EQ(update.version, "1.4.0");
    EXPECT_EQ(update.current_version, "1.0.0");
    EXPECT_EQ(update.date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(update.notes, "Notes");
    EXPECT_EQ(update.download_url.href(), "https://d.example/p.deb");
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.target, "linux");
    EXPECT_EQ((*update.raw_json)["version"], "v1.4.0");
    // The update has to carry the settings of the check, because the later download works from
    // them and gets no others.
    EXPECT_EQ(update.settings->headers, settings.headers);
    EXPECT_EQ(update.settings->timeout, settings.timeout);
    EXPECT_EQ(update.settings->package_kind, installer::PackageKind::deb);
    EXPECT_EQ(update.settings->executable_path, "/opt/quarnel/quarnel-mail");

    const json request = server_->requests().back();
    EXPECT_EQ(request["path"], "/u/linux/x86_64/1.0.0");
    EXPECT_EQ(request["headers"]["Accept"], "application/json");
    EXPECT_EQ(request["headers"]["X-Channel"], "stable");
    EXPECT_TRUE(request["headers"]["User-Agent"].get<std::string>().starts_with("quarnel-update-client/"));
}

TEST_F(UpdateServerTest, DynamicManifestAndAnAcceptHeaderOfTheCaller) {
    // The dynamic form is flat: the server has chosen the platform itself, so there is no
    // platforms object. Here "name" stands in for "version".
    const json dynamic = {{"name", "2.0.0"}, {"url", "https://d.example/x.AppImage"}, {"signature", "c2ln"}};
    server_->set_routes({{"/dyn", route(200, dynamic.dump())}});
    Settings settings = settings_for({url("/dyn")});
    // Header names don't depend on case, so this lower-case one must replace the client's default.
    // The server keeps names as sent, which lets the last line show that no second "Accept" went
    // out.
    settings.headers = {{"accept", "application/vnd.quarnel+json"}};
    auto found = find(settings);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->download_url.href(), "https://d.example/x.AppImage");
    const json headers = server_->requests().back()["headers"];
    EXPECT_EQ(headers["accept"], "application/vnd.quarnel+json");
    EXPECT_FALSE(headers.contains("Accept"));
}

TEST_F(UpdateServerTest, DecisionAndPlatformChoice) {
    struct Case {
        const char* name;
        json manifest;
        // Left empty, the default applies, which offers a newer version only. A rule replaces that
        // decision entirely.
        std::optional<VersionRule> rule;
        std::string want;  // "update", "none" or the error text
    } cases[] = {
        {"same version is no update", manifest("1.0.0"), {}, "none"},
        {"older version is no update by default", manifest("0.9.0"), {}, "none"},
        {"build metadata alone is no update by default", manifest("1.0.0+b.2"), {}, "none"},
        {"the caller's rule decides",
         manifest("0.9.0"),
         [](const semver::Version& current, const UpdateManifest& m) {
             // True for any difference, so 0.9.0 becomes an update for 1.0.0, which is how a
             // caller can allow going back to an older release.
             return !semver::identical(current, m.version);
         },
         "update"},
        // The platform error wins even when there is no update.
        {"missing platform", manifest("1.0.0", "linux-x86_64-appimage"), {},
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
         "`platforms` object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes({{"/m", route(200, c.manifest.dump())}});
        Settings settings = settings_for({url("/m")});
        settings.version_rule = c.rule;
        auto found = find(settings);
        // Folds the three outcomes, an error, an update and none, into one string, so a wrong kind
        // of outcome is readable in the failure message.
        const std::string got = !found ? found.error() : found->has_value() ? "update" : "none";
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(UpdateServerTest, EndpointLoop) {
    const std::string good = manifest("2.0.0").dump();
    // The rows fix these rules: a manifest or a 204 ends the loop with an answer. A refused
    // connection, an error status or an invalid manifest moves on to the next endpoint. If none
    // answers, a connection or manifest error is kept even when a 500 follows, and the general
    // text appears when there were only bad statuses.
    struct Case {
        const char* name;
        json routes;
        std::vector<std::string> endpoints;
        std::string want;  // "update", "none", an error text, or "~" + a part of it
    } cases[] = {
        {"204 means no update", {{"/a", route(204, "")}}, {"/a"}, "none"},
        {"404 alone", {{"/a", route(404, "missing")}}, {"/a"}, "Could not fetch a valid release JSON from the remote"},
        {"two 404", {{"/a", route(404, "")}, {"/b", route(404, "")}}, {"/a", "/b"},
         "Could not fetch a valid release JSON from the remote"},
        {"404 then a manifest", {{"/a", route(404, "")}, {"/b", route(200, good)}}, {"/a", "/b"}, "update"},
        // A body that is no JSON ends the check even though another endpoint follows.
        {"not JSON stops the loop", {{"/a", route(200, "<html>")}, {"/b", route(200, good)}}, {"/a", "/b"},
         "~parse error"},
        // A body cut short is no answer to move on from either.
        {"broken body stops the loop",
         {{"/a", {{"body", good}, {"cut_short", 100000}}}, {"/b", route(200, good)}}, {"/a", "/b"}, "~partial"},
        {"invalid manifest moves on", {{"/a", route(200, "{\"url\": 1}")}, {"/b", route(200, good)}},
         {"/a", "/b"}, "update"},
        {"invalid manifest is the last error", {{"/a", route(200, "{}")}, {"/b", route(500, "")}}, {"/a", "/b"},
         "missing field `version`"},
        {"204 after an invalid manifest", {{"/a", route(200, "{}")}, {"/b", route(204, "")}}, {"/a", "/b"},
         "none"},
        {"refused then 204", {{"/b", route(204, "")}}, {"refused", "/b"}, "none"},
        {"refused then 500 keeps the connection error", {{"/b", route(500, "")}}, {"refused", "/b"},
         "~Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_at(c.routes, c.endpoints);
        const std::string got = !found ? found.error() : found->has_value() ? "update" : "none";
        // Texts that come partly from libraries are matched by a part, so the rest of their
        // wording may vary.
        if (c.want.starts_with("~")) {
            EXPECT_NE(got.find(c.want.substr(1)), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

// The texts stay the protocol's; what a program reads is the kind, chosen
// where the failure is made, and for an answer that is no success its status.
TEST_F(UpdateServerTest, FailuresCarryAKindAndTheStatus) {
    struct Case {
        const char* name;
        json routes;
        std::vector<std::string> endpoints;
        ErrorKind kind;
        // Set only when the failure is a status that means no success. An invalid manifest came
        // with a 200, so it has none.
        std::optional<long> status;
    } cases[] = {
        {"404", {{"/a", route(404, "missing")}}, {"/a"}, ErrorKind::server, 404},
        {"the last status counts", {{"/a", route(503, "")}, {"/b", route(404, "")}}, {"/a", "/b"},
         ErrorKind::server, 404},
        {"refused", json::object(), {"refused"}, ErrorKind::network, std::nullopt},
        // The connection error is the kept error; the 500 after it changes nothing.
        {"refused then 500", {{"/b", route(500, "")}}, {"refused", "/b"}, ErrorKind::network, std::nullopt},
        {"invalid manifest", {{"/a", route(200, "{}")}}, {"/a"}, ErrorKind::server, std::nullopt},
        {"not JSON", {{"/a", route(200, "not json")}}, {"/a"}, ErrorKind::server, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = find_at(c.routes, c.endpoints);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error_kind(), c.kind) << found.error();
        EXPECT_EQ(found.failure().http_status, c.status);
    }

    server_->set_routes({{"/p", {{"status", 410}}}});
    // The signature must be from the right key even though the answer is a 410: a foreign one
    // would be refused before the request, and no status would be seen.
    auto bytes = update_for("/p", publish_package("p-gone.bin", 10, "1.4.0", *keys_)).fetch_package({}, {});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error_kind(), ErrorKind::server);
    EXPECT_EQ(bytes.failure().http_status, 410);

    // A signature made with another key is the verification's failure, not
    // the network's; a proxy this client can't use is a setting's.
    auto foreign = update_for("/p", publish_package("p-foreign.bin", 10, "1.4.0", *other_keys_)).fetch_package({}, {});
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error_kind(), ErrorKind::verification) << foreign.error();
    Settings proxied = settings_for({url("/a")});
    // The scheme is what can't be used here, so the failure counts as configuration and not as a
    // network error.
    proxied.proxy = "ftp://proxy.example";
    auto refused = find(proxied);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_kind(), ErrorKind::configuration) << refused.error();
}

TEST_F(UpdateServerTest, NonJsonBodyLeavesLaterEndpointsUnasked) {
    server_->set_routes({{"/a", route(200, "not json")}, {"/b", route(200, manifest("2.0.0").dump())}});
    // The list holds requests of earlier tests as well, so the test counts from here.
    const auto asked_before = server_->requests().size();
    auto found = find(settings_for({url("/a"), url("/b")}));
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr("syntax error while parsing value - invalid literal"));
    const auto requests = server_->requests();
    // An ASSERT, because the next line reads the last entry and would mean nothing if no new
    // request had arrived.
    ASSERT_EQ(requests.size(), asked_before + 1);
    EXPECT_EQ(requests.back()["path"], "/a");
}

TEST_F(UpdateServerTest, AddressThatCantBePutTogetherEndsTheCheckAtOnce) {
    server_->set_routes({{"/b", route(200, manifest("2.0.0").dump())}});
    Settings settings = settings_for({url("/b")});
    // The endpoint that can't be built goes first, and /b behind it would offer an update. If the
    // loop moved on as it does after a refused connection, the check would succeed.
    settings.endpoints.insert(settings.endpoints.begin(), {parsed(url("/a")), {EndpointValue::target}});
    // As a path segment ".." would mean the parent folder and change the address, so it is refused
    // rather than sent.
    settings.target = "..";
    const auto asked_before = server_->requests().size();
    auto found = find(settings);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "\"..\" can't be a path segment");
    EXPECT_EQ(server_->requests().size(), asked_before);
}

TEST_F(UpdateServerTest, ConfiguredTimeoutBoundsASlowServer) {
    server_->set_routes({{"/slow", {{"status", 200}, {"body", manifest("2.0.0").dump()}, {"delay", 3}}}});
    Settings settings = settings_for({url("/slow")});
    // The limits are spaced apart: the client gives up after 0.3 s, the server answers after 3 s,
    // and the test allows 2 s. Ending in time therefore proves that the timeout did it.
    settings.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto found = find(settings);
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find("Timeout"), std::string::npos) << found.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(UpdateServerTest, StalledServerEndsEvenWithoutATimeout) {
    server_->set_routes({{"/stall", {{"status", 200}, {"body", "{}"}, {"delay", 4}}}});
    http::Request request;
    request.url = parsed(url("/stall"));
    request.floor_window = std::chrono::seconds(1);  // 60 s in use; shortened to keep the test fast
    const auto start = std::chrono::steady_clock::now();
    // Goes to http::get directly, where the window can be set on the request. No timeout is set,
    // so the minimum transfer rate alone ends the wait: after 1 s, against a server delay of 4 s
    // and a bound of 3 s.
    auto response = http::get(request);
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error(), HasSubstr("Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Checks the real defaults, since the shortened window above would not notice if they changed.
    EXPECT_EQ(http::Request{}.floor_window, std::chrono::seconds(60));
    EXPECT_EQ(http::Request{}.floor_bytes_per_second, 1024u);
}

TEST_F(UpdateServerTest, UntrustedCertificateIsRefused) {
    server_->set_routes({{"/m", route(200, manifest("2.0.0").dump())}});
    // Another authority of the same make: only the trust is missing.
    test::TempFolder stranger;
    test::make_test_certificates(stranger.path());
    // The server keeps its certificate; only the authority the client trusts is exchanged. The
    // temporary folder has to exist until the request is over.
    setenv("SSL_CERT_FILE", (stranger.path() / "ca.pem").c_str(), 1);
    auto found = find(settings_for({url("/m")}));
    // Put back before the first ASSERT, which leaves the test on failure and would otherwise pass
    // the wrong authority on to the tests that follow.
    setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr("SSL certificate problem: unable to get local issuer certificate"));
}

TEST_F(UpdateServerTest, NoProxySwitchIgnoresProxyEnvironment) {
    server_->set_routes({{"/m", route(204, "")}});
    // A proxy that nobody runs: a request sent through it must fail, and one that goes directly
    // gets the 204. The result tells which way was taken.
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(test::unused_port());
    setenv("https_proxy", dead_proxy.c_str(), 1);
    Settings settings = settings_for({url("/m")});
    auto through_environment = find(settings);
    settings.no_proxy = true;
    auto direct = find(settings);
    // Removed before the assertions for the same reason as the certificate variable: an early
    // return must not leave the proxy set for other tests.
    unsetenv("https_proxy");
    ASSERT_FALSE(through_environment.ok());
    // Cuts the port out after the last colon. Finding it in the error shows that the connection to
    // the proxy failed, not the one to the server.
    EXPECT_THAT(through_environment.error(), HasSubstr(dead_proxy.substr(dead_proxy.rfind(':') + 1)));
    EXPECT_THAT(through_environment.error(), HasSubstr("Couldn't connect to server"));
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_FALSE(direct->has_value());
}

TEST_F(UpdateServerTest, GivenProxyCarriesEveryRequest) {
    server_->set_routes({{"/m", route(204, "")}});
    Settings settings = settings_for({url("/m")});
    const std::string proxy_port = std::to_string(test::unused_port());
    // The server itself would answer with a 204, so a client that went around the proxy would be
    // caught by succeeding.
    settings.proxy = "http://127.0.0.1:" + proxy_port;
    auto found = find(settings);
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error(), HasSubstr("Couldn't connect to server"));
    EXPECT_THAT(found.error(), HasSubstr("port " + proxy_port));
}

// With nothing else naming a proxy, the desktop's lookup is asked for every
// request, the package download too (the found update carries the lookup).
TEST_F(UpdateServerTest, DesktopProxyIsAskedForEachRequestWhenNothingElseNamesOne) {
    // Each of these variables would take precedence over the desktop's lookup or exempt the
    // address, so an environment with a proxy configured would change the result.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"}) {
        ::unsetenv(name);
    }
    const std::string signature = publish_package("desktop-proxy.bin", 1024, "v1.4.0", *keys_);
    json release = manifest("1.4.0");
    // Points the manifest at this server with a real signature. The download needs the right key
    // to get as far as making its request.
    release["platforms"]["linux-x86_64"]["url"] = url("/desktop-proxy.bin");
    release["platforms"]["linux-x86_64"]["signature"] = signature;
    server_->set_routes({{"/m", route(200, release.dump())}});
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(test::unused_port());
    // The lookup writes into this list by reference, and the found update keeps the lookup, so the
    // list must live until the download has ended.
    std::vector<std::string> asked;
    Settings settings = settings_for({url("/m")});
    settings.desktop_proxy = [&](const std::string& address) {
        asked.push_back(address);
        // The manifest directly, the package through a proxy that isn't there.
        return std::vector<std::string>{address.ends_with(".bin") ? dead_proxy : "direct://"};
    };
    auto found = find(settings);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    auto bytes = (*found)->fetch_package(nullptr, nullptr);
    ASSERT_FALSE(bytes.ok());
    EXPECT_THAT(bytes.error(), HasSubstr("port " + dead_proxy.substr(dead_proxy.rfind(':') + 1)));
    // The whole list is compared: one question for each request, in order and with the full
    // address. A lookup remembered from the first request would leave a single entry.
    EXPECT_EQ(asked, (std::vector<std::string>{url("/m"), url("/desktop-proxy.bin")}));
}

// Records what the download hooks report. The hooks hold a pointer to this object, so it must stay
// in place until fetch_package has returned.
struct Progress {
    std::vector<std::size_t> chunks;
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
    std::size_t received_before_finish = 0;

    ChunkHook chunk_hook() {
        return [this](std::size_t length, std::optional<std::uint64_t> total) {
            // No chunk may arrive once the finish hook has run.
            EXPECT_EQ(finished, 0);
            chunks.push_back(length);
            totals.push_back(total);
        };
    }
    FinishHook finish_hook() {
        return [this] {
            ++finished;
            // Taken at the moment of finishing, so a test can tell that all the bytes had been
            // reported by then.
            received_before_finish = received();
        };
    }
    // The start value has the type size_t, because accumulate adds in the type of that value and a
    // plain 0 would add up in int.
    std::size_t received() const { return std::accumulate(chunks.begin(), chunks.end(), std::size_t{0}); }
};

TEST_F(UpdateServerTest, DownloadsAndVerifiesThePackage) {
    // 3145745 bytes: enough to arrive in many chunks, and the odd 17 make sure that the last one
    // isn't a full buffer.
    const std::size_t size = 3 * 1024 * 1024 + 17;
    const std::string signature = publish_package("p1.bin", size, "v1.4.0", *keys_);
    // No route is needed; the package is served from the static folder by its name.
    server_->set_routes(json::object());
    Progress progress;
    auto bytes = update_for("/p1.bin", signature).fetch_package(progress.chunk_hook(), progress.finish_hook());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), test::read_text(server_->static_dir() / "p1.bin"));
    EXPECT_EQ(progress.received(), size);
    EXPECT_EQ(progress.finished, 1);
    EXPECT_EQ(progress.received_before_finish, size);
    for (const auto& total : progress.totals) EXPECT_EQ(total, size);
    EXPECT_EQ(server_->requests().back()["headers"]["Accept"], "application/octet-stream");
}

TEST_F(UpdateServerTest, TotalIsUnknownWithoutAUsableContentLength) {
    const std::string signature = publish_package("p2.bin", 200000, "1.4.0", *keys_);
    const std::string body_file = (server_->static_dir() / "p2.bin").string();
    struct Case {
        const char* name;
        // In "2 0" a reader that stops at the first non-digit would find a length of 2, so the row
        // checks that the whole value has to be a number. An unknown total is no error: the
        // package still arrives in full and verifies.
        json route;
    } cases[] = {
        {"no Content-Length", {{"body_file", body_file}, {"no_content_length", true}}},
        {"non-numeric Content-Length", {{"body_file", body_file}, {"headers", {{"Content-Length", "lots"}}}}},
        {"Content-Length with a blank inside", {{"body_file", body_file}, {"headers", {{"Content-Length", "2 0"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes({{"/p2", c.route}});
        Progress progress;
        auto bytes = update_for("/p2", signature).fetch_package(progress.chunk_hook(), progress.finish_hook());
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(bytes->size(), 200000u);
        EXPECT_EQ(progress.finished, 1);
        for (const auto& total : progress.totals) EXPECT_EQ(total, std::nullopt);
    }
}

TEST_F(UpdateServerTest, SignedContentLengthAndSurplusBytes) {
    const std::string signature = publish_package("p5.bin", 5000, "1.4.0", *keys_);
    std::string body = test::read_text(server_->static_dir() / "p5.bin");
    // The announced length ends the body; what follows is not part of it.
    const auto longer = server_->folder() / "p5-longer.bin";
    // The file has 5007 bytes while the header announces 5000, with a plus sign that must be
    // accepted. If the seven extra bytes got in, the signature would not match.
    test::write_text(longer, body + "surplus");
    server_->set_routes({{"/p5", {{"body_file", longer.string()}, {"headers", {{"Content-Length", "+5000"}}}}}});
    Progress progress;
    auto bytes = update_for("/p5", signature).fetch_package(progress.chunk_hook(), progress.finish_hook());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), body);
    for (const auto& total : progress.totals) EXPECT_EQ(total, 5000u);
}

TEST_F(UpdateServerTest, FailedDownloadsReturnNoBytes) {
    const std::string signature = publish_package("p3.bin", 100000, "1.4.0", *keys_);
    // A valid signature of the same file, made with the other key, so that the key is the one
    // thing wrong with it.
    const std::string foreign_signature = other_keys_->sign(server_->static_dir() / "p3.bin", "version:1.4.0");
    const std::string body_file = (server_->static_dir() / "p3.bin").string();
    struct Case {
        const char* name;
        json route;
        std::string signature;
        std::string want;  // the error, or "~" + a part of it
        // Whether the finish hook runs. It reports the end of the transfer, not success: tampered
        // bytes arrive in full and are refused only afterwards, so that row has it true.
        bool finishes;
        bool asks = true;  // the package is requested
    } cases[] = {
        {"404", {{"status", 404}, {"body", "gone"}}, signature,
         "`Download request failed with status: 404 Not Found`", false},
        {"503 without body", {{"status", 503}}, signature,
         "`Download request failed with status: 503 Service Unavailable`", false},
        {"cut short", {{"body_file", body_file}, {"cut_short", 150000}}, signature, "~partial", false},
        // Refused before the request: no byte of another key's package is fetched.
        {"another key", {{"body_file", body_file}}, foreign_signature,
         "The signature was created with a different key than the one provided", false, false},
        {"tampered bytes", {{"body", "not the signed package"}}, signature, "The signature verification failed",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set_routes({{"/p3", c.route}});
        const auto asked_before = server_->requests().size();
        Progress progress;
        auto bytes = update_for("/p3", c.signature).fetch_package(progress.chunk_hook(), progress.finish_hook());
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(server_->requests().size() - asked_before, c.asks ? 1u : 0u);
        if (c.want.starts_with("~")) {
            EXPECT_NE(bytes.error().find(c.want.substr(1)), std::string::npos) << bytes.error();
        } else {
            EXPECT_EQ(bytes.error(), c.want);
        }
        EXPECT_EQ(progress.finished, c.finishes ? 1 : 0);
        // Wanted texts that start with a backtick are the status errors. Their body, such as
        // "gone", is no part of a package and must not be reported as progress.
        if (c.want.starts_with("`")) {
            EXPECT_TRUE(progress.chunks.empty());
        }
    }
}

TEST_F(UpdateServerTest, SignedVersionMustMatchTheAnnouncedOne) {
    // Signed with the right key and served unchanged, so the signature itself holds. Only the
    // version differs from the 1.4.0 that update_for announces.
    const std::string signature = publish_package("p4.bin", 1000, "1.4.1", *keys_);
    auto bytes = update_for("/p4.bin", signature).fetch_package({}, {});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(),
              "The update was signed for version 1.4.1 but the update endpoint announced version 1.4.0. The endpoint "
              "response may have been tampered with to force installing a different release.");
}

TEST(PlainHttp, EndpointIsRefusedBeforeAnyRequest) {
    // Uses a server of its own, because the fixture's server speaks HTTPS.
    TestServer server{TestServer::Mode::plain_http};
    server.set_routes({{"/m", {{"status", 204}}}});
    Settings settings;
    settings.endpoints.push_back({*links::parse(server.base_url() + "/m")});
    settings.executable_path = "/opt/quarnel/quarnel-mail";
    // The refusal comes from build(), so a client for such an endpoint never exists and
    // find_update() can't be reached.
    auto client = UpdateClient::build(settings);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error(), "The configured updater endpoint must use a secure protocol like `https`.");
    // This server is new and its list starts empty, so no count from before is needed.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quarnel::update_client
