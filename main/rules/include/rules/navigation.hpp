// Which window an address opens in and who may ask for what: new windows of
// the app's own pages stay in the app, frames never reach the desktop by
// themselves, and only the app's main page asks for an update check. Plain
// decisions; the window code acts on them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/places.hpp"
#include "links/url.hpp"

namespace quarnel::rules::navigation {

// A page the app itself shows: the start page (the local asset scheme) or a
// page of one of the two places. Data, blob and about documents are shown
// too, but nobody vouches for what they hold.
bool is_trusted_page(const links::Places& places, const links::Url& page);

enum class NewWindow {
    in_app,   // a window of this program, related to the opener
    outside,  // handed to the desktop (which drops what it can't open)
};

// A request for a new window to requested (nullopt: no address or one that
// doesn't parse, which the engine opens as the blank page), made by a page
// at opener. Only a trusted page gets windows of the app: of the two places,
// blank or srcdoc documents it writes itself, and blob documents of the two
// places.
NewWindow decide_new_window(const links::Places& places, const std::optional<links::Url>& requested,
                            const std::optional<links::Url>& opener);

// Where the command bridge and the link-click script are added: the
// engine's user-script allow-list for the top documents of the two places
// and of the start page ("scheme://host/*"; the engine's patterns can't name
// a port, so the command layer checks the sending page's origin again).
std::vector<std::string> command_page_patterns(const links::Places& places);

// A window that a page of the app asked for is judged by its first
// document's origin, which it has from the document that called
// window.open, and by whether that document kept a handle to it
// (window.opener). A document of the app's origins gets a window of the
// app. Another one that kept a handle (a frame of another origin, a data:
// or srcdoc document or a sandboxed frame, whose origin "null" doesn't
// parse: nullopt) gets none: it could drive the window. Without a handle
// the asker is unknown (a link that doesn't give the new window its
// opener, whoever's it is): the page the window opens decides.
enum class PopupOpener { app, foreign, unknown };
enum class OpenerHandle { none, kept };
PopupOpener judge_popup_origin(const links::Places& places, const std::optional<links::Url>& origin,
                               OpenerHandle handle);

// Whose document a window shows at the top: the app's (a trusted page, a
// blob document of the places, or a blank or srcdoc document in a window
// that a page of the app opened), another's (a data:, blob: or about:
// document that a frame sent the window to), or none yet (a window opened
// for an address by a link that didn't give it its opener, before its
// first page).
enum class TopDocument { app, other, none_yet };
TopDocument judge_top_document(const links::Places& places, const std::optional<links::Url>& shown,
                               bool opened_by_app);

// What one user gesture (a click or a key press in a window of the app) may
// start: one new window of the app and one address on the desktop. Until
// the first gesture, the page's start has one of each. The rest are refused.
class GestureBudget {
public:
    enum class Use { new_window, desktop };
    enum class Answer {
        allowed,
        refused,        // the first refusal since the gesture: worth a log line
        refused_again,  // already said for this gesture
    };
    void user_input();
    Answer take(Use use);

private:
    struct Spent {
        bool used = false;
        bool refusal_said = false;
    };
    Spent window_{};
    Spent desktop_{};
};
// At most this many windows of the app besides the main one are open.
inline constexpr int most_popups = 10;

enum class Leaving {
    open_outside,     // hand the address to the desktop
    open_on_gesture,  // hand it over as the one address of the gesture that led here
    ask_the_page,  // count the page's frames first, then decide again
    stay,          // refused, and nothing opens
};
enum class ByUser { no, yes };
enum class PageFrames { unknown, none, some };

// For an address the window refuses: did the user click a link to it (a
// link-clicked navigation with a user gesture)? Then it opens outside,
// whichever frame it was in. Anything else may come from a frame, which
// must never start the desktop's programs by itself; the engine doesn't say
// which frame navigates, so only a page without frames is sure that it was
// its own main frame, and only a top document of the app's own may send
// the desktop an address nobody clicked. A window that shows nothing yet
// hands over what it was opened for as the address of the gesture that
// opened it.
Leaving decide_leaving(ByUser clicked_link, PageFrames frames, TopDocument top);

// Key presses that a held key repeats are no new gesture: a press counts
// when its key wasn't down already.
class HeldKeys {
public:
    bool press(unsigned key);  // true: a new press
    void release(unsigned key);
    void release_all();  // the window lost the keyboard
private:
    std::vector<unsigned> down_;
};

enum class UpdateCheck { start, refuse };
// A response to the check-for-updates address reached a frame: the check
// starts when that is the main frame and the page it still shows is trusted.
enum class Frame { main, sub };
UpdateCheck decide_update_check(const links::Places& places, Frame frame, const std::optional<links::Url>& shown);

// The title of a popup window: the page's own without control characters
// and characters that show nothing (text::is_invisible: bidi embeddings,
// overrides and isolates, which would make a title read as another,
// zero-width and filler characters, which would make it look empty), cut to at most max_bytes on a character boundary
// (ill-formed bytes as U+FFFD), else fallback (the product name) when the
// page has none but blanks. Only the first bytes of a long title are read.
inline constexpr std::size_t popup_title_bytes = 200;
std::string popup_title(std::string_view page_title, std::string_view fallback,
                        std::size_t max_bytes = popup_title_bytes);

}  // namespace quarnel::rules::navigation
