// The update client against an update service that works against it: deep
// JSON, bodies without end, redirects away from https, a trickle of bytes.
// Each case must end, quickly, with the error that names its fault, and
// nothing may ever reach the plain-http side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "base/fd.hpp"
#include "base/process.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_ca.hpp"
#include "update_client/update_client.hpp"

namespace quarnel::update_client {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Small enough that the oversize cases end within seconds. The expected errors spell it out as "8
// MiB", so the two must change together.
constexpr std::uint64_t kShortPackageLimit = 8 * installer::limits::mebibyte;

// The servers, keys and signature are made once for the suite and shared by its tests; what varies
// from case to case is the routes set on the https server. The plain server exists only to be
// named in redirects and package addresses and to record any request that reaches it.
class HostileService : public ::testing::Test {
protected:
    // The order matters: the keys are made in the https server's folder, and the placeholder can
    // be signed only once both exist.
    static void SetUpTestSuite() {
        service_ = new test::TestServer();
        plain_ = new test::TestServer(test::TestServer::Mode::plain_http);
        // OpenSSL takes its trusted certificates from this variable, so the client accepts the
        // test server's certificate. It applies to the whole process and must be set before the
        // first request.
        setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
        keys_ = new test::MinisignKeys(service_->folder());
        // Well-formed and of the configured key, so that the download starts
        // and what the service does to it decides; no package matches it.
        const auto placeholder = service_->folder() / "placeholder-package";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the next line signs the file.
        std::ofstream(placeholder) << "placeholder";
        // Names version 2.0.0, the one manifest_with_package() announces, so that the version
        // check has nothing to object to.
        placeholder_signature_ = new std::string(keys_->sign(placeholder, "timestamp:1\tversion:2.0.0"));
    }
    // Undoes the set-up in reverse: the server whose folder holds the certificate and the key
    // files goes last.
    static void TearDownTestSuite() {
        unsetenv("SSL_CERT_FILE");
        delete placeholder_signature_;
        delete keys_;
        delete plain_;
        delete service_;
    }

    static std::string manifest_with_package(const std::string& package_url, const std::string& signature = {}) {
        // An empty signature stands for the placeholder, so a manifest with a truly empty one
        // can't be made through this function.
        return json{{"version", "2.0.0"},
                    {"url", package_url},
                    {"signature", signature.empty() ? *placeholder_signature_ : signature}}
            .dump();
    }

    // Settings as the program makes them, with the package limit and the
    // slow-transfer window shortened so that each case takes seconds.
    static Settings settings() {
        Settings settings;
        // Lower than the 2.0.0 the manifests announce, so an update is found and the download gets
        // its turn.
        settings.current_version = *semver::parse("1.0.0");
        settings.endpoints.push_back({*links::parse(service_->base_url() + "/manifest")});
        settings.public_key = keys_->public_key_base64();
        settings.executable_path = "/opt/quarnel/Quarnel_Mail.AppImage";
        settings.package_kind = installer::PackageKind::appimage;
        settings.limits.package_bytes = kShortPackageLimit;
        // The expected "Operation too slow" errors quote this window as "the last 2 seconds".
        settings.limits.floor_window = 2s;
        settings.limits.manifest_time = 5s;
        // The cases pin how these work together: a 100 kB package of known length is stopped at
        // the base of 5 seconds, while one without a length may run until the maximum of 6.
        settings.limits.package_time_base = 5s;
        settings.limits.package_time_rate = installer::limits::mebibyte;
        settings.limits.package_time_max = 6s;
        return settings;
    }

    // Checks and, when an update is found, downloads: the first error.
    static std::string check_and_download(const Settings& settings = HostileService::settings()) {
        auto client = UpdateClient::build(settings);
        if (!client) return client.error();
        auto found = client->find_update();
        if (!found) return found.error();
        // The outer result says whether the check worked, the inner optional whether there is an
        // update. Success gets a text of its own at each end, so a case that should have failed
        // can't pass by returning one.
        if (!found->has_value()) return "no update";
        auto package = (*found)->fetch_package({}, {});
        return package ? "downloaded" : package.error();
    }

    // Static because gtest makes a new fixture object for each test, while SetUpTestSuite() runs
    // once for them all. They are null until then.
    static inline test::TestServer* service_ = nullptr;
    static inline test::TestServer* plain_ = nullptr;
    static inline test::MinisignKeys* keys_ = nullptr;
    static inline std::string* placeholder_signature_ = nullptr;
};

// A package signed for 1.0.0, so that any other announced version fails the
// signed-version check and the error quotes the announced one.
std::string signed_package_manifest(const std::string& package_url, const std::string& version,
                                    const test::MinisignKeys& keys, const std::filesystem::path& folder) {
    // The file must hold exactly the bytes that the case serves as /package. Then the signature
    // itself fits, and the announced version is the only thing left to refuse.
    const auto package = folder / "signed-package";
    std::ofstream(package) << "package";
    const std::string signature = keys.sign(package, "timestamp:1\tversion:1.0.0");
    return json{{"version", version}, {"url", package_url}, {"signature", signature}}.dump();
}

// A depth of 2 gives "[[]]". The other members are of the expected kind, so the nesting is what
// stands out. At depth 10 the text is under 100 bytes, which at 2 bytes a second would still take
// most of a minute.
std::string nested_member(std::size_t depth) {
    return R"({"version": "2.0.0", "url": "https://d.example/p", "signature": "c2ln", "x": )" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(HostileService, EveryAttackEndsWithTheErrorThatNamesIt) {
    const std::string package_url = service_->base_url() + "/package";
    const std::string plain_manifest = plain_->base_url() + "/manifest";
    const std::string plain_package = plain_->base_url() + "/package";
    const std::string ellipsis = "\xE2\x80\xA6";
    // Leaves about 1000 bytes for the other members, so the manifest stays under the limit of 4
    // MiB and the version, not the size, is what gets refused. As a pre-release of 2.0.0 it still
    // counts as newer than 1.0.0.
    const std::string huge_version = "2.0.0-" + std::string(4 * installer::limits::mebibyte - 1000, 'a');
    // Blanks after the object are valid JSON. At 4000 bytes a second they take 25 seconds: well
    // above the floor of 1024 bytes a second, yet far past the 5 seconds allowed.
    const std::string trickled_manifest = manifest_with_package(package_url) + std::string(100000, ' ');
    // The quoted lengths add up to 200: "x2.0.0-" is 7 characters and leaves 193 of the "a"s,
    // "2.0.0-" is 6 and leaves 194. A signature of slashes decodes to bytes that are all 0xFF,
    // which UTF-8 never contains; its 2,796,200 characters still fit within the manifest limit.
    // The package announced over the limit exceeds it by one byte.
    struct Case {
        const char* name;
        // The nested braces become JSON objects because each inner list is a pair that starts with
        // a string; a list of any other shape would turn into an array.
        json routes;
        std::string want;  // a part of the error
    } cases[] = {
        // Text from the service is quoted in pieces of 200 characters.
        {"a version of 4 MiB that isn't one",
         {{"/manifest", {{"body", json{{"version", "x" + huge_version}, {"url", package_url}, {"signature", "c2ln"}}.dump()}}}},
         "Invalid version \"x2.0.0-" + std::string(193, 'a') + ellipsis + "\""},
        {"a valid version of 4 MiB that the signature doesn't name",
         {{"/manifest", {{"body", signed_package_manifest(package_url, huge_version, *keys_, service_->folder())}}},
          {"/package", {{"body", "package"}}}},
         "but the update endpoint announced version 2.0.0-" + std::string(194, 'a') + ellipsis + ". The endpoint"},
        {"a signature of 2 MiB that isn't UTF-8",
         {{"/manifest", {{"body", manifest_with_package(package_url, std::string(2 * installer::limits::mebibyte / 3 * 4, '/'))}}},
          {"/package", {{"body", "package"}}}},
         "The Base64 text \"" + std::string(200, '/') + ellipsis + "\" does not decode to UTF-8 text"},
        {"a JSON string of 4 MiB left open",
         {{"/manifest", {{"body", "{\"version\": \"" + std::string(4 * installer::limits::mebibyte - 100, 'v')}}}},
         "last read: '\"vvvv"},
        {"a package address over http",
         {{"/manifest", {{"body", manifest_with_package(plain_package)}}}},
         "the update package address `" + plain_package +
             "` does not use https; update packages are only fetched over https"},
        // Above the rate floor (with room to spare on a busy machine), the
        // overall limits end the transfer.
        {"a manifest at 4 kB a second",
         {{"/manifest", {{"body", trickled_manifest}, {"trickle", 4000}}}},
         "the update manifest took longer than the limit of 5 seconds"},
        {"a package of 100 kB at 4 kB a second",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}},
          {"/package", {{"fill", 100000}, {"trickle", 4000}}}},
         "the update package took longer than the limit of 5 seconds"},
        {"a package without length at 4 kB a second",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}},
          {"/package", {{"fill", 100000}, {"trickle", 4000}, {"no_content_length", true}}}},
         "the update package took longer than the limit of 6 seconds"},
        {"a header line of 50 MB",
         {{"/manifest", {{"body", "{}"}, {"long_header", 50 * 1000 * 1000}}}},
         "the response head of the update manifest has a header line longer than the limit of 100 KiB"},
        {"a member nested 300,000 levels deep", {{"/manifest", {{"body", nested_member(300000)}}}},
         "the update manifest is nested deeper than the limit of 128 levels"},
        {"a manifest redirected to http",
         {{"/manifest", {{"status", 302}, {"headers", {{"Location", plain_manifest}}}}}},
         "the server redirected an https request to `" + plain_manifest + "`"},
        {"a manifest redirected twice, then to http",
         {{"/manifest", {{"status", 301}, {"headers", {{"Location", "/hop"}}}}},
          {"/hop", {{"status", 307}, {"headers", {{"Location", plain_manifest}}}}}},
         "the server redirected an https request to `" + plain_manifest + "`"},
        {"a manifest redirected to another scheme",
         {{"/manifest", {{"status", 302}, {"headers", {{"Location", "ftp://127.0.0.1/m"}}}}}},
         "the server redirected an https request to `ftp://127.0.0.1/m`"},
        {"a package redirected to http",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}},
          {"/package", {{"status", 303}, {"headers", {{"Location", plain_package}}}}}},
         "the server redirected an https request to `" + plain_package + "`"},
        // Refused on its Content-Length, before the body is read.
        {"a 50 MB manifest", {{"/manifest", {{"fill", 50 * 1000 * 1000}}}},
         "the update manifest is larger than the limit of 4 MiB"},
        {"a manifest without length and without end", {{"/manifest", {{"endless", true}}}},
         "the update manifest is larger than the limit of 4 MiB"},
        {"a package announced over the limit",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}},
          {"/package", {{"fill", kShortPackageLimit + 1}}}},
         "the update package is larger than the limit of 8 MiB"},
        {"a package without length and without end",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}}, {"/package", {{"endless", true}}}},
         "the update package is larger than the limit of 8 MiB"},
        {"a manifest at 2 bytes a second", {{"/manifest", {{"body", nested_member(10)}, {"trickle", 2}}}},
         "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds"},
        {"a package at 2 bytes a second",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}},
          {"/package", {{"fill", 1000}, {"trickle", 2}}}},
         "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->set_routes(c.routes);
        const auto start = std::chrono::steady_clock::now();
        const std::string error = check_and_download();
        EXPECT_THAT(error, HasSubstr(c.want));
        // Covers the manifest and the package together. The longest single limit is 6 seconds,
        // while the transfers at 4 kB a second would need about 25 if nothing stopped them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // Quotes are cut at 200 characters, so even a manifest of 4 MiB can't make a long message.
        // This counts bytes, with room for the fixed text around a quote.
        EXPECT_LT(error.size(), 1000u) << "an error quotes outside text only in short pieces";
    }
    // Checked once after the loop, so it speaks for all the cases. A right error text alone would
    // not show that the client refused the address before connecting to it.
    EXPECT_THAT(plain_->requests(), IsEmpty());
}

// AddressSanitizer reserves terabytes of address space, so the address-space
// limit below can't be set in the sanitizer build.
#if !defined(QUARNEL_UNDER_SANITIZERS)

std::uint64_t address_space_in_use() {
    // The kernel gives the size in kB, as in "VmSize:   12345 kB". The label is 7 characters long;
    // stoull skips the blanks after it and stops before the unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Runs the check in a child whose address space can grow by only `room`
// bytes; what it returned, or how it ended when it didn't return.
std::string check_with_little_memory(std::uint64_t room, const std::function<std::string()>& check) {
    // Opened before the fork so that both processes hold it; the pipe is the only way for the
    // child's text to get back.
    auto pipe = Pipe::open();
    if (!pipe) return "no pipe: " + pipe.error();
    // The limit would otherwise stay on the test program and starve the tests after this one; in a
    // child it ends with the process. The child inherits the fixture's pointers and SSL_CERT_FILE,
    // so the check runs there as it would here.
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        // Measured in the child just before the limit is set, because the address space already in
        // use counts towards it. With 64 MiB of room, the next larger allocations fail instead of
        // growing the process.
        const rlimit limit{address_space_in_use() + room, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        // Only this text reaches the parent; a failed expectation inside the check would be lost.
        // The child then leaves through _exit, so it neither runs the remaining tests nor tears
        // down the servers it shares with the parent.
        const std::string result = check();
        (void)!::write(pipe->write_end.get(), result.data(), result.size());
        ::_exit(0);
    }
    // While the parent keeps its own copy of the write end open, the read loop never sees the end
    // of the pipe and would hang.
    pipe->write_end.reset();
    std::string result;
    char buffer[512];
    // Reads to the end before waiting: a child with more text than the pipe holds would block in
    // write, and the parent would wait for it forever.
    for (ssize_t got; (got = ::read(pipe->read_end.get(), buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    const Result<int> waited = process::wait(child);
    const int status = waited ? *waited : 0;
    // An exception that nobody catches aborts the child, which gives "killed by signal 6" on
    // Linux. That text then shows up in the failed comparison instead of an empty result.
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return result;
}

TEST_F(HostileService, RunningOutOfMemoryIsAnErrorNotAnAbort) {
    const std::string package_url = service_->base_url() + "/package";
    // Under 4 MiB of text that makes a value of some 100 MiB.
    std::string many_arrays = "[";
    while (many_arrays.size() < installer::limits::manifest_bytes - 8) many_arrays += "[],";
    // The loop's last step leaves at most 6 bytes under the limit, and these 3 bring that to 3, so
    // the size check passes. The last array has no comma, which keeps the JSON valid, and the
    // nesting is only two deep, far from the limit of 128.
    many_arrays += "[]]";
    struct Case {
        const char* name;
        json routes;
        std::string want;
    } cases[] = {
        {"a manifest that makes a large value", {{"/manifest", {{"body", many_arrays}}}},
         "not enough memory to read the update manifest"},
        {"a package without end under the full package limit",
         {{"/manifest", {{"body", manifest_with_package(package_url)}}}, {"/package", {{"endless", true}}}},
         "not enough memory to receive the update package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->set_routes(c.routes);
        // Compares the whole error, unlike the cases above. 64 MiB is less than the value made
        // from the arrays needs, yet leaves room for receiving the 4 MiB of text.
        EXPECT_EQ(check_with_little_memory(64 * installer::limits::mebibyte,
                                           [] {
                                               Settings unshortened = settings();
                                               // Back to the default limits: with the short package
                                               // limit of 8 MiB, the endless package would be
                                               // refused for its size long before memory ran out.
                                               unshortened.limits = TransferLimits{};
                                               return check_and_download(unshortened);
                                           }),
                  c.want);
    }
}

#endif

// The counterpart to the refused redirects: the same status with a Location that stays on https is
// followed, so it is the change of scheme that gets refused, not the redirect.
TEST_F(HostileService, RedirectsThatStayOnHttpsAreFollowed) {
    service_->set_routes({{"/manifest", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}},
                          {"/elsewhere", {{"status", 204}}}});
    // The 204 means that there is no update, and only /elsewhere sends it, so this answer shows
    // that the second request was made.
    EXPECT_EQ(check_and_download(), "no update");
}

}  // namespace
}  // namespace quarnel::update_client
