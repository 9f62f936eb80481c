#include "web_context.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/environment.hpp"
#include "base/folders.hpp"
#include "links/places.hpp"
#include "gobject_ptr.hpp"
#include "rules/startup.hpp"
#include "ui/assets.hpp"

namespace quarnel::shell {
namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* policy = static_cast<const std::string*>(data);
    const ui::Asset& asset = ui::resolve(webkit_uri_scheme_request_get_uri(request));
    ObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(asset.bytes.data(), static_cast<gssize>(asset.bytes.size()), nullptr));
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset.bytes.size())));
    const std::string content_type(asset.content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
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

}  // namespace

std::optional<std::filesystem::path> data_folder(const rules::AppContext& context) {
    auto home = folders::data_home();
    if (!home) return std::nullopt;
    return *home / context.identifier;
}

std::optional<std::filesystem::path> cache_folder(const rules::AppContext& context) {
    auto home = folders::cache_home();
    if (!home) return std::nullopt;
    return *home / context.identifier;
}

std::optional<std::string> folders_in_the_way(const rules::AppContext& context) {
    for (const auto& folder : {data_folder(context), cache_folder(context)})
        if (folder)
            if (auto problem = rules::startup::folder_in_the_way(*folder)) return problem;
    return std::nullopt;
}

WebKitWebContext* make_web_context(const rules::AppContext& context, const std::string* policy, Status sandbox,
                                   Storage storage) {
    WebKitWebContext* web_context = nullptr;
    if (storage == Storage::none) {
        // Nothing is kept this run; the web process still gets a home.
        ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
        web_context = webkit_web_context_new_with_website_data_manager(data.get());
    } else if (auto folder = data_folder(context)) {
        // What can be fetched again goes with the user's caches; cookies and
        // local storage stay with the data the user keeps.
        const std::filesystem::path caches = cache_folder(context).value_or(*folder);
        ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", folder->c_str(), "base-cache-directory", caches.c_str(), nullptr));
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
        diagnostics::write_line("sandbox", "the web process runs without a sandbox: " + sandbox.error());

    const std::string scheme(links::local_asset_scheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_asset_request,
                                           const_cast<std::string*>(policy), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Remote pages may neither load nor embed the local files.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    const std::string app_requests(rules::startup::app_request_scheme);
    webkit_web_context_register_uri_scheme(web_context, app_requests.c_str(), on_app_request, nullptr, nullptr);
    return web_context;
}

std::string enable_spell_checking(WebKitWebContext* web_context) {
    const auto wanted = rules::startup::spell_checking_languages(environment::utf8_value("LANGUAGE"),
                                                               environment::utf8_value("LANG"));
    if (wanted.empty()) return {};
    std::vector<const gchar*> names;
    for (const auto& name : wanted) names.push_back(name.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(web_context, names.data());
    // The engine keeps only the languages it has a dictionary for.
    std::string in_use;
    if (const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(web_context))
        for (; *loaded; ++loaded) {
            if (!in_use.empty()) in_use += ',';
            in_use += *loaded;
        }
    webkit_web_context_set_spell_checking_enabled(web_context, !in_use.empty());
    return in_use;
}

}  // namespace quarnel::shell
