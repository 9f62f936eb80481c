// The update client's HTTP layer on libcurl: GET requests with the client's
// headers, User-Agent, proxy choice and time limits, certificate checks
// always on. Thread-safe: every request uses its own handle.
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

namespace quarnel::update_client::http {

// The fixed product token sent as User-Agent.
inline constexpr std::string_view user_agent = "quarnel-update-client/0.1.0";

// Without a configured timeout a connection that never comes up, or a
// transfer that receives nothing for this long, still ends.
inline constexpr std::chrono::seconds connect_limit{30};
inline constexpr std::chrono::seconds default_stall_limit{60};

enum class ProxyChoice { client_default, none, given };

struct Request {
    std::string url;
    std::map<std::string, std::string> headers;  // extra request headers
    std::string default_accept;  // sent as Accept unless headers hold one
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    bool close_connection = false;  // ask for "Connection: close"
    std::chrono::seconds stall_limit = default_stall_limit;
};

struct Response {
    long status = 0;
    std::string body;
    // Set when the response head arrived but its body could not be read.
    std::optional<std::string> body_error;
};

// Checks what is fixed for every request (header names and values, the
// proxy URL) before any request is made; the error is the client's message.
Status check_settings(const std::map<std::string, std::string>& headers,
                      const std::optional<std::string>& proxy);

// Fetches the whole body. An error means that no response head arrived
// (connection, TLS, timeout): the HTTP client's message.
Result<Response> get(const Request& request);

// Streams a body piece by piece. on_head sees the final response's status and
// announced total before the first piece (or at the end for an empty body);
// returning false abandons the response unread. on_piece returning false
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

// "404 Not Found"; codes without a standard phrase give the number alone.
std::string status_text(long status);

// True when the header map holds the named header (case-insensitive).
bool has_header(const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace quarnel::update_client::http
