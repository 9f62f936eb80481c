/*
 * Asks the configured endpoints in turn for an update manifest, decides whether it offers a newer
 * version for this system, then downloads, verifies and installs the package. UpdateClient::build
 * checks the settings, find_update yields an AvailableUpdate, and that object's fetch_package and
 * install_package do the rest. Client and update share one read-only Settings object, from which
 * endpoint addresses, platform keys, proxy choice and limits are derived. The public steps turn a
 * shortage of memory into an ordinary error.
 */
#include "update_client/update_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

#include "base/appimage.hpp"
#include "base/text.hpp"
#include "update_client/http.hpp"
#include "installer/install.hpp"
#include "minisign/minisign.hpp"

#ifndef QUARNEL_PACKAGE_KIND_MARKER
#define QUARNEL_PACKAGE_KIND_MARKER "QUARNEL-MAIL-BUNDLE-KINDAPP"
#endif

namespace quarnel::update_client {
namespace {

constexpr std::string_view marker_prefix = "QUARNEL-MAIL-BUNDLE-KIND";
// The 24 characters of the prefix plus a three-letter kind. A tool that rewrites the marker must
// keep this length.
constexpr std::size_t marker_length = 27;

// Kept as data in the executable so that a packaging step can find and
// rewrite it; read through an opaque pointer so that no comparison is folded
// at build time.
[[gnu::used]] constinit const char compiled_marker[] = QUARNEL_PACKAGE_KIND_MARKER;
// sizeof counts the terminating zero, hence the extra one.
static_assert(sizeof(compiled_marker) == marker_length + 1,
              "the package-kind marker must be 27 characters long");

bool is_success(long status) { return status >= 200 && status <= 299; }

// Inside a mounted AppImage the running program is a file of the image, so the path of the
// AppImage file itself is returned, as that is what an update replaces. The AppImage setting alone
// is not enough: the running path must also lie in an image.
Result<std::filesystem::path> find_executable_path() {
    std::error_code error;
    std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    const std::optional<std::string> appimage = appimage::file();
    if (!appimage || !appimage::runs_from_image(running)) return running;
    return std::filesystem::path(*appimage);
}

std::string_view value_name(EndpointValue value) {
    switch (value) {
        case EndpointValue::target: return "target";
        case EndpointValue::arch: return "arch";
        case EndpointValue::current_version: return "current_version";
        case EndpointValue::bundle_type: return "bundle_type";
    }
    return "";
}

// Without a configured target this gives the bare system name, such as "linux", whereas
// platform_keys joins system and architecture for the same case.
std::string value_for(EndpointValue value, const Settings& settings) {
    switch (value) {
        case EndpointValue::target: return settings.target.value_or(settings.os);
        case EndpointValue::arch: return settings.arch;
        case EndpointValue::current_version: return settings.current_version.to_string();
        case EndpointValue::bundle_type: return std::string(package_kind_text(settings.package_kind));
    }
    return "";
}

// A piece is either fixed text or a placeholder. This puts in the real value for a request;
// described() below shows the placeholder instead, as in "{{arch}}".
std::string filled(const EndpointPiece& piece, const Settings& settings) {
    if (const auto* fixed = std::get_if<std::string>(&piece)) return *fixed;
    return value_for(std::get<EndpointValue>(piece), settings);
}

std::string described(const EndpointPiece& piece) {
    if (const auto* fixed = std::get_if<std::string>(&piece)) return *fixed;
    return "{{" + std::string(value_name(std::get<EndpointValue>(piece))) + "}}";
}

// Formats keys for an error text, such as ["linux-x86_64-deb", "linux-x86_64"]. Nothing is
// escaped, so the result is for reading and not for parsing.
std::string quoted_list(const std::vector<std::string>& keys) {
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) list += ", ";
        list += "\"" + keys[i] + "\"";
    }
    return list + "]";
}

// A configured rule replaces the comparison entirely and may thus accept an older version. Without
// one, only a strictly higher precedence counts, so the same version is no update.
bool is_update(const Settings& settings, const UpdateManifest& manifest) {
    if (settings.version_rule) return (*settings.version_rule)(settings.current_version, manifest);
    return semver::compare_precedence(manifest.version, settings.current_version) ==
           std::strong_ordering::greater;
}

constexpr std::string_view no_manifest_text = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view manifest_subject = "the update manifest";
constexpr std::string_view package_subject = "the update package";

// The parts in which a manifest request and a package request differ; request_for takes everything
// else from the settings.
struct RequestShape {
    std::string_view default_accept;
    std::string_view subject;
    std::uint64_t max_body;
};

// Builds the common request for both kinds of download. The time limit set here is the manifest's,
// and a package download has to replace it.
http::Request request_for(links::Url address, const RequestShape& shape, const Settings& settings) {
    http::Request request;
    request.url = std::move(address);
    request.headers = settings.headers;
    request.default_accept = shape.default_accept;
    request.timeout = settings.timeout;
    // The proxy depends on the address. It is read from request.url because `address` has been
    // moved from by now.
    auto route = choose_proxy(request.url.href(), settings.proxy, settings.no_proxy, proxy_environment_set(),
                              settings.desktop_proxy);
    request.proxy = std::move(route.proxy);
    request.no_proxy = route.no_proxy;
    request.subject = shape.subject;
    request.max_body = shape.max_body;
    request.floor_bytes_per_second = settings.limits.floor_bytes_per_second;
    request.floor_window = settings.limits.floor_window;
    request.time_limit = settings.limits.manifest_time;
    return request;
}

// What one endpoint answered.
struct EndpointAnswer {
    // Only `manifest` comes with a manifest, and only the last three outcomes come with an error.
    // An error that must end the whole check travels outside this struct, as the failed Result
    // around it.
    enum class Outcome { no_update, manifest, invalid_manifest, request_failed, other_status } outcome;
    std::optional<UpdateManifest> manifest;
    Error error;
};
using AnswerOutcome = EndpointAnswer::Outcome;

// A 2xx answer: the body must be JSON (else the whole check ends), then a
// manifest (else the loop moves on).
Result<EndpointAnswer> read_answer(const http::Response& response) {
    if (response.body_error) return *response.body_error;
    auto document = read_json_document(response.body, manifest_subject);
    if (!document) return std::move(document).take_error();
    auto manifest = parse_manifest(*std::move(document));
    if (!manifest) return EndpointAnswer{AnswerOutcome::invalid_manifest, std::nullopt, std::move(manifest).take_error()};
    return EndpointAnswer{AnswerOutcome::manifest, std::move(*manifest), {}};
}

// Sorts an endpoint's reply into "try the next one" (an EndpointAnswer) and "stop checking" (a
// failed Result). An address that can't be built is a configuration error and stops the check,
// while a failed request does not.
Result<EndpointAnswer> ask_endpoint(const Endpoint& endpoint, const Settings& settings) {
    auto address = endpoint_address(endpoint, settings);
    if (!address) return fail(ErrorKind::configuration, address.error());
    const RequestShape shape{"application/json", manifest_subject, settings.limits.manifest_bytes};
    auto response = http::get(request_for(*std::move(address), shape, settings));
    if (!response) return EndpointAnswer{AnswerOutcome::request_failed, std::nullopt, std::move(response).take_error()};
    // Has to come before the success test, since 204 lies in the 2xx range and would otherwise be
    // read as an empty manifest.
    if (response->status == 204) return EndpointAnswer{AnswerOutcome::no_update, std::nullopt, {}};
    if (!is_success(response->status)) {
        return EndpointAnswer{AnswerOutcome::other_status, std::nullopt,
                              fail_with_status(response->status, std::string(no_manifest_text))};
    }
    return read_answer(*response);
}

AvailableUpdate describe_update(const std::shared_ptr<const Settings>& shared, const UpdateManifest& manifest,
                                ManifestPlatform platform, links::Url download_url) {
    const Settings& settings = *shared;
    AvailableUpdate update;
    update.current_version = settings.current_version.to_string();
    update.version = manifest.version.to_string();
    update.date = manifest.pub_date;
    update.notes = manifest.notes;
    update.download_url = std::move(download_url);
    update.signature = std::move(platform.signature);
    update.target = settings.target.value_or(settings.os);
    update.raw_json = manifest.raw;
    // Shares ownership, so the update can still be fetched and installed after the client is gone.
    update.settings = shared;
    return update;
}

// An empty optional means the manifest was readable but offers nothing to install; errors are kept
// for manifests that can't be used.
Result<std::optional<AvailableUpdate>> decide(const std::shared_ptr<const Settings>& shared,
                                              const UpdateManifest& manifest) {
    const Settings& settings = *shared;
    const bool wanted = is_update(settings, manifest);
    // Looked up before `wanted` is tested, so a manifest without an entry for this platform is
    // reported as an error even when its version is not newer.
    auto platform = choose_platform(manifest, settings);
    if (!platform) return std::move(platform).take_error();
    if (!wanted) return std::optional<AvailableUpdate>{};
    auto download_url = links::parse(platform->url);
    if (!download_url) return fail(ErrorKind::server, download_url.error());
    // The manifest came over https; so must what it points to.
    if (!http::is_https(*download_url)) {
        return fail(ErrorKind::server, "the update package address `" + text::bounded(platform->url) +
                    "` does not use https; update packages are only fetched over https");
    }
    return std::optional<AvailableUpdate>{
        describe_update(shared, manifest, std::move(*platform), std::move(*download_url))};
}

Error download_status_error(long status) {
    return fail_with_status(status, "`Download request failed with status: " + http::status_text(status) + "`");
}

}  // namespace

// Allows the base time plus the time the length takes at the configured rate, capped at the
// maximum. With base 60 s, maximum 3600 s and 100000 bytes per second, 30000000 bytes give 60 +
// 300 = 360 s, while 400000000 bytes need 4000 s, more than the 3540 s of room, and give 3600 s.
// An unknown length or a zero rate gives the maximum, which also avoids dividing by zero.
std::chrono::seconds package_time(const TransferLimits& limits, std::optional<std::uint64_t> total) {
    if (!total || limits.package_time_rate == 0) return limits.package_time_max;
    const std::uint64_t seconds_for_length = *total / limits.package_time_rate;
    const auto room = static_cast<std::uint64_t>((limits.package_time_max - limits.package_time_base).count());
    // A base above the maximum makes the difference negative and `room` a huge number, so that
    // case is tested first. Comparing with the room, not with the sum, keeps a huge announced
    // length from overflowing the addition.
    if (limits.package_time_base >= limits.package_time_max || seconds_for_length >= room) return limits.package_time_max;
    return limits.package_time_base + std::chrono::seconds(seconds_for_length);
}

std::string_view package_kind_marker() {
    const char* marker = compiled_marker;
    // Emits no instruction, but tells the compiler that the pointer may have changed, so it must
    // load the characters from the executable at run time.
    asm("" : "+r"(marker));
    return {marker, marker_length};
}

// Anything but the exact length, prefix and a known code gives unknown. Codes have three letters
// to keep the marker's length, which is why nsis appears as NSS.
installer::PackageKind package_kind_from_marker(std::string_view marker) {
    if (marker.size() != marker_length || !marker.starts_with(marker_prefix)) return installer::PackageKind::unknown;
    const std::string_view kind = marker.substr(marker_prefix.size());
    if (kind == "DEB") return installer::PackageKind::deb;
    if (kind == "RPM") return installer::PackageKind::rpm;
    if (kind == "APP") return installer::PackageKind::appimage;
    if (kind == "MSI") return installer::PackageKind::msi;
    if (kind == "NSS") return installer::PackageKind::nsis;
    return installer::PackageKind::unknown;
}

installer::PackageKind this_package_kind() { return package_kind_from_marker(package_kind_marker()); }

// These words go into endpoint addresses and platform keys, so changing one changes which manifest
// entry is found.
std::string_view package_kind_text(installer::PackageKind kind) {
    switch (kind) {
        case installer::PackageKind::deb: return "deb";
        case installer::PackageKind::rpm: return "rpm";
        case installer::PackageKind::appimage: return "appimage";
        case installer::PackageKind::msi: return "msi";
        case installer::PackageKind::nsis: return "nsis";
        case installer::PackageKind::unknown: break;
    }
    return "unknown";
}

Result<std::filesystem::path> executable_path() {
    // Looked up once, on the first call, and kept for the life of the process, a failure included.
    // The language makes this initialisation thread-safe.
    static const Result<std::filesystem::path> found = find_executable_path();
    return found;
}

// Makes the same choice as find_executable_path, but from arguments only, without reading the
// environment or the file system here.
std::filesystem::path choose_executable_path(const std::filesystem::path& running,
                                             const std::filesystem::path& temp_dir,
                                             std::optional<std::string_view> appimage,
                                             const std::optional<std::filesystem::path>& appdir) {
    if (appimage && appimage::runs_from_image(running, temp_dir, appdir)) return std::filesystem::path(*appimage);
    return running;
}

// Gives the endpoint with its placeholders unfilled, such as the base followed by
// "/{{target}}/{{arch}}?v={{current_version}}". It is a description; endpoint_address builds the
// address to request.
std::string describe_endpoint(std::string_view base_text, const std::vector<EndpointPiece>& path,
                              const std::vector<EndpointParameter>& query) {
    std::string text(base_text);
    for (const EndpointPiece& piece : path) text += "/" + described(piece);
    for (std::size_t i = 0; i < query.size(); ++i) {
        text += (i == 0 ? "?" : "&") + query[i].name + "=" + described(query[i].value);
    }
    return text;
}

Result<links::Url> endpoint_address(const Endpoint& endpoint, const Settings& settings) {
    // With nothing to add, the base is used exactly as configured.
    if (endpoint.path.empty() && endpoint.query.empty()) return endpoint.base;
    std::vector<std::string> segments;
    for (const EndpointPiece& piece : endpoint.path) segments.push_back(filled(piece, settings));
    std::vector<links::QueryParameter> query;
    for (const EndpointParameter& parameter : endpoint.query) {
        query.push_back({parameter.name, filled(parameter.value, settings)});
    }
    return links::with_path_and_query(endpoint.base, segments, query);
}

// Keys in order of preference, the most specific first: a Debian package on linux and x86_64 looks
// for "linux-x86_64-deb", then "linux-x86_64". A configured target is the only key, with no
// fallback.
std::vector<std::string> platform_keys(const Settings& settings) {
    if (settings.target) return {*settings.target};
    const std::string os_arch = settings.os + "-" + settings.arch;
    if (settings.package_kind == installer::PackageKind::unknown) return {os_arch};
    return {os_arch + "-" + std::string(package_kind_text(settings.package_kind)), os_arch};
}

Result<ManifestPlatform> choose_platform(const UpdateManifest& manifest, const Settings& settings) {
    // The dynamic form describes a single download, so no key is matched. read_download has
    // already required both members; the tests keep the dereferences below valid for a manifest
    // built some other way.
    if (!manifest.has_platforms) {
        if (!manifest.url) return fail(ErrorKind::server, field_not_set_text("url"));
        if (!manifest.signature) return fail(ErrorKind::server, field_not_set_text("signature"));
        return ManifestPlatform{*manifest.url, *manifest.signature};
    }
    const std::vector<std::string> keys = platform_keys(settings);
    // The order of the keys decides, not the order of entries in the manifest.
    for (const auto& key : keys) {
        if (auto found = manifest.platforms.find(key); found != manifest.platforms.end()) return found->second;
    }
    if (settings.target) {
        return fail(ErrorKind::server,
                    "the platform `" + *settings.target + "` was not found in the response `platforms` object");
    }
    return fail(ErrorKind::server, "None of the fallback platforms `" + quoted_list(keys) +
                "` were found in the response `platforms` object");
}

// Checks the settings before a client exists, so the other methods can rely on at least one
// endpoint, https throughout and a known executable path.
Result<UpdateClient> UpdateClient::build(Settings settings) {
    if (settings.endpoints.empty()) {
        return fail(ErrorKind::configuration, "Updater does not have any endpoints set.");
    }
    // One endpoint without https refuses the whole configuration. all_of is true for an empty
    // list, which is why that case is handled above.
    const bool all_secure = std::all_of(settings.endpoints.begin(), settings.endpoints.end(),
                                        [](const Endpoint& endpoint) { return http::is_https(endpoint.base); });
    if (!all_secure) {
        return fail(ErrorKind::configuration,
                    "The configured updater endpoint must use a secure protocol like `https`.");
    }
    // A path given in the settings wins; it is looked up only when left empty.
    if (settings.executable_path.empty()) {
        auto path = executable_path();
        if (!path) return std::move(path).take_error();
        settings.executable_path = std::move(*path);
    }
    return UpdateClient(std::move(settings));
}

Result<std::optional<AvailableUpdate>> UpdateClient::find_update() const {
    try {
        return find_update_unguarded();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to check for updates");
    }
}

// Asks the endpoints in their configured order. The first that answers 204 or with a readable
// manifest settles the result, even if it offers nothing newer; later ones are asked only after a
// failed request, an unusable manifest or another status.
Result<std::optional<AvailableUpdate>> UpdateClient::find_update_unguarded() const {
    // Done before the loop, since bad headers or a bad proxy would fail every endpoint alike.
    if (auto usable = http::check_settings(settings_->headers, settings_->proxy); !usable) {
        return std::move(usable).take_error();
    }
    std::optional<Error> last_error;
    // The last status that was no success; the error's text stays the
    // protocol's, the status goes with it for a program to read.
    std::optional<Error> last_status;
    for (const auto& endpoint : settings_->endpoints) {
        auto turn = ask_endpoint(endpoint, *settings_);
        if (!turn) return std::move(turn).take_error();
        switch (turn->outcome) {
            case AnswerOutcome::no_update: return std::optional<AvailableUpdate>{};
            case AnswerOutcome::manifest: return decide(settings_, *turn->manifest);
            case AnswerOutcome::invalid_manifest:
            // This break leaves the switch only, so the loop goes on to the next endpoint.
            case AnswerOutcome::request_failed: last_error = std::move(turn->error); break;
            case AnswerOutcome::other_status: last_status = std::move(turn->error); break;
        }
    }
    // A failed request or unusable manifest is reported ahead of a bad status, whichever came
    // last: a timeout followed by a 404 returns the timeout.
    if (last_error) return *std::move(last_error);
    if (last_status) return *std::move(last_status);
    return fail(ErrorKind::server, std::string(no_manifest_text));
}

Result<installer::Bytes> AvailableUpdate::fetch_package(const ChunkHook& on_chunk, const FinishHook& on_finish) const {
    try {
        return fetch_package_unguarded(on_chunk, on_finish);
    } catch (const std::bad_alloc&) {
        return fail(http::out_of_memory_text(package_subject));
    }
}

// Streams the package into memory while hashing it, and returns the bytes only if the signature
// checks pass. The hooks below capture local variables by reference, so they must not be used
// after this call returns.
Result<installer::Bytes> AvailableUpdate::fetch_package_unguarded(const ChunkHook& on_chunk, const FinishHook& on_finish) const {
    const TransferLimits& limits = settings->limits;
    if (auto usable = http::check_settings(settings->headers, settings->proxy); !usable) {
        return std::move(usable).take_error();
    }
    // A signature that can't be ours is refused before a byte is fetched.
    auto verifier = minisign::PackageVerifier::begin(signature, settings->public_key);
    if (!verifier) return std::move(verifier).take_error();
    installer::Bytes bytes;
    std::optional<std::uint64_t> total;
    http::StreamHooks hooks;
    hooks.on_head = [&](long status, std::optional<std::uint64_t> announced) {
        // Returning false gives up the transfer before its body; this shows up below as
        // `abandoned` and becomes a status error.
        if (!is_success(status)) return false;
        total = announced;
        // One block of the most the body may grow to, so that growth never
        // copies it: pages that no byte reaches are never made resident.
        try {
            // The smaller of announced length and limit, or the limit when no length is announced,
            // so a server can't ask for more than the limit by announcing it.
            bytes.reserve(static_cast<std::size_t>(std::min(total.value_or(limits.package_bytes), limits.package_bytes)));
        } catch (const std::bad_alloc&) {
        }
        return true;
    };
    hooks.on_piece = [&](std::span<const std::uint8_t> piece, std::string& abort_reason) {
        try {
            // Called before the piece is stored. An exception from this hook ends the download,
            // with its message as the reason.
            if (on_chunk) on_chunk(piece.size(), total);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        } catch (const std::bad_alloc&) {
            abort_reason = http::out_of_memory_text(package_subject);
            return false;
        } catch (const std::exception& error) {
            abort_reason = error.what();
            return false;
        }
        // Hashed while it is warm in the cache; the last piece leaves only
        // the signature checks to do.
        verifier->update(piece);
        return true;
    };
    const RequestShape shape{"application/octet-stream", package_subject, limits.package_bytes};
    http::Request request = request_for(download_url, shape, *settings);
    // Replaces the manifest limit that request_for set. The length is not known yet, so this is
    // the maximum; the function below gives the limit for a given length.
    request.time_limit = package_time(limits, std::nullopt);
    // Holds its own share of the settings and so doesn't depend on this object.
    request.time_for_length = [shared = settings](std::uint64_t length) { return package_time(shared->limits, length); };
    auto outcome = http::stream(std::move(request), hooks);
    if (!outcome) return std::move(outcome).take_error();
    if (outcome->abandoned) return download_status_error(outcome->status);
    // Marks the end of the transfer, not of the checks: verification comes next and can still
    // fail.
    if (on_finish) on_finish();
    // Also gets the manifest's version, so that the signed version can be compared with the
    // announced one.
    if (auto verified = verifier->finish(bytes, version, settings->require_signed_version); !verified) {
        return std::move(verified).take_error();
    }
    return bytes;
}

// Expects the bytes that fetch_package returned, as the signature is checked there and not here.
// The package kind from the settings selects the way of installing.
Status AvailableUpdate::install_package(std::span<const std::uint8_t> bytes) const {
    try {
        return installer::install_package(settings->package_kind, settings->executable_path, bytes,
                                              installer::InstallPlaces::for_executable(settings->executable_path));
    } catch (const std::bad_alloc&) {
        return fail(ErrorKind::install, "not enough memory to install the update");
    }
}

}  // namespace quarnel::update_client
