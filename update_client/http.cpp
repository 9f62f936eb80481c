/*
 * Fetches http and https addresses for the update client through libcurl. get() gathers the body
 * in memory and stream() hands it piece by piece to the caller's hooks; both call prepare() for
 * the handle and headers, then perform() to run the transfer. The callbacks share one Transfer,
 * which holds the limits, the counters and the reason for a stop, and they end a transfer by
 * returning a value libcurl takes as failure. That recorded reason therefore counts before
 * libcurl's own code. After the final head has arrived, get() still returns the status and partial
 * body with an error beside them, while stream() returns the error alone.
 */
#include "update_client/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/environment.hpp"
#include "base/shared_library.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"
#include "links/url.hpp"
#include "update_client/proxy.hpp"

namespace quarnel::update_client::http {
namespace {

// libcurl is opened at the first request, not at every start of the program.
struct Curl {
    // libcurl-gnutls is Debian's and Ubuntu's other build of it.
    static constexpr std::array<const char*, 2> sonames{"libcurl.so.4", "libcurl-gnutls.so.4"};
    static constexpr const char* name = "the HTTP client library";
    static constexpr const char* install =
        "libcurl4t64 or libcurl4 on Debian or Ubuntu, libcurl on Fedora, libcurl4 on openSUSE or curl on Arch Linux";
    // The types come from curl's header, so a call is checked by the compiler as a direct one
    // would be. Each pointer is null until bind() fills it; a function added here has to be added
    // there as well.
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;

    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(global_init, "curl_global_init"), library.bind(easy_init, "curl_easy_init"),
                          library.bind(easy_setopt, "curl_easy_setopt"),
                          library.bind(easy_perform, "curl_easy_perform"),
                          library.bind(easy_getinfo, "curl_easy_getinfo"),
                          library.bind(easy_strerror, "curl_easy_strerror"),
                          library.bind(easy_cleanup, "curl_easy_cleanup"),
                          library.bind(slist_append, "curl_slist_append"),
                          library.bind(slist_free_all, "curl_slist_free_all")});
    }
    // Calls through a bound pointer, so bind() has to succeed first.
    Status initialise() const {
        if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return fail("the HTTP client library could not be initialised");
        return {};
    }
};

// Only after loaded_function_table<Curl>() succeeded.
const Curl& curl() { return function_table<Curl>(); }

// unique_ptr skips the deleter for a null handle, so the function table is used only when a handle
// was really made, which needs the loaded library.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Frees the whole chain from its head, not a single entry.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool is_token_char(char c) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// A line break would end the header line early and turn the rest of the value into further
// headers; a NUL would cut the line short, since it is passed on as a C string.
bool is_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Returns a view into text, or an empty one if there is nothing but blanks. on_header_line() uses
// that to recognise the blank line that ends a head.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Builds "Name: value" lines; an empty value needs curl's "Name;" form.
Result<HeaderList> header_list(const Request& request) {
    HeaderList list;
    auto append = [&list](const std::string& line) {
        // On failure libcurl returns null and leaves the old chain as it was, still owned by list.
        curl_slist* grown = curl().slist_append(list.get(), line.c_str());
        if (grown == nullptr) return false;
        // The returned head is usually the pointer list already holds. Without release(), reset()
        // would free the chain that was just extended.
        list.release();
        list.reset(grown);
        return true;
    };
    for (const auto& [name, value] : request.headers) {
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
    }
    // A header set by the caller wins over the default, in whatever case its name is written.
    if (!request.default_accept.empty() && !has_header(request.headers, "Accept")) {
        if (!append("Accept: " + request.default_accept)) return fail("out of memory");
    }
    if (request.close_connection && !has_header(request.headers, "Connection")) {
        if (!append("Connection: close")) return fail("out of memory");
    }
    return list;
}

std::string curl_error_text(CURLcode code, const char* detail) {
    std::string text = curl().easy_strerror(code);
    if (detail != nullptr && detail[0] != '\0') {
        std::string_view more = trim(detail);
        // The detail often repeats the general text; it is added only if it says something else.
        if (more != text) {
            text += ": ";
            text += more;
        }
    }
    return text;
}

// Every option the requests share. Certificates are always checked.
CURLcode configure(CURL* handle, const Request& request, curl_slist* headers, char* error_buffer) {
    // libcurl copies string options, so these locals may end with the function. It keeps only the
    // pointers to the header list and the error buffer, which must outlive the transfer.
    const std::string user_agent_text{user_agent};
    const std::string address = request.url.href();
    CURLcode code = CURLE_OK;
    // Keeps the first failure. Later options are still set, but can't hide it.
    auto set = [&code](CURLcode result) {
        if (code == CURLE_OK) code = result;
    };
    set(curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
    set(curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    set(curl().easy_setopt(handle, CURLOPT_URL, address.c_str()));
    set(curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L));
    set(curl().easy_setopt(handle, CURLOPT_USERAGENT, user_agent_text.c_str()));
    set(curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers));
    set(curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Whoever sits on the path must not be able to turn an https request
    // into a clear-text one: redirects from https go to https only.
    set(curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https"));
    set(curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L));
    set(curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // Unset or empty, the variable leaves libcurl's built-in choice of authorities in force.
    if (const auto ca_file = environment::value("SSL_CERT_FILE"); ca_file && !ca_file->empty()) {
        // The environment's value ends with a NUL, as the library needs.
        set(curl().easy_setopt(handle, CURLOPT_CAINFO, ca_file->data()));
    }
    set(curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(installer::limits::connect_time).count())));
    // Without a configured timeout a peer that trickles bytes would hold a
    // check for ever; below the floor for the whole window, it ends.
    set(curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.floor_bytes_per_second)));
    set(curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.floor_window.count())));
    // libcurl reads 0 as no timeout at all, so a timeout of 0 ms is raised to 1 ms, and a huge one
    // is cut to what a long holds.
    if (request.timeout) {
        const auto ms = std::clamp<long long>(request.timeout->count(), 1,
                                              std::numeric_limits<long>::max());
        set(curl().easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(ms)));
    }
    // An empty proxy turns off the proxy variables of the environment too, and no_proxy wins over
    // a configured proxy. With a configured proxy, the empty exception list overrides the
    // environment's, so every host goes through it. With neither, libcurl follows the environment.
    if (request.no_proxy) {
        set(curl().easy_setopt(handle, CURLOPT_PROXY, ""));
        set(curl().easy_setopt(handle, CURLOPT_NOPROXY, "*"));
    } else if (request.proxy) {
        set(curl().easy_setopt(handle, CURLOPT_PROXY, request.proxy->c_str()));
        set(curl().easy_setopt(handle, CURLOPT_NOPROXY, ""));
    }
    return code;
}

// The handle only points to the header list, so the two have to be kept together until the
// transfer is over.
struct Prepared {
    EasyHandle handle;
    HeaderList headers;
};

// error_buffer belongs to the caller and is written during the transfer; get() and stream()
// declare it before the handle, so that it is destroyed after it.
Result<Prepared> prepare(const Request& request, char* error_buffer) {
    // A library that is missing, or too old for an option, is this machine's.
    if (const auto& loaded = loaded_function_table<Curl>(); !loaded) {
        return fail(ErrorKind::configuration, loaded.error());
    }
    EasyHandle handle{curl().easy_init()};
    if (!handle) return fail("failed to set up the HTTP client");
    auto headers = header_list(request);
    if (!headers) return std::move(headers).take_error();
    if (CURLcode code = configure(handle.get(), request, headers->get(), error_buffer); code != CURLE_OK) {
        return fail(ErrorKind::configuration, curl_error_text(code, error_buffer));
    }
    return Prepared{std::move(handle), std::move(*headers)};
}

// Stays 0 as long as no response has arrived.
long response_code(CURL* handle) {
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// For the name location, the ninth character of the line must be the colon, so a longer name that
// merely begins the same way doesn't match. The size check comes first and keeps that index in
// range.
bool header_named(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           text::equal_ignoring_ascii_case(line.substr(0, name.size()), name);
}

// One transfer as the callbacks see it. Every response head (redirects and
// interim answers included) passes on_header_line; the final one is
// recognised at its blank line, before any of its body is read.
struct Transfer {
    // Request and hooks are borrowed and have to outlive the transfer.
    CURL* handle = nullptr;
    const Request* request = nullptr;
    const StreamHooks* hooks = nullptr;
    // Body pieces end at the announced length (curl is told to ignore it).
    bool trim_to_length = false;

    // Both values belong to the head being read and are cleared at each new status line.
    std::optional<std::string> content_length;
    std::optional<std::string> location;
    std::optional<std::string> refused_redirect;  // a Location seen last

    // Set once the final head is recognised. perform() uses it to tell a request that got no
    // answer from one whose body failed.
    bool head_seen = false;
    long status = 0;
    std::optional<std::uint64_t> total;
    // Counts only the bytes handed on as body, not what a peer sends beyond the announced length.
    std::uint64_t received = 0;
    // The on_head hook declined the answer, which is an outcome and not an error.
    bool abandoned = false;
    bool complete = false;
    bool ran_out_of_memory = false;
    std::optional<Error> stop;

    using Clock = std::chrono::steady_clock;
    Clock::time_point started = Clock::now();
    // Zero would end every transfer at once; perform() sets the real limit before it starts.
    std::chrono::seconds time_limit{0};

    bool too_large(std::uint64_t size) const { return size > request->max_body; }

    // False (and the reason kept) once the transfer has had its time, or
    // at once when the program quits.
    bool within_time() {
        // Asked before the clock, so that quitting is reported as cancelled even when the time has
        // run out too.
        if (threads::stopping()) {
            stop = fail(ErrorKind::cancelled, "the program is quitting");
            return false;
        }
        if (Clock::now() - started < time_limit) return true;
        stop = fail(ErrorKind::network, too_slow_text(request->subject, time_limit));
        return false;
    }

    // False ends the transfer.
    bool see_final_head() {
        // Set before anything here can stop the transfer, so that perform() leaves the reason to
        // its callers instead of treating it as a missing answer.
        head_seen = true;
        status = response_code(handle);
        // A length that can't be parsed counts as not announced. The size is then checked piece by
        // piece only.
        total = content_length ? parse_content_length(*content_length) : std::nullopt;
        if (total && too_large(*total)) {
            stop = fail(ErrorKind::server, too_large_text(request->subject, request->max_body));
            return false;
        }
        // The announced length can only shorten the limit. The time still counts from the start of
        // the transfer, not from this head.
        if (total && request->time_for_length) time_limit = std::min(time_limit, request->time_for_length(*total));
        if (hooks->on_head && !hooks->on_head(status, total)) {
            abandoned = true;
            return false;
        }
        return true;
    }

    // Decides whether the head just ended is the final one. A 103 is interim, and a 302 with a
    // Location is left for libcurl to follow; a 304 without a Location is final. A proxy's answer
    // to CONNECT never gets here, because configure() suppresses those headers.
    bool see_head_end() {
        const long code = response_code(handle);
        if (code < 200) return true;
        if (code >= 300 && code < 400 && location) {
            // Kept because libcurl may refuse the new address for its scheme; perform() then names
            // it in the error.
            refused_redirect = location;
            return true;
        }
        return see_final_head();
    }
};

// libcurl is C: nothing may be thrown through it. A callback that runs out
// of memory ends the transfer and says so afterwards.
template <auto callback>
std::size_t without_exceptions(char* data, std::size_t size, std::size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    try {
        return callback(data, size, count, transfer);
    } catch (...) {
        transfer->ran_out_of_memory = true;
        // Fewer bytes than offered tell libcurl to end the transfer.
        return 0;
    }
}

// Must return the full length to go on, even for lines it has no use for.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, Transfer* transfer) {
    const std::size_t length = size * count;
    const std::string_view line{data, length};
    // A new status line starts a new head, so the length or address of a redirect is not carried
    // over to the answer that follows.
    if (line.starts_with("HTTP/")) {
        transfer->content_length.reset();
        transfer->location.reset();
    } else if (trim(line).empty()) {
        if (!transfer->see_head_end()) return 0;
    } else if (!transfer->content_length && header_named(line, "content-length")) {
        // The first Content-Length of a head counts and later ones are skipped, whereas a later
        // Location replaces an earlier one.
        transfer->content_length = std::string(trim(line.substr(line.find(':') + 1)));
    } else if (header_named(line, "location")) {
        transfer->location = std::string(trim(line.substr(line.find(':') + 1)));
    }
    return length;
}

// Called about once a second while the transfer waits, and after each piece.
int on_progress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(target);
    try {
        // Any value but 0 aborts the transfer, so quitting and the time limit take effect even
        // while no data arrives.
        return transfer->within_time() ? 0 : 1;
    } catch (...) {
        transfer->ran_out_of_memory = true;
        return 1;
    }
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, Transfer* transfer) {
    const std::size_t length = size * count;
    // Where no blank line marked a final head, the first piece of body does.
    if (!transfer->head_seen && !transfer->see_final_head()) return 0;
    if (!transfer->within_time()) return 0;
    std::size_t usable = length;
    if (transfer->trim_to_length && transfer->total) {
        // With 100 bytes announced and 96 received, a piece of 10 is cut to 4. received never
        // passes total, so the subtraction can't wrap around.
        usable = static_cast<std::size_t>(std::min<std::uint64_t>(length, *transfer->total - transfer->received));
    }
    // Checked before the piece is handed on, so the hook never gets more than max_body bytes in
    // all.
    if (transfer->too_large(transfer->received + usable)) {
        const Request& request = *transfer->request;
        transfer->stop = fail(ErrorKind::server, too_large_text(request.subject, request.max_body));
        return 0;
    }
    std::string reason;
    const std::span piece{reinterpret_cast<const std::uint8_t*>(data), usable};
    // An announced length of 0 leaves nothing to hand on, and the hook isn't called for it.
    if (usable > 0 && !transfer->hooks->on_piece(piece, reason)) {
        transfer->stop = fail(std::move(reason));
        return 0;
    }
    transfer->received += usable;
    // Whatever a peer sends beyond the announced length is not the body.
    if (transfer->trim_to_length && transfer->total && transfer->received == *transfer->total) {
        // Returning 0 makes libcurl report a write error although the body is whole; stream()
        // looks at complete before it looks at that code.
        transfer->complete = true;
        return 0;
    }
    return length;
}

std::string missing_bytes_text(std::uint64_t missing) {
    return std::string(curl().easy_strerror(CURLE_PARTIAL_FILE)) + ": end of response with " +
           std::to_string(missing) + " bytes missing";
}

// Before the head is complete, libcurl reports a header line over its limit
// as running out of memory (newer versions as "too large").
bool is_head_too_large(CURLcode code) {
    constexpr int too_large = 100;  // CURLE_TOO_LARGE, unknown to older headers
    return code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == too_large;
}

std::string head_too_large_text(std::string_view subject) {
    return "the response head of " + std::string(subject) + " has a header line longer than the limit of " +
           std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB";
}

std::string refused_redirect_text(const std::string& location) {
    return "the server redirected an https request to `" + text::bounded(location) +
           "`; update requests are only followed to https addresses";
}

// Runs the transfer; an error when it failed before a final head arrived.
Result<CURLcode> perform(Transfer& transfer, CURL* handle, const char* error_buffer) {
    curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, without_exceptions<on_header_line>);
    curl().easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, without_exceptions<on_body_piece>);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // libcurl's progress reporting is off by default, and without this on_progress() would never
    // be called.
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    transfer.time_limit = transfer.request->time_limit;
    // Restarted here, so that the time spent on preparation doesn't count.
    transfer.started = Transfer::Clock::now();
    const CURLcode code = curl().easy_perform(handle);
    // Replaces any earlier reason, and comes before the checks below, so that a callback's lack of
    // memory isn't mistaken for an oversized head.
    if (transfer.ran_out_of_memory) transfer.stop = fail(out_of_memory_text(transfer.request->subject));
    // From here on the callers weigh the code against the flags in transfer.
    if (transfer.head_seen) return code;
    if (transfer.stop) return *transfer.stop;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.refused_redirect) {
        return fail(ErrorKind::server, refused_redirect_text(*transfer.refused_redirect));
    }
    if (is_head_too_large(code)) return fail(ErrorKind::server, head_too_large_text(transfer.request->subject));
    if (code != CURLE_OK) return fail(ErrorKind::network, curl_error_text(code, error_buffer));
    // A final answer without a head line of its own (an empty body).
    transfer.see_final_head();
    // The result of see_final_head() isn't needed: a refusal is recorded in stop or abandoned,
    // which the callers read.
    return code;
}

}  // namespace

bool is_https(const links::Url& address) { return address.scheme() == "https"; }

// The map is ordered by exact spelling, so finding a name in any case takes a walk through all
// entries.
bool has_header(const std::map<std::string, std::string>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& entry) { return text::equal_ignoring_ascii_case(entry.first, name); });
}

// Covers what header_list() and configure() later pass on to libcurl. Having no proxy is valid,
// and an error names the header but doesn't quote its value.
Status check_settings(const std::map<std::string, std::string>& headers,
                      const std::optional<std::string>& proxy) {
    for (const auto& [name, value] : headers) {
        if (!is_header_name(name)) return fail(ErrorKind::configuration, "invalid HTTP header name `" + name + "`");
        if (!is_header_value(value)) {
            return fail(ErrorKind::configuration, "invalid HTTP header value for `" + name + "`");
        }
    }
    if (!proxy) return {};
    auto parsed = links::parse(*proxy);
    if (!parsed) return fail(ErrorKind::configuration, "invalid proxy URL: " + parsed.error());
    if (!is_proxy_scheme(parsed->scheme())) {
        return fail(ErrorKind::configuration, "unsupported proxy scheme `" + parsed->scheme() + "`");
    }
    return {};
}

Result<Response> get(const Request& request) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto prepared = prepare(request, error_buffer);
    if (!prepared) return std::move(prepared).take_error();
    Response response;
    StreamHooks hooks;
    hooks.on_piece = [&response, &request](std::span<const std::uint8_t> piece, std::string& abort_reason) {
        // Catching it here gives the stop a proper reason text; any other exception ends in
        // without_exceptions().
        try {
            response.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        } catch (const std::bad_alloc&) {
            abort_reason = out_of_memory_text(request.subject);
            return false;
        }
        return true;
    };
    Transfer transfer;
    transfer.handle = prepared->handle.get();
    transfer.request = &request;
    transfer.hooks = &hooks;
    auto code = perform(transfer, transfer.handle, error_buffer);
    if (!code) return std::move(code).take_error();
    response.status = transfer.status;
    // When a callback stopped the transfer, libcurl's code only says that writing failed, so the
    // recorded reason comes first. The status and the bytes received so far are returned in either
    // case.
    if (transfer.stop) {
        response.body_error = std::move(transfer.stop);
    } else if (*code != CURLE_OK) {
        response.body_error = fail(ErrorKind::network, curl_error_text(*code, error_buffer));
    }
    return response;
}

// Takes the request by value because it changes it.
Result<StreamOutcome> stream(Request request, const StreamHooks& hooks) {
    char error_buffer[CURL_ERROR_SIZE] = {};
    // The body's end is the announced length or the connection's close.
    request.close_connection = true;
    auto prepared = prepare(request, error_buffer);
    if (!prepared) return std::move(prepared).take_error();
    CURL* handle = prepared->handle.get();
    curl().easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    Transfer transfer;
    transfer.handle = handle;
    transfer.request = &request;
    transfer.hooks = &hooks;
    transfer.trim_to_length = true;
    auto code = perform(transfer, handle, error_buffer);
    if (!code) return std::move(code).take_error();
    // These three come before the code because each of them may have ended the transfer by a
    // callback's refusal, which libcurl reports as an error.
    if (transfer.abandoned) return StreamOutcome{transfer.status, true};
    if (transfer.stop) return *transfer.stop;
    if (transfer.complete) return StreamOutcome{transfer.status, false};
    if (*code != CURLE_OK) return fail(ErrorKind::network, curl_error_text(*code, error_buffer));
    // libcurl was told to ignore the length, so a connection closed early looks like success to
    // it. With 100 bytes announced and 60 received, this reports 40 missing. Without an announced
    // length, the close counts as the end.
    if (transfer.total && transfer.received < *transfer.total) {
        return fail(ErrorKind::network, missing_bytes_text(*transfer.total - transfer.received));
    }
    return StreamOutcome{transfer.status, false};
}

std::string too_large_text(std::string_view subject, std::uint64_t max_body) {
    return std::string(subject) + " is larger than the limit of " + installer::limits::size_text(max_body);
}

std::string too_slow_text(std::string_view subject, std::chrono::seconds limit) {
    return std::string(subject) + " took longer than the limit of " + std::to_string(limit.count()) + " seconds";
}

std::string out_of_memory_text(std::string_view subject) {
    return "not enough memory to receive " + std::string(subject);
}

// Accepts digits with at most one leading plus: +12 gives 12, while a lone plus, an empty value,
// or a list such as "12, 12" gives nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!visible) return std::nullopt;
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the number never wraps. At 1844674407370955161 a further 5
        // just reaches the maximum and is accepted; a 6 is refused.
        if (number > (max - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

std::string status_text(long status) {
    struct Phrase {
        long status;
        std::string_view text;
    };
    static constexpr std::array<Phrase, 63> phrases{{
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
        {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
        {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"}, {0, ""},
    }};
    for (const auto& phrase : phrases) {
        // The empty text marks the filler entry at the end of the array. Skipping it makes status
        // 0 come out as "0", without a trailing blank.
        if (phrase.status == status && !phrase.text.empty()) {
            return std::to_string(status) + " " + std::string(phrase.text);
        }
    }
    // A code without a known phrase, such as 599, is given as the bare number.
    return std::to_string(status);
}

}  // namespace quarnel::update_client::http
