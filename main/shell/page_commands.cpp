#include "page_commands.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "base/appimage.hpp"
#include "gobject_ptr.hpp"
#include "links/places.hpp"
#include "links/url.hpp"
#include "rules/navigation.hpp"
#include "view_state.hpp"
#include "window_close.hpp"
#include "rules/startup.hpp"
#include "page_integration/page_integration.hpp"

namespace quarnel::shell {
namespace {

using shell::ObjectPtr;

void reply_to_command(const ViewState& state, WebKitWebView* view, JSCValue* message,
                      WebKitScriptMessageReply* reply) {
    g_autofree gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto request = page_integration::request_from_message(text ? text : "");
    if (!request) {
        webkit_script_message_reply_return_error_message(reply, request.error().c_str());
        return;
    }
    // The engine names no sending frame for a script message. The handler
    // is visible only in the window's own script world, where nothing but
    // the relay runs, and the relay only in the top documents of the app's
    // own pages; it adds the run's key, which the command layer checks. The
    // view is the one whose page sent it (each view has its own content
    // manager), and its page must still be one of the app's.
    const char* page = webkit_web_view_get_uri(view);
    const auto shown = parsed_or_none(page);
    request->origin = shown ? links::serialized_origin(*shown) : "null";
    request->main_frame = shown && rules::navigation::is_trusted_page(state.places, *shown);
    auto answer = state.commands.handle(*request);
    if (!answer) {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        return;
    }
    const std::string reply_text = page_integration::reply_text(*answer);
    ObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), reply_text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// A document of the view may ask before it goes ("asks"): closing the
// window waits for its answer when the page is busy; or it got the close
// request and answered ("answered").
void on_leave_question(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    g_autofree gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    if (text && std::string_view(text) == "answered")
        note_leave_answer(WEBKIT_WEB_VIEW(view));
    else
        note_leave_question(WEBKIT_WEB_VIEW(view));
}

// Connected for as long as the view lives, whose state answers.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer view) {
    const auto* state = view_state_of(WEBKIT_WEB_VIEW(view));
    if (!state) return FALSE;
    reply_to_command(*state, WEBKIT_WEB_VIEW(view), message, reply);
    return TRUE;
}

// Null-terminated, as the engine takes an allow-list.
struct AllowList {
    std::vector<std::string> patterns;
    std::vector<const gchar*> list;
    explicit AllowList(std::vector<std::string> from) : patterns(std::move(from)) {
        for (const auto& pattern : patterns) list.push_back(pattern.c_str());
        list.push_back(nullptr);
    }
};

const std::string our_world(page_integration::script_world);

struct ScriptPlace {
    WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const AllowList* only = nullptr;         // nullptr: every page
    const std::string* world = nullptr;      // nullptr: the page's own
};

void add_script(WebKitUserContentManager* content, const std::string& source, ScriptPlace place = {}) {
    const gchar* const* allow = place.only ? place.only->list.data() : nullptr;
    g_autoptr(WebKitUserScript) script =
        place.world ? webkit_user_script_new_for_world(source.c_str(), place.frames,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                       place.world->c_str(), allow, nullptr)
                    : webkit_user_script_new(source.c_str(), place.frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                             allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

// The engine shows a PDF in a document of its own, whose frame for the
// viewer gets its size from style attributes. The policy that webmails
// serve attachments with forbids inline style ("default-src 'none'"), so
// that frame kept the 300 x 150 of a frame without style, in whatever pane
// the page gave the PDF. A style sheet of the user's is no page style: the
// policy leaves it alone.
constexpr const char* pdf_viewer_style =
    "body:has(> iframe[src^=\"webkit-pdfjs-viewer:\"]) { margin: 0; height: 100vh; }\n"
    "body > iframe[src^=\"webkit-pdfjs-viewer:\"] { display: block; width: 100%; height: 100%; border: 0; }\n";

void add_pdf_viewer_style(WebKitUserContentManager* content) {
    g_autoptr(WebKitUserStyleSheet) sheet =
        webkit_user_style_sheet_new(pdf_viewer_style, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
}

}  // namespace

PageScripts page_scripts(const shell::Application& app, const links::Places& places, const std::string& key) {
    const bool commands = app.has_facility(shell::Facility::url_opener);
    return {.places = places,
            .key = key,
            .version_text = app.context().version_text,
            .updates_available = appimage::running_as_appimage(),
            .commands = commands,
            .link_clicks = commands && app.link_click_script()};
}

WebKitUserContentManager* make_content_manager(const PageScripts& scripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_script(content, rules::startup::page_globals_script(scripts.places.mail, scripts.version_text,
                                                          scripts.updates_available
                                                              ? rules::startup::UpdatesAvailable::yes
                                                              : rules::startup::UpdatesAvailable::no));
    const AllowList app_pages(rules::navigation::command_page_patterns(scripts.places));
    if (scripts.commands) {
        add_script(content, page_integration::command_bridge_script(), {.only = &app_pages});
        add_script(content, page_integration::command_relay_script(scripts.key),
                   {.only = &app_pages, .world = &our_world});
    }
    if (scripts.link_clicks)
        add_script(content, page_integration::link_click_script(scripts.places), {.only = &app_pages});
    add_script(content, page_integration::leave_watch_script(), {.frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES});
    add_script(content, page_integration::leave_relay_script(),
               {.frames = WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, .world = &our_world});
    add_pdf_viewer_style(content);
    return content;
}

void answer_page_commands(WebKitWebView* view, WebKitUserContentManager* content) {
    const std::string handler_name(page_integration::message_handler_name);
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    g_signal_connect_object(content, signal.c_str(), G_CALLBACK(on_command), view, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(),
                                                                            our_world.c_str());
    const std::string leave_name(page_integration::leave_question_handler_name);
    g_signal_connect_object(content, ("script-message-received::" + leave_name).c_str(),
                            G_CALLBACK(on_leave_question), view, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_in_world(content, leave_name.c_str(),
                                                                         our_world.c_str());
}

}  // namespace quarnel::shell
