// Scripts that the window adds to every top-level document, and the command
// layer behind them: every command a page sends is checked against the
// permission table before it runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "links/places.hpp"

namespace quarnel::page_integration {

// The script-message handler the bridge posts to (registered with replies).
inline constexpr std::string_view message_handler_name = "quarnel";
// The page-side entry point: window.__QUARNEL_INVOKE__(cmd, args, options)
// returns a promise of the answer; a refusal rejects with its text.
inline constexpr std::string_view command_entry_point = "__QUARNEL_INVOKE__";

// The page-side command entry point; key is the per-run secret that the
// shell checks on every request. Each request is posted as JSON text
// {"key": ..., "cmd": ..., "args": {...}}; the shell replies with the
// answer's JSON text (reply_text), or with the refusal text as an error
// message. Installed before link_click_script, top frame only.
std::string command_bridge_script(std::string_view key);
// Takes http/https/mailto/tel clicks on target="_blank" (or Ctrl/Shift)
// links and sends "plugin:opener|open_url".
std::string_view link_click_script();

struct CommandRequest {
    std::string key;      // must match the run's key
    std::string command;  // e.g. "plugin:opener|open_url"
    nlohmann::json args;
    std::string origin;   // origin of the calling document, e.g. "https://mail.quarnel.com"
    bool main_frame = true;
};

// Things commands may do, supplied by the shell.
struct Effects {
    std::function<void(const url::Url&)> open_url;
};

// The permission table and the commands the facilities register.
class CommandLayer {
public:
    CommandLayer(std::string key, links::Places places, Effects effects);
    // The answer as JSON, or the refusal text ("Command {} not allowed by ACL",
    // "Command {} not found", "Not allowed to open url ...").
    Result<nlohmann::json> handle(const CommandRequest& request) const;
    const std::string& key() const { return key_; }

private:
    std::string key_;
    links::Places places_;
    Effects effects_;
};

// key, command and args of a posted message; the shell fills in origin and
// main_frame from the sender. Error: a refusal text for malformed messages.
Result<CommandRequest> request_from_message(std::string_view message);
// The reply a page receives for an answer.
std::string reply_text(const nlohmann::json& answer);

// A fresh random key for this run (64 hex digits).
std::string make_run_key();

}  // namespace quarnel::page_integration
