// The page scripts every view gets (page globals, the command bridge, the
// link-click script) and the answers to the commands pages send.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "links/places.hpp"
#include "shell.hpp"

namespace quarnel::main_window {

// A content manager with the page scripts for these places; key is the
// run's command key.
WebKitUserContentManager* make_content_manager(const shell::Application& app, const links::Places& places,
                                               const std::string& key);
// Answers the commands that pages of content send, with view's state, for
// as long as view lives.
void answer_page_commands(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace quarnel::main_window
