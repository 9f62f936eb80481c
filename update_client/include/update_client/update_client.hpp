// The update client: asks the update service for a manifest, decides with a
// version rule, picks the package for this machine, downloads it into memory
// and lets only signature-verified bytes out. Callable from any thread; no
// toolkit involved. Writes nothing to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "links/url.hpp"
#include "installer/limits.hpp"
#include "installer/package.hpp"
#include "update_client/proxy.hpp"
#include "semver/semver.hpp"

namespace quarnel::update_client {

// The 27-character marker compiled into this executable (set by the build).
std::string_view package_kind_marker();
installer::PackageKind package_kind_from_marker(std::string_view marker);
installer::PackageKind this_package_kind();
// "deb", "rpm", "appimage", "msi", "nsis", "unknown": the kind in the endpoint
// address (EndpointValue::bundle_type) and in the platform key.
std::string_view package_kind_text(installer::PackageKind kind);

// APPIMAGE when running from a mounted or unpacked AppImage (/proc/self/exe
// inside APPDIR or under "<tmp>/.mount_"), else the running executable's
// path. Read once.
Result<std::filesystem::path> executable_path();
// The rule behind executable_path(): appimage (the APPIMAGE value, if set)
// when running lies in the runtime's folder (appimage::runs_from_image),
// else running.
std::filesystem::path choose_executable_path(const std::filesystem::path& running,
                                             const std::filesystem::path& temp_dir,
                                             std::optional<std::string_view> appimage,
                                             const std::optional<std::filesystem::path>& appdir = std::nullopt);

// A JSON document read from the network: immutable and shared, so that
// copying what holds it never copies the value, and taken apart without
// allocating when the last holder lets go.
using JsonDocument = std::shared_ptr<const nlohmann::json>;

// Reads JSON text with at most max_depth levels of arrays and objects. The
// parser's message, the depth limit's ("<subject> is nested deeper than the
// limit of N levels") or a lack of memory is an error, never an exception.
Result<JsonDocument> read_json_document(std::string_view text, std::string_view subject = "the JSON document",
                                        std::size_t max_depth = installer::limits::json_depth);

// The limits of one client's transfers; tests shorten them.
struct TransferLimits {
    std::uint64_t manifest_bytes = installer::limits::manifest_bytes;
    std::uint64_t package_bytes = installer::limits::package_bytes;
    std::uint32_t floor_bytes_per_second = installer::limits::floor_bytes_per_second;
    std::chrono::seconds floor_window = installer::limits::floor_window;
    std::chrono::seconds manifest_time = installer::limits::manifest_time;
    std::chrono::seconds package_time_base = installer::limits::package_time_base;
    std::uint32_t package_time_rate = installer::limits::package_time_rate;
    std::chrono::seconds package_time_max = installer::limits::package_time_max;
};

// How long a package download may take: the base plus the announced length
// at the rate, at most the maximum; the maximum when no length is known.
std::chrono::seconds package_time(const TransferLimits& limits, std::optional<std::uint64_t> total);

struct ManifestPlatform {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // as received; validated RFC 3339
    std::map<std::string, ManifestPlatform> platforms;  // empty in the dynamic form
    bool has_platforms = false;
    std::optional<std::string> url;        // dynamic form
    std::optional<std::string> signature;  // dynamic form
    JsonDocument raw;
};

// The protocol's error for a field ("url", "signature") that the dynamic
// form of a manifest lacks.
std::string field_not_set_text(std::string_view field);

// Parses a manifest JSON document; errors carry the texts of the protocol.
Result<UpdateManifest> parse_manifest(JsonDocument document);
// Checks an RFC 3339 date-time with offset, e.g. "2024-05-01T12:00:00+02:00";
// the error describes the fault.
Status check_rfc3339_date_time(std::string_view text);

using VersionRule = std::function<bool(const semver::Version& current, const UpdateManifest& manifest)>;

// What the client knows only when it asks: the target (the override, else
// the operating system), the architecture, the current version and the
// package kind's text.
enum class EndpointValue { target, arch, current_version, bundle_type };
// One path segment or query value of an endpoint: fixed text, or a value
// the client fills in. Both are plain text, percent-encoded once when the
// address is put together.
using EndpointPiece = std::variant<std::string, EndpointValue>;
struct EndpointParameter {
    std::string name;
    EndpointPiece value;
};

// An update endpoint in parts: the service's base address, and the path
// segments and query parameters added to it for each request
// (links::with_path_and_query). With none, the base is the address.
struct Endpoint {
    links::Url base;
    std::vector<EndpointPiece> path{};
    std::vector<EndpointParameter> query{};
};

// The endpoint as a message shows it: base_text, then each path segment
// after a "/" and the query after a "?", fixed text as it is and each value
// by its name in double braces ("{{target}}"). Never parsed.
std::string describe_endpoint(std::string_view base_text, const std::vector<EndpointPiece>& path,
                              const std::vector<EndpointParameter>& query);

struct Settings {
    semver::Version current_version;
    std::vector<Endpoint> endpoints;
    std::string public_key;  // Base64 of a minisign public-key file
    bool require_signed_version = true;
    std::optional<VersionRule> version_rule;
    std::map<std::string, std::string> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    // Asked per request when neither of the two above nor the environment
    // names a proxy (proxy.hpp).
    DesktopProxy desktop_proxy;
    std::optional<std::string> target;
    // Left empty, build() fills in executable_path().
    std::filesystem::path executable_path;
    // This executable's own kind unless the caller says otherwise.
    installer::PackageKind package_kind = this_package_kind();
    std::string os = "linux";
    std::string arch = "x86_64";
    TransferLimits limits;
};

using ChunkHook = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishHook = std::function<void()>;

struct AvailableUpdate {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    links::Url download_url;
    std::string signature;
    std::string target;
    JsonDocument raw_json;  // the manifest as received
    // The settings of the client that found it (headers, time limit, proxy,
    // public key, requireSignedVersion, executable path, package kind,
    // limits), shared and never changed: copying the update copies no field.
    std::shared_ptr<const Settings> settings = std::make_shared<const Settings>();

    // Downloads the package and returns it only when its signature verifies.
    Result<installer::Bytes> fetch_package(const ChunkHook& on_chunk, const FinishHook& on_finish) const;
    // Installs verified bytes in the way that fits package_kind.
    Status install_package(std::span<const std::uint8_t> bytes) const;

private:
    Result<installer::Bytes> fetch_package_unguarded(const ChunkHook& on_chunk, const FinishHook& on_finish) const;
};

class UpdateClient {
public:
    static Result<UpdateClient> build(Settings settings);
    // An update, nothing (no update), or an error.
    Result<std::optional<AvailableUpdate>> find_update() const;

    const Settings& settings() const { return *settings_; }

private:
    Result<std::optional<AvailableUpdate>> find_update_unguarded() const;
    explicit UpdateClient(Settings settings) : settings_(std::make_shared<const Settings>(std::move(settings))) {}
    std::shared_ptr<const Settings> settings_;
};

// The platform keys tried for these settings, in order: the target override
// alone, else "<os>-<arch>-<kind>" (left out for an unknown kind), "<os>-<arch>".
std::vector<std::string> platform_keys(const Settings& settings);
// The download for these settings, or the protocol's platform error.
Result<ManifestPlatform> choose_platform(const UpdateManifest& manifest, const Settings& settings);

// The address the client asks at this endpoint: its pieces with these
// settings' values, each percent-encoded once. Fails as
// links::with_path_and_query does.
Result<links::Url> endpoint_address(const Endpoint& endpoint, const Settings& settings);

}  // namespace quarnel::update_client
