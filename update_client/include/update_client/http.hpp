// The update client's HTTP layer on libcurl: GET requests with the client's
// headers, User-Agent, proxy choice and time limits, certificate checks
// always on, a size limit on the body and a floor on the transfer rate. A
// request that starts on https stays on https through every redirect.
// Thread-safe: every request uses its own handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "links/url.hpp"
#include "installer/limits.hpp"

namespace quarnel::update_client::http {

// The fixed product token sent as User-Agent.
inline constexpr std::string_view user_agent = "quarnel-update-client/0.1.0";

// Update requests go over https only: to the service, for the package, and
// through every redirect of a request that starts on https.
bool is_https(const links::Url& address);

struct Request {
    links::Url url;
    std::map<std::string, std::string> headers;  // extra request headers
    std::string default_accept;  // sent as Accept unless headers hold one
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    bool close_connection = false;  // ask for "Connection: close"
    // What the body is, for error texts ("the update manifest").
    std::string subject = "the response";
    // A body longer than this ends the transfer; a Content-Length over it
    // is refused before the body is read.
    std::uint64_t max_body = installer::limits::package_bytes;
    // A transfer that stays below this rate for the whole window ends, with
    // or without a timeout; so does one that receives nothing that long.
    std::uint32_t floor_bytes_per_second = installer::limits::floor_bytes_per_second;
    std::chrono::seconds floor_window = installer::limits::floor_window;
    // The whole transfer ends after time_limit; once the final answer
    // announces its length, after time_for_length(length) if that is less.
    std::chrono::seconds time_limit = installer::limits::manifest_time;
    std::function<std::chrono::seconds(std::uint64_t length)> time_for_length;
};

struct Response {
    long status = 0;
    std::string body;
    // Set when the response head arrived but its body could not be read.
    std::optional<Error> body_error;
};

// Checks what is fixed for every request (header names and values, the
// proxy URL) before any request is made; the error is the client's message.
Status check_settings(const std::map<std::string, std::string>& headers,
                      const std::optional<std::string>& proxy);

// Fetches the whole body. An error means that no final response head
// arrived (connection, TLS, timeout, a redirect away from https).
Result<Response> get(const Request& request);

// Streams a body piece by piece. on_head sees the final response's status and
// announced total before the first piece; returning false abandons the
// response unread. on_piece returning false
// aborts the transfer with the error text it left in *abort_reason.
struct StreamHooks {
    std::function<bool(long status, std::optional<std::uint64_t> total)> on_head;
    std::function<bool(std::span<const std::uint8_t> piece, std::string& abort_reason)> on_piece;
};
struct StreamOutcome {
    long status = 0;
    bool abandoned = false;
};
Result<StreamOutcome> stream(Request request, const StreamHooks& hooks);

// Reads a Content-Length value: visible ASCII only, an unsigned decimal
// number with an optional leading "+"; anything else means no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The error texts of the limits, for the given subject.
std::string too_large_text(std::string_view subject, std::uint64_t max_body);
std::string out_of_memory_text(std::string_view subject);
std::string too_slow_text(std::string_view subject, std::chrono::seconds limit);

// "404 Not Found"; codes without a standard phrase give the number alone.
std::string status_text(long status);

// True when the header map holds the named header (case-insensitive).
bool has_header(const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace quarnel::update_client::http
