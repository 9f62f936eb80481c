// The page scripts every view gets (page globals, the command bridge, the
// link-click script) and the answers to the commands pages send.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "links/places.hpp"
#include "shell.hpp"

namespace quarnel::shell {

// What the page scripts of every view are made of, taken once from the
// application: each view gets a content manager of its own from it, so that
// a command always comes from the view whose page sent it.
struct PageScripts {
    links::Places places;
    std::string key;  // the run's command key
    std::string version_text;
    bool updates_available = false;
    bool commands = false;
    bool link_clicks = false;
};
PageScripts page_scripts(const shell::Application& app, const links::Places& places, const std::string& key);

// A content manager with the page scripts: the page globals in every top
// document, the command bridge and the link-click script only in the top
// documents of the two places and the start page; and a style sheet that
// lets the engine's PDF viewer fill the frame or window it is shown in.
WebKitUserContentManager* make_content_manager(const PageScripts& scripts);
// Answers the commands that pages of content send, with view's state, for
// as long as view lives; content must be view's own.
void answer_page_commands(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace quarnel::shell
