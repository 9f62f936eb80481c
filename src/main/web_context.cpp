/*
 * Prepares the web engine's context in steps that are meant to run in order. A small bubblewrap
 * child is started first and left running while other start-up work goes on; its exit status is
 * collected later and becomes the Status that switches the web process's sandbox on or off. The
 * context is then made with its storage folder and handlers for two custom URI schemes. Spell
 * checking is a separate step on a finished context, so it can wait until it is needed.
 */
#include "main/web_context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/folders.hpp"
#include "base/process.hpp"
#include "links/places.hpp"
#include "main/gobject_ptr.hpp"
#include "main/window_rules.hpp"
#include "ui/assets.hpp"

namespace quarnel::shell {
namespace {

// The engine starts these by their installed paths.
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// data is the policy string handed over at registration; it is borrowed, so it has to be alive
// whenever the engine asks for an asset.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* policy = static_cast<const std::string*>(data);
    const ui::Asset& asset = ui::resolve(webkit_uri_scheme_request_get_uri(request));
    // The stream reads the asset's bytes in place, with no copy and no destroy function, so they
    // must stay valid after this function returns.
    ObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
    const std::string content_type(asset.content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    // The policy header goes on HTML answers alone; scripts, styles and images are governed by the
    // page that loads them.
    if (asset.content_type == "text/html") {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A page's requests of the app (the update check) load as an empty answer,
// which the window takes at its response decision, where the engine says
// which frame asked; nothing is shown.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    ObjectPtr<GInputStream> nothing(g_memory_input_stream_new());
    ObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(nothing.get(), 0));
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Keeps an unset variable (nullopt) apart from one that is set but empty (an empty string).
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// "a\nb" gives "a", and text without a line break is kept whole. Null, empty text or a leading
// line break gives the fallback wording.
std::string first_line(const char* text) {
    std::string_view line(text ? text : "");
    line = line.substr(0, line.find('\n'));
    return line.empty() ? std::string("no reason given") : std::string(line);
}

}  // namespace

std::optional<std::filesystem::path> data_folder(const AppContext& context) {
    auto home = folders::data_home();
    if (!home) return std::nullopt;
    return *home / context.identifier;
}

// Returns without waiting for the child. The probe then holds either a failure in answer_ with
// pid_ at 0, or a running child in pid_ whose verdict result() collects.
SandboxProbe SandboxProbe::start() {
    SandboxProbe probe;
    if (::access(bubblewrap, X_OK) != 0) {
        probe.answer_ = fail(std::string(bubblewrap) + " (bubblewrap) is not installed");
        return probe;
    }
    if (::access(dbus_proxy, X_OK) != 0) {
        probe.answer_ = fail(std::string(dbus_proxy) + " is not installed");
        return probe;
    }
    // The namespaces the engine asks for; in a container that forbids them
    // this is where it shows.
    const std::vector<std::string> argv = {bubblewrap, "--ro-bind", "/", "/", "--unshare-pid", "--unshare-ipc",
                                           "--unshare-uts", "--unshare-user-try", "--unshare-cgroup-try",
                                           "--die-with-parent", "/bin/true"};
    // Carries the child's error text. The parent's write end goes away with this local on return;
    // if it stayed open, the read loop in result() would not reach end of file.
    auto errors = Pipe::open();
    if (!errors) {
        probe.answer_ = fail("bubblewrap could not be started: " + errors.error());
        return probe;
    }
    const Fd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    process::Options options;
    options.stdout_fd = nothing.get();
    options.stderr_fd = errors->write_end.get();
    options.close_other_descriptors = true;
    auto pid = process::spawn(argv, options);
    if (!pid) {
        probe.answer_ = fail("bubblewrap could not be started: " + pid.error());
        return probe;
    }
    probe.pid_ = *pid;
    probe.errors_ = std::move(errors->read_end);
    return probe;
}

// Zeroing the source's pid_ leaves one owner of the child, so the moved-from probe's destructor
// does not wait for it as well.
SandboxProbe::SandboxProbe(SandboxProbe&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), errors_(std::move(other.errors_)),
      answer_(std::move(other.answer_)) {}

// A probe that was never asked is still reaped.
SandboxProbe::~SandboxProbe() {
    // This can block until the child has exited.
    if (pid_ != 0) (void)result();
}

// The first call does the waiting and stores the answer; later calls return the stored one.
Status SandboxProbe::result() {
    if (answer_) return *answer_;
    if (pid_ == 0) return fail("the sandbox probe did not run");
    std::string errors;
    char buffer[512];
    // The pipe is drained before the wait: a child blocked on a full pipe would not exit. An
    // interrupted read is retried; another error ends the loop with the text read so far.
    for (ssize_t got; (got = ::read(errors_.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        errors.append(buffer, static_cast<std::size_t>(got));
    }
    errors_.reset();
    // pid_ is cleared as it is handed to wait, so neither a second call nor the destructor waits
    // for a child already reaped.
    const Result<int> status = process::wait(std::exchange(pid_, 0));
    if (status && process::succeeded(*status))
        answer_ = Status();
    else
        answer_ = fail("bubblewrap cannot make a sandbox here: " + first_line(errors.c_str()));
    return *answer_;
}

// The caller owns the returned context. The sandbox choice has to be made before the context
// starts its first web process, hence here, before anyone else can use it.
WebKitWebContext* make_web_context(const AppContext& context, const std::string* policy, Status sandbox) {
    WebKitWebContext* web_context = nullptr;
    if (auto folder = data_folder(context)) {
        // The context keeps its own reference to the data manager, so this one may end with the
        // block.
        ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", folder->c_str(), "base-cache-directory", folder->c_str(), nullptr));
        web_context = webkit_web_context_new_with_website_data_manager(data.get());
        const std::string cookies = (*folder / "cookies").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    } else {
        web_context = webkit_web_context_new();
    }
    // Mail from strangers is rendered in the web process: it runs in a
    // sandbox wherever one can be made. Downloads, cookies and the local
    // files are the UI and network processes' work and need no path in it.
    if (sandbox)
        webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    else
        g_printerr("[sandbox] the web process runs without a sandbox: %s\n", sandbox.error().c_str());

    const std::string scheme(links::local_asset_scheme);
    // The const_cast merely fits the string through gpointer; on_asset_request reads it as const.
    // The null destroy function leaves ownership with the caller.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_asset_request,
                                           const_cast<std::string*>(policy), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Remote pages may neither load nor embed the local files.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    const std::string app_requests(window_rules::app_request_scheme);
    webkit_web_context_register_uri_scheme(web_context, app_requests.c_str(), on_app_request, nullptr, nullptr);
    return web_context;
}

std::string enable_spell_checking(WebKitWebContext* web_context) {
    const auto wanted = window_rules::spell_checking_languages(variable("LANGUAGE"), variable("LANG"));
    if (wanted.empty()) return {};
    std::vector<const gchar*> names;
    // These pointers reach into wanted, which must outlive the call below; the null pushed last
    // ends the array.
    for (const auto& name : wanted) names.push_back(name.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(web_context, names.data());
    // The engine keeps only the languages it has a dictionary for.
    std::string in_use;
    // Reads back what the engine accepted, so with two dictionaries found the result looks like
    // "de_DE,en_US".
    if (const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(web_context))
        for (; *loaded; ++loaded) {
            if (!in_use.empty()) in_use += ',';
            in_use += *loaded;
        }
    webkit_web_context_set_spell_checking_enabled(web_context, !in_use.empty());
    return in_use;
}

}  // namespace quarnel::shell
