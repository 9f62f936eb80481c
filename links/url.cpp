// The basic URL parser of the WHATWG URL Standard, without state overrides
// (this program never edits a parsed URL), the URL serializer, and the one
// way to make a URL from another: adding path segments and a query.
#include "links/url.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "code_points.hpp"
#include "links/host.hpp"

namespace quarnel::links {

namespace {

using namespace detail;

// ---------------------------------------------------------------------------
// Schemes, segments, drive letters

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// A dot may also be spelt "%2e" in the input, in either case, so dot segments are recognised in
// both spellings and can't slip into a stored path as ordinary names.
bool is_single_dot_segment(std::string_view s) {
    return s == "." || text::equal_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || text::equal_ignoring_ascii_case(s, ".%2e") ||
           text::equal_ignoring_ascii_case(s, "%2e.") || text::equal_ignoring_ascii_case(s, "%2e%2e");
}

// Takes raw code points and accepts "C|" as well as "C:". The normalized form below takes a stored
// segment and accepts ":" alone, because the path state rewrites "|" to ":" before it stores a
// drive.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must be a whole segment: "C:/x" and "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

}  // namespace

// ---------------------------------------------------------------------------
// The basic URL parser

enum class Credentials { include, exclude };

// A state machine that walks the input one code point at a time and fills in url_. run() cleans
// the input and drives step(), which reads the current code point, may move the pointer, and
// chooses the next state. The result is moved out at the end, so a Parser serves for one run. The
// two static serializers work on finished URLs and use none of the parser's state.
class Parser {
public:
    // The base is borrowed, not copied, and must outlive run(); null means that there is none.
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    Result<Url> run();
    static std::string serialize(const Url& url, Credentials credentials);
    static std::string serialize_path(const Url& url);

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    char32_t c() const {
        // The pointer may stand at -1 after a step back from the first code point, or at size()
        // for the final step; both read as end_of_input instead of indexing outside the string.
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size() ? input_[pointer_]
                                                                                  : end_of_input;
    }
    // The code points after the pointer.
    std::u32string_view remaining() const {
        // With the pointer at the last code point, next equals size() and the view is empty, so
        // callers can look ahead without a bounds check of their own.
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
    }
    bool remaining_starts_with(char32_t c) const {
        const auto rest = remaining();
        return !rest.empty() && rest.front() == c;
    }
    // The code points from the pointer on.
    std::u32string_view from_pointer() const {
        const auto here = static_cast<std::size_t>(pointer_);
        return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
    }
    // Depends on the scheme found so far, so a state has to set url_.scheme_ before it asks this
    // or is_path_separator().
    bool is_special() const { return is_special_scheme(url_.scheme_); }
    // "/", and "\" in special URLs: the ends of a path segment.
    bool is_path_separator(char32_t c) const { return c == '/' || (is_special() && c == '\\'); }
    bool ends_authority(char32_t c) const {
        return c == end_of_input || c == '?' || c == '#' || is_path_separator(c);
    }
    void shorten_path();
    void copy_base_authority();
    std::optional<Error> step();

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Text of the piece being read: scheme, user info, host, port, path segment or query. A state
    // that finishes a piece clears it, except where a drive letter is handed from file_host to
    // path.
    std::u32string buffer_;
    bool at_sign_seen_ = false;
    // Set between "[" and "]" in the host, where ":" belongs to an IPv6 address and does not start
    // a port.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    // Index into input_ in code points, not bytes. It is signed because states step back by one to
    // have the next state read the same code point again, which gives -1 at the start.
    std::ptrdiff_t pointer_ = 0;
};

void Parser::shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) path.pop_back();
}

// Needs a base: the states that call this are reached only after base_ was found non-null.
void Parser::copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
}

Result<Url> Parser::run() {
    // Leading and trailing C0 control or space go, and every tab or newline.
    const auto first = std::find_if_not(input_.begin(), input_.end(), is_c0_control_or_space);
    // The reverse search's base() is one past the last kept code point. If everything is trimmed,
    // first is the end and last is the beginning, so the test below fails and the input becomes
    // empty.
    const auto last = std::find_if_not(input_.rbegin(), input_.rend(), is_c0_control_or_space).base();
    input_ = first < last ? std::u32string(first, last) : std::u32string();
    std::erase_if(input_, is_ascii_tab_or_newline);

    // The step at pointer_ == size() still runs, with end_of_input, because that is where states
    // flush what they have in buffer_. The test for the end comes after the step, so a state that
    // stepped back from the end gets another round in its successor. A pointer of -1 casts to a
    // huge value, never equal to size(), and the loop goes on.
    while (true) {
        if (auto error = step()) return std::move(*error);
        if (static_cast<std::size_t>(pointer_) == input_.size()) break;
        ++pointer_;
    }
    // The href is built once all parts are final; comparison of URLs and href() rely on it.
    url_.href_ = serialize(url_, Credentials::include);
    return std::move(url_);
}

// One run of the state machine for the code point at the pointer.
std::optional<Error> Parser::step() {
    // A copy taken before the pointer moves: later changes to pointer_ in this step do not change
    // c.
    const char32_t c = this->c();
    switch (state_) {
        case State::scheme_start:
            // scheme start state
            if (is_ascii_alpha(c)) {
                buffer_.push_back(ascii_lower(c));
                state_ = State::scheme;
            } else {
                // Not a scheme: stepping back undoes the loop's increment, so no_scheme sees this
                // same code point.
                state_ = State::no_scheme;
                --pointer_;
            }
            break;

        case State::scheme:
            // scheme state
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer_.push_back(ascii_lower(c));
            } else if (c == ':') {
                // Stored before the tests below, as is_special() reads it. The buffer holds
                // lower-cased ASCII, so "HTTPS:" compares equal to a base's "https".
                url_.scheme_ = utf8_encode(buffer_);
                buffer_.clear();
                if (url_.scheme_ == "file") {
                    state_ = State::file;
                } else if (is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
                    state_ = State::special_relative_or_authority;
                } else if (is_special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state_ = State::path_or_authority;
                    ++pointer_;
                } else {
                    // Must hold a value before the opaque_path state, which appends through it,
                    // and has_opaque_path() tells by its presence alone.
                    url_.opaque_path_ = std::string();
                    state_ = State::opaque_path;
                }
            } else {
                // "a/b" comes here at "/", and "abc" at the end of input, for want of a ":". The
                // letters gathered so far are dropped, since they are read again from the start as
                // a relative reference.
                buffer_.clear();
                state_ = State::no_scheme;
                pointer_ = -1;  // start over from the first code point
            }
            break;

        case State::no_scheme:
            // no scheme state
            if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
                return fail(base_ == nullptr ? "relative URL without a base"
                                             : "relative URL against a base that cannot have one");
            }
            // A fragment alone can be applied to an opaque path: "#z" against "mailto:x@y" gives
            // "mailto:x@y#z".
            if (base_->has_opaque_path() && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = base_->opaque_path_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (base_->scheme_ != "file") {
                state_ = State::relative;
                --pointer_;
            } else {
                state_ = State::file;
                --pointer_;
            }
            break;

        case State::special_relative_or_authority:
            // special relative or authority state
            if (c == '/' && remaining_starts_with('/')) {
                // Two slashes after the shared scheme start a new authority, so nothing is taken
                // from the base.
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                state_ = State::relative;
                --pointer_;
            }
            break;

        case State::path_or_authority:
            // path or authority state
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::relative:
            // relative state
            url_.scheme_ = base_->scheme_;
            if (c == '/' || (is_special() && c == '\\')) {
                state_ = State::relative_slash;
            } else {
                // Everything but the fragment is taken from the base first, then replaced from the
                // point where the input differs. An empty reference therefore gives the base
                // without its fragment, "?q" keeps the path, and "#f" keeps path and query.
                copy_base_authority();
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != end_of_input) {
                    url_.query_.reset();
                    // The base's last segment gives way to the new text: "c" against "/a/b" makes
                    // "/a/c". The step back lets the path state read the first code point of "c".
                    shorten_path();
                    state_ = State::path;
                    --pointer_;
                }
            }
            break;

        case State::relative_slash:
            // relative slash state
            if (is_special() && (c == '/' || c == '\\')) {
                state_ = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state_ = State::authority;
            } else {
                // One slash, as in "/x", keeps the base's user info, host and port but starts from
                // an empty path and no query.
                copy_base_authority();
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::special_authority_slashes:
            // special authority slashes state
            if (c == '/' && remaining_starts_with('/')) {
                state_ = State::special_authority_ignore_slashes;
                ++pointer_;
            } else {
                // Missing slashes are tolerated for special schemes: "https:h" and "https:/h" both
                // lead to host "h".
                state_ = State::special_authority_ignore_slashes;
                --pointer_;
            }
            break;

        case State::special_authority_ignore_slashes:
            // special authority ignore slashes state
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --pointer_;
            }
            break;

        case State::authority:
            // authority state
            if (c == '@') {
                // An earlier "@" turned out to be part of the user info, so it is put back in
                // encoded form. In "a@b@h" the first "@" stores "a", the second adds "%40b", and
                // the host is "h".
                if (at_sign_seen_) buffer_.insert(0, U"%40");
                at_sign_seen_ = true;
                for (char32_t code_point : buffer_) {
                    // The first ":" divides name and password and is itself dropped; later ones go
                    // into the password. The flag outlives this loop, so text before a second "@"
                    // continues the password.
                    if (code_point == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    auto& target = password_token_seen_ ? url_.password_ : url_.username_;
                    utf8_percent_encode(target, code_point, EncodeSet::userinfo);
                }
                buffer_.clear();
            } else if (ends_authority(c)) {
                if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
                pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::host;
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::host:
            // host state (also the hostname state)
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return fail("empty host");
                auto host = host_parse(buffer_, is_special() ? HostKind::special : HostKind::opaque);
                if (!host) return std::move(host).take_error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::port;
            } else if (ends_authority(c)) {
                // The delimiter belongs to the path, query or fragment, so path_start must see it
                // again.
                --pointer_;
                if (is_special() && buffer_.empty()) return fail("empty host");
                auto host = host_parse(buffer_, is_special() ? HostKind::special : HostKind::opaque);
                if (!host) return std::move(host).take_error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::path_start;
            } else {
                if (c == '[') inside_brackets_ = true;
                if (c == ']') inside_brackets_ = false;
                buffer_.push_back(c);
            }
            break;

        case State::port:
            // port state
            if (is_ascii_digit(c)) {
                buffer_.push_back(c);
            } else if (ends_authority(c)) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char32_t digit : buffer_) {
                        port = port * 10 + (digit - '0');
                        // Tested after every digit, so the value can't overflow 32 bits however
                        // long the number is: it is at most 65535 before the next digit is added.
                        // Leading zeros do no harm.
                        if (port > 65535) return fail("port number out of range");
                    }
                    const auto default_for_scheme = default_port(url_.scheme_);
                    if (default_for_scheme == port) {
                        url_.port_.reset();
                    } else {
                        url_.port_ = static_cast<std::uint16_t>(port);
                    }
                    buffer_.clear();
                }
                state_ = State::path_start;
                --pointer_;
            } else {
                return fail("invalid port number");
            }
            break;

        case State::file:
            // file state
            url_.scheme_ = "file";
            url_.host_ = std::string();
            if (c == '/' || c == '\\') {
                state_ = State::file_slash;
            } else if (base_ != nullptr && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.path_segments_ = base_->path_segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                } else if (c != end_of_input) {
                    url_.query_.reset();
                    if (!starts_with_windows_drive_letter(from_pointer())) {
                        shorten_path();
                    } else {
                        url_.path_segments_.clear();
                    }
                    state_ = State::path;
                    --pointer_;
                }
            } else {
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::file_slash:
            // file slash state
            if (c == '/' || c == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ != nullptr && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    if (!starts_with_windows_drive_letter(from_pointer()) &&
                        !base_->path_segments_.empty() &&
                        is_normalized_windows_drive_letter(base_->path_segments_[0])) {
                        url_.path_segments_.push_back(base_->path_segments_[0]);
                    }
                }
                state_ = State::path;
                --pointer_;
            }
            break;

        case State::file_host:
            // file host state
            if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer_;
                if (is_windows_drive_letter(buffer_)) {
                    // The buffer stays: it is the path's first segment.
                    state_ = State::path;
                } else if (buffer_.empty()) {
                    url_.host_ = std::string();
                    state_ = State::path_start;
                } else {
                    auto host = host_parse(buffer_, HostKind::special);
                    if (!host) return std::move(host).take_error();
                    if (*host == "localhost") host->clear();
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                }
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::path_start:
            // path start state
            if (is_special()) {
                state_ = State::path;
                if (c != '/' && c != '\\') --pointer_;
            } else if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != end_of_input) {
                state_ = State::path;
                if (c != '/') --pointer_;
            }
            break;

        case State::path:
            // path state
            if (c == end_of_input || is_path_separator(c) || c == '?' || c == '#') {
                const std::string segment = utf8_encode(buffer_);
                const bool slash_follows = is_path_separator(c);
                if (is_double_dot_segment(segment)) {
                    shorten_path();
                    // A dot segment at the end leaves a trailing slash: "/a/b/.." removes "b" and
                    // adds an empty segment, giving "/a/". In "/a/b/../c" a slash follows, so only
                    // "b" goes and "c" comes next.
                    if (!slash_follows) url_.path_segments_.emplace_back();
                } else if (is_single_dot_segment(segment) && !slash_follows) {
                    url_.path_segments_.emplace_back();
                } else if (!is_single_dot_segment(segment)) {
                    // As a file path's first segment, "C|" is stored as "C:", the form that
                    // shorten_path() and the file_slash state look for.
                    if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                        is_windows_drive_letter(buffer_)) {
                        std::string drive = segment;
                        drive[1] = ':';
                        url_.path_segments_.push_back(std::move(drive));
                    } else {
                        url_.path_segments_.push_back(segment);
                    }
                }
                // Cleared after the drive test above, which reads it, and before the next segment
                // starts. On a separator or the end the state stays path.
                buffer_.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::query;
                }
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                // Encoded as it is read, so the buffer holds ASCII and the utf8_encode() above
                // leaves it unchanged.
                std::string encoded;
                utf8_percent_encode(encoded, c, EncodeSet::path);
                buffer_.append(encoded.begin(), encoded.end());
            }
            break;

        case State::opaque_path:
            // opaque path state
            if (c == '?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c == ' ') {
                // A space before "?" or "#" would be lost on a round trip.
                const auto rest = remaining();
                const bool before_query_or_fragment =
                    !rest.empty() && (rest.front() == '?' || rest.front() == '#');
                *url_.opaque_path_ += before_query_or_fragment ? "%20" : " ";
            } else if (c != end_of_input) {
                utf8_percent_encode(*url_.opaque_path_, c, EncodeSet::c0_control);
            }
            break;

        case State::query:
            // query state
            if (c == '#' || c == end_of_input) {
                // The query is encoded in one go at "#" or at the end of input, with a set that
                // depends on the scheme. The final step with end_of_input is what stores a query
                // that no fragment follows.
                const auto set = is_special() ? EncodeSet::special_query : EncodeSet::query;
                *url_.query_ += utf8_percent_encode(buffer_, set);
                buffer_.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::fragment;
                }
            } else {
                buffer_.push_back(c);
            }
            break;

        case State::fragment:
            // fragment state
            if (c != end_of_input) utf8_percent_encode(*url_.fragment_, c, EncodeSet::fragment);
            break;
    }
    // No error: run() moves on to the next code point.
    return std::nullopt;
}

// Each segment brings its own leading slash, so "a" and an empty segment give "/a/", and an empty
// list gives an empty text.
std::string Parser::serialize_path(const Url& url) {
    if (url.opaque_path_) return *url.opaque_path_;
    std::string out;
    for (const auto& segment : url.path_segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// The URL serializer.
std::string Parser::serialize(const Url& url, Credentials credentials) {
    std::string out = url.scheme_ + ":";
    if (url.host_) {
        out += "//";
        if (credentials == Credentials::include &&
            (!url.username_.empty() || !url.password_.empty())) {
            out += url.username_;
            if (!url.password_.empty()) out += ":" + url.password_;
            out += "@";
        }
        out += *url.host_;
        if (url.port_) out += ":" + std::to_string(*url.port_);
    }
    // Without a host, a path whose first segment is empty would begin with "//" and be read back
    // as an authority. The "/." prevents that: the segments "" and "x" give "web:/.//x", and the
    // parser drops the dot segment again.
    if (!url.host_ && !url.opaque_path_ && url.path_segments_.size() > 1 &&
        url.path_segments_[0].empty()) {
        out += "/.";
    }
    out += serialize_path(url);
    if (url.query_) out += "?" + *url.query_;
    if (url.fragment_) out += "#" + *url.fragment_;
    return out;
}

// ---------------------------------------------------------------------------
// Url

std::string Url::href_without_credentials() const {
    return Parser::serialize(*this, Credentials::exclude);
}

std::optional<std::uint16_t> Url::effective_port() const {
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::path() const { return Parser::serialize_path(*this); }

bool Url::is_special() const { return is_special_scheme(scheme_); }

Result<Url> with_path_and_query(const Url& base, std::span<const std::string> segments,
                                std::span<const QueryParameter> query) {
    if (base.has_opaque_path()) return fail("an address with an opaque path takes no path segments");
    if (base.query_ || base.fragment_) return fail("an address with a query or fragment takes no more parts");
    for (const std::string& segment : segments) {
        // Dots are unreserved, so encoding would leave these two as they are, and parsing the href
        // would then remove segments.
        if (segment == "." || segment == "..") return fail("\"" + segment + "\" can't be a path segment");
    }
    try {
        Url url = base;
        if (!segments.empty() && !url.path_segments_.empty() && url.path_segments_.back().empty()) {
            url.path_segments_.pop_back();
        }
        for (const std::string& segment : segments) {
            url.path_segments_.push_back(text::percent_encode_all_but_unreserved(segment));
        }
        for (const QueryParameter& parameter : query) {
            // The base has no query, so the first parameter creates it and each later one puts "&"
            // in front: "a=1&b=2". With no parameters the query stays absent and no "?" is
            // written.
            std::string& out = url.query_ ? url.query_->append("&") : url.query_.emplace();
            out += text::percent_encode_all_but_unreserved(parameter.name) + "=" +
                   text::percent_encode_all_but_unreserved(parameter.value);
        }
        // The copy still carries the base's href, which equality and href() would go on using, so
        // it is written anew after the last change.
        url.href_ = Parser::serialize(url, Credentials::include);
        return url;
    } catch (const std::exception&) {
        return fail("out of memory");
    }
}

// The base is read during the call only; the returned Url owns copies of what it took from it.
Result<Url> parse(std::string_view input, const Url* base) {
    try {
        return Parser(utf8_decode(input), base).run();
    } catch (const std::exception&) {
        // Only allocation can throw here.
        return fail("out of memory");
    }
}

bool is_http_or_https(const Url& address) { return address.scheme() == "http" || address.scheme() == "https"; }

// Expects a lower-case scheme, as Url stores it. "file" is special but has no default port, and
// neither has any other scheme not named here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace quarnel::links
