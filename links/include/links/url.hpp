// A URL parser after the WHATWG URL Standard, covering what this program
// needs: special and non-special schemes, hosts (domains through UTS #46
// domain-to-ASCII, IPv4, IPv6, opaque), user info, ports, paths, queries,
// fragments, percent-encoding, and the standard's serialisation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarnel::links {

// A query parameter as plain text, before percent-encoding.
struct QueryParameter {
    std::string name;
    std::string value;
};

class Url {
public:
    // The standard's serialisation (the href), e.g. "https://a.example/x?y#z".
    const std::string& href() const { return href_; }
    // The href without "user:password@", for anything written to a log.
    std::string href_without_credentials() const;

    const std::string& scheme() const { return scheme_; }      // lower case, no ":"
    const std::string& username() const { return username_; }  // percent-encoded
    const std::string& password() const { return password_; }  // percent-encoded
    // Serialised host: a domain in ASCII, "1.2.3.4", "[::1]", an opaque host,
    // or "" (empty host, e.g. "file:///x"); nullopt when the URL has no host.
    const std::optional<std::string>& host() const { return host_; }
    // The explicit port; nullopt when absent or equal to the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The port or else the scheme's default port (http/ws 80, https/wss 443, ftp 21).
    std::optional<std::uint16_t> effective_port() const;
    std::string path() const;                              // serialised path
    const std::optional<std::string>& query() const { return query_; }  // without "?"
    const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
    bool is_special() const;
    // True for URLs such as "mailto:x@y" whose path is one opaque text.
    bool has_opaque_path() const { return opaque_path_.has_value(); }

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class Parser;
    friend Result<Url> with_path_and_query(const Url&, std::span<const std::string>,
                                           std::span<const QueryParameter>);
    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    // Either a list of percent-encoded segments or one opaque path.
    std::vector<std::string> path_segments_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses input (optionally against a base). The error text describes the
// fault in a few words, e.g. "relative URL without a base".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The base address with more path segments and a query, put together
// without parsing: each segment, name and value is plain text, and is
// percent-encoded here once, whole, as the piece it is (every byte but
// ASCII letters, digits and "-._~"), so that a "/", "?", "#", "&", "=" or
// "%" in it stays data. A base path that ends in "/" gives its empty last
// segment to the first one added; no query leaves none. Fails for a base
// with an opaque path, a query or a fragment (which added segments would
// land in), and for a segment "." or "..", which a URL can't hold as data.
// The result's href parses back to the same URL.
Result<Url> with_path_and_query(const Url& base, std::span<const std::string> segments,
                                std::span<const QueryParameter> query);

// Is the scheme "http" or "https" (the Fetch standard's HTTP(S) scheme)?
bool is_http_or_https(const Url& address);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quarnel::links
