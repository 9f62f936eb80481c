// Scripts that the window adds to every top-level document, and the command
// layer behind them: every command a page sends is checked against the
// permission table before it runs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "links/places.hpp"

namespace quarnel::page_integration {

// The window's own script world: page scripts and frames can't enter it,
// and the message handlers are registered in it alone, so that nothing but
// the scripts below can post to them.
inline constexpr std::string_view script_world = "quarnel";
// The handler the command relay posts to (registered with replies).
inline constexpr std::string_view message_handler_name = "quarnel";
// The handler the leave relay posts to (no reply).
inline constexpr std::string_view leave_question_handler_name = "quarnel-leave-question";

// The page-side command entry point window.__QUARNEL_INVOKE__(cmd, args,
// options), which returns a promise of the answer. It holds no secret: it
// hands each request to command_relay_script through a DOM event. Top
// documents of the app only, in the page's world, before link_click_script.
std::string command_bridge_script();
// In script_world, in the same documents: adds key (the per-run secret that
// the shell checks on every request) and posts each request to
// message_handler_name as JSON text {"key": ..., "cmd": ..., "args": {...}};
// the shell replies with the answer's JSON text (reply_text), or with the
// refusal text as an error message. A request longer than
// most_message_bytes characters is refused without being posted.
std::string command_relay_script(std::string_view key);
// Every document in every frame, in the page's world: notes when the
// document sets up a leave question (a beforeunload handler).
std::string leave_watch_script();
// Every document in every frame, in script_world: posts to
// leave_question_handler_name once a document may ask before it goes.
std::string leave_relay_script();

// Takes clicks on target="_blank" (or Ctrl/Shift) links to addresses that
// may leave the app (links::outside_schemes) and sends
// "plugin:opener|open_url"; links to the origins of places stay.
std::string link_click_script(const links::Places& places);

// Who may send which command, read from a JSON text such as the embedded
// app_config/permissions.json:
//   {"grants": [{"command": "plugin:opener|open_url", "windows": ["main"],
//                "origins": ["local-asset", "mail", "auth"],
//                "allow": [{"schemes": "outside"}], "deny": []}]}
// An origin is "local-asset" (the start page's origin), "mail" or "auth"
// (the origins of the two places, wherever the environment points them), or
// an origin written out ("https://x.example"). A URL entry is
// {"schemes": "outside"} (links::may_leave_app) or {"url": pattern}, where
// "*" in the pattern stands for any text. No grant: the command is refused.
struct UrlEntry {
    enum class Kind { outside_schemes, pattern };
    Kind kind;
    std::string pattern;
};

struct Grant {
    std::string command;
    std::vector<std::string> windows;
    std::vector<std::string> origins;
    std::vector<UrlEntry> allow;
    std::vector<UrlEntry> deny;
};

struct PermissionTable {
    std::vector<Grant> grants;
    // Error: what is wrong with the text, e.g. "grant 1: origins must be a list of texts".
    static Result<PermissionTable> parse(std::string_view json_text);
};

// The table built into the program (app_config/permissions.json).
const PermissionTable& embedded_permission_table();

struct CommandRequest {
    std::string key;      // must match the run's key
    std::string command;  // e.g. "plugin:opener|open_url"
    nlohmann::json args;
    std::string origin;   // origin of the calling document, e.g. "https://mail.quarnel.com"
    bool main_frame = true;
};

// Things commands may do, supplied by the shell.
struct Effects {
    std::function<void(const links::Url&)> open_url;
};

// The permission table and the commands the facilities register. Requests
// from sub-frames and requests without the run's key are never granted: no
// script of ours sends them.
class CommandLayer {
public:
    // With the embedded permission table.
    CommandLayer(std::string key, links::Places places, Effects effects);
    CommandLayer(std::string key, links::Places places, Effects effects, PermissionTable table);
    // The answer as JSON, or the refusal text ("Command {} not allowed by ACL",
    // "Command {} not found", "Not allowed to open url ...").
    Result<nlohmann::json> handle(const CommandRequest& request) const;
    const std::string& key() const { return key_; }

private:
    std::string key_;
    links::Places places_;
    Effects effects_;
    PermissionTable table_;
};

// The longest message a page may post: a command's arguments are an
// address or a few words, and a message is read on the windowing thread.
inline constexpr std::size_t most_message_bytes = 256 * 1024;
// Arrays and objects nested deeper than this make a message malformed: no
// command needs more than a few levels, and a parser's depth is a stack's.
inline constexpr std::size_t most_message_depth = 32;

// key, command and args of a posted message; the shell fills in origin and
// main_frame from the sender. Error: a refusal text for malformed messages
// (nested deeper than most_message_depth among them) and for longer ones,
// which are not read.
Result<CommandRequest> request_from_message(std::string_view message);
// The reply a page receives for an answer.
std::string reply_text(const nlohmann::json& answer);

// A fresh random key for this run (64 hex digits).
std::string make_run_key();

}  // namespace quarnel::page_integration
