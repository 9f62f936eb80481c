// The state each web view of the app carries, and the small helpers its
// handlers share.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "links/places.hpp"
#include "links/url.hpp"
#include "page_commands.hpp"
#include "rules/startup.hpp"
#include "page_integration/page_integration.hpp"
#include "updates/updates.hpp"

namespace quarnel::shell {

// What the handlers of one web view hold: the rules it follows and what it
// remembers of its pages. Freed with the view.
struct ViewState {
    updates::AppHandle app;
    links::Places places;
    page_integration::CommandLayer commands;
    // The last page of the trusted places the view showed (in-page
    // navigations included): where the start page returns to after the web
    // process ended.
    std::optional<links::Url> last_page{};
    rules::startup::CrashHistory crashes{};
    bool spelling_started = false;
    // The page the view shows now (the last committed load): whom an update
    // request comes from while the request itself loads.
    std::optional<links::Url> shown{};
    bool popup = false;
    // What each view's own page scripts are made of.
    std::shared_ptr<const PageScripts> scripts{};
};

// Hands state to view, which frees it when it goes.
void attach_view_state(WebKitWebView* view, ViewState* state);
// The state attached to view, or nullptr.
const ViewState* view_state_of(WebKitWebView* view);

std::optional<links::Url> parsed_or_none(const char* address);

// An address as the engine hands it to a handler, parsed once for every
// rule and log line of that handler's decision. The text is the engine's,
// valid while the handler runs.
struct EngineAddress {
    std::string_view text;           // empty when the engine gave none
    std::optional<links::Url> parsed;  // nullopt when it doesn't parse

    static EngineAddress of(const char* address);
    bool empty() const { return text.empty(); }
    // For a log line: normalised when it parses, else as given (bounded).
    std::string for_log() const;
};

}  // namespace quarnel::shell
