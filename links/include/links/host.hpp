// The URL Standard's host parser and its domain-to-ASCII step, as the URL
// parser uses them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::links {

// Hosts of special schemes are domains or IP addresses; all others are opaque.
enum class HostKind { special, opaque };

// The serialised host: a domain in ASCII, "1.2.3.4", "[::1]" or an opaque
// host. The error text names the fault, e.g. "invalid IPv6 address".
Result<std::string> host_parse(std::u32string_view input, HostKind kind);

// UTS #46 ToASCII as the URL Standard sets it (non-transitional, CheckBidi
// and CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength
// off); ASCII domains without "xn--" labels are only lower-cased.
Result<std::string> domain_to_ascii(std::u32string_view domain);

}  // namespace quarnel::links
