/*
 * Ties one heap-allocated state to each web view as GObject data, and turns the engine's nullable
 * address strings into values that rules and log lines can share.
 */
#include "view_state.hpp"

#include "base/text.hpp"

namespace quarnel::shell {
namespace {

constexpr const char* view_state_key = "quarnel-view-state";

}  // namespace

void attach_view_state(WebKitWebView* view, ViewState* state) {
    // Attaching again under this key deletes the earlier state at once, leaving handlers connected
    // with it a dangling pointer.
    g_object_set_data_full(G_OBJECT(view), view_state_key, state,
                           [](gpointer data) { delete static_cast<ViewState*>(data); });
}

const ViewState* view_state_of(WebKitWebView* view) {
    return static_cast<const ViewState*>(g_object_get_data(G_OBJECT(view), view_state_key));
}

std::optional<links::Url> parsed_or_none(const char* address) {
    auto parsed = links::parse(address ? address : "");
    return parsed ? std::optional<links::Url>(std::move(*parsed)) : std::nullopt;
}

EngineAddress EngineAddress::of(const char* address) {
    // Building a string_view from a null pointer is undefined, so null becomes empty text.
    return EngineAddress{address ? std::string_view(address) : std::string_view(), parsed_or_none(address)};
}

std::string EngineAddress::for_log() const {
    return parsed ? rules::startup::loggable(*parsed) : text::for_log(text);
}

}  // namespace quarnel::shell
