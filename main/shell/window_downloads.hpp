// Downloads: which responses are saved rather than shown, and where the
// files go (the user's download folder, under names that overwrite nothing).
#pragma once

#include <webkit2/webkit2.h>

namespace quarnel::shell {

// Should this response be saved rather than shown? Documents the server
// sends as attachments, in any frame, and main-frame documents of a type
// the engine can't show.
bool should_download(WebKitResponsePolicyDecision* decision);
// Places every download of web_context, for as long as it lives.
void place_downloads(WebKitWebContext* web_context);

}  // namespace quarnel::shell
