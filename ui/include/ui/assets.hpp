// The start page's four files, built into the executable, and the rules by
// which the local asset scheme serves them. Nothing is read from disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::ui {

struct Asset {
    std::string_view key;           // "/index.html"
    std::string_view content_type;  // "text/html"
    std::span<const std::uint8_t> bytes;
};

// All four files: index.html, start.css, start.js, mark.svg.
std::span<const Asset> assets();

// The asset stored under key ("/index.html", ...), or nullptr.
const Asset* find_asset(std::string_view key);

// The path a request URL asks for (up to "?"/"#", after the scheme and
// "://localhost", one trailing "/" removed, percent-decoded).
std::string requested_path(std::string_view request_url);
// The asset to serve for a request URL; always one of the four files.
const Asset& resolve(std::string_view request_url);

// "'sha256-<base64>'" of start.js, computed at build time.
std::string_view start_script_hash();
// The configured policy with the start script's hash added to script-src.
std::string content_security_policy();
// policy with source (an origin such as "http://127.0.0.2:8080") added to
// its connect-src directive, unless listed there already; without such a
// directive, one with just that source is appended. The start page probes
// the mail web app wherever the environment points it.
std::string policy_connecting_to(std::string_view policy, std::string_view source);

}  // namespace quarnel::ui
