// The desktop's leave for a program started on the user's behalf to come to
// the front (a browser for a link, a mail program for an address).
#pragma once

#include "links/url.hpp"
#include "rules/opener.hpp"

namespace quarnel::shell {

// A token from the toolkit's launch context for handing this address to
// the desktop: under Wayland from the compositor (XDG_ACTIVATION_TOKEN),
// under X11 a startup notification id with the user's last event time
// (DESKTOP_STARTUP_ID). None for an address that may not leave the app, nor
// where the session gives none. On the UI thread only.
rules::opener::ActivationToken activation_token_for(const links::Url& address);

}  // namespace quarnel::shell
