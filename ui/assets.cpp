/*
 * Serves the start page from byte arrays compiled into the program and builds the content security
 * policies that go with it. A request URL passes through requested_path(), which strips and
 * decodes it, and resolve() then tries the result under several keys of the table before it falls
 * back to the index page. The two policy builders walk a policy from one semicolon to the next,
 * copy its text as it stands and extend the directive they look for, or append one if it is
 * absent.
 */
#include "ui/assets.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "app_config/app_config.hpp"
#include "links/places.hpp"
#include "ui_embedded.hpp"

namespace quarnel::ui {
namespace {

// The span only refers to the array, so the array has to live as long as the table does.
template <std::size_t N>
std::span<const std::uint8_t> bytes_of(const std::array<std::uint8_t, N>& array) {
    return {array.data(), array.size()};
}

// Keys begin with a slash, as resolve() builds them. The /index.html entry must stay, since
// resolve() dereferences its lookup without a check.
const std::array<Asset, 4> table{{
    {"/index.html", "text/html", bytes_of(embedded::index_html)},
    {"/start.css", "text/css", bytes_of(embedded::start_css)},
    {"/start.js", "text/javascript", bytes_of(embedded::start_js)},
    {"/mark.svg", "image/svg+xml", bytes_of(embedded::mark_svg)},
}};

const Asset* find_first(std::initializer_list<std::string> keys) {
    for (const auto& key : keys) {
        if (const Asset* asset = find_asset(key)) return asset;
    }
    return nullptr;
}

// With H for the hash, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
// script-src 'self' H".
std::string build_policy() {
    const std::string_view configured = app_config::content_security_policy();
    const std::string_view hash = start_script_hash();
    std::string policy;
    bool has_script_src = false;
    std::size_t start = 0;
    while (start <= configured.size()) {
        std::size_t end = configured.find(';', start);
        if (end == std::string_view::npos) end = configured.size();
        std::string directive(configured.substr(start, end - start));
        const std::size_t name_start = directive.find_first_not_of(' ');
        // The name has to end after its 10 characters, at a blank or at the end of the text, so
        // script-src-elem is not taken for script-src.
        if (name_start != std::string::npos &&
            directive.compare(name_start, 10, "script-src") == 0 &&
            (directive.size() == name_start + 10 || directive[name_start + 10] == ' ')) {
            directive += ' ';
            directive += hash;
            has_script_src = true;
        }
        policy += directive;
        if (end == configured.size()) break;
        policy += ';';
        start = end + 1;
    }
    // Once a policy has script-src, browsers no longer apply default-src to scripts, so the
    // appended directive allows the hashed script and no other.
    if (!has_script_src) {
        policy += policy.empty() ? "script-src " : "; script-src ";
        policy += hash;
    }
    return policy;
}

// The sources of a directive's text after its name, split at blanks.
std::vector<std::string_view> sources_of(std::string_view directive) {
    std::vector<std::string_view> sources;
    std::size_t at = 0;
    while ((at = directive.find_first_not_of(' ', at)) != std::string_view::npos) {
        const std::size_t end = std::min(directive.find(' ', at), directive.size());
        sources.push_back(directive.substr(at, end - at));
        at = end;
    }
    // The first word is the directive's own name.
    if (!sources.empty()) sources.erase(sources.begin());
    return sources;
}

bool names_directive(std::string_view directive, std::string_view name) {
    const std::size_t start = directive.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    directive.remove_prefix(start);
    return directive.starts_with(name) && (directive.size() == name.size() || directive[name.size()] == ' ');
}

}  // namespace

std::string policy_connecting_to(std::string_view policy, std::string_view source) {
    std::string result;
    bool found = false;
    for (std::size_t start = 0; start <= policy.size();) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        std::string directive(policy.substr(start, end - start));
        // Only the first connect-src is extended, because browsers ignore a repeated directive.
        if (!found && names_directive(directive, "connect-src")) {
            found = true;
            const auto sources = sources_of(directive);
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                directive.append(" ").append(source);
        }
        result += directive;
        if (end == policy.size()) break;
        result += ';';
        start = end + 1;
    }
    if (!found) result.append(result.empty() ? "" : "; ").append("connect-src ").append(source);
    return result;
}

std::span<const Asset> assets() { return table; }

const Asset* find_asset(std::string_view key) {
    for (const Asset& asset : table) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

std::string requested_path(std::string_view request_url) {
    // Cut before decoding, so that an encoded %3F or %23 stays part of the path.
    std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
    // An address of another origin gives an empty path, which resolve() answers with the index
    // page.
    if (!address.starts_with(links::local_asset_origin)) return {};
    std::string_view path = address.substr(links::local_asset_origin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    return utf8::to_valid_lossy(text::percent_decode(path));
}

const Asset& resolve(std::string_view request_url) {
    std::string path = requested_path(request_url);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // A request for /index finds /index.html by the second key. A path that matches no key, such
    // as /start, ends at the fallback below.
    if (const Asset* asset =
            find_first({"/" + path, "/" + path + ".html", "/" + path + "/index.html"})) {
        return *asset;
    }
    return *find_asset("/index.html");
}

std::string_view start_script_hash() { return embedded::start_script_hash; }

std::string content_security_policy() {
    // Built at the first call and kept; callers get a copy.
    static const std::string policy = build_policy();
    return policy;
}

}  // namespace quarnel::ui
