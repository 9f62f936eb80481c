/*
 * Answers the window's questions about pages, popups and addresses from the values passed in,
 * without acting on them. Most answers rest on is_trusted_page, widened for blob documents of the
 * places and for blank or srcdoc documents where the opener vouches for them. The top document
 * judged by judge_top_document is what decide_leaving takes, together with the click and the frame
 * count. Only HeldKeys and GestureBudget keep state between calls: the keys now down, and what has
 * been spent since the last user input.
 */
#include "rules/navigation.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quarnel::rules::navigation {
namespace {

// "about:blank" and "about:srcdoc", whatever query or fragment follows.
bool is_written_by_opener(const links::Url& address) {
    return address.scheme() == "about" && (address.path() == "blank" || address.path() == "srcdoc");
}

// A blob address carries the origin of the document that made it.
bool is_blob_of_the_places(const links::Places& places, const links::Url& address) {
    if (address.scheme() != "blob") return false;
    auto inner = links::parse(address.path());
    return inner && places.is_app_page(*inner);
}

// A line break or tab reads as a space; controls and the characters that
// show nothing (format characters such as bidi overrides, zero-width and
// filler characters) go.
std::string without_hidden_characters(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const utf8::Sequence sequence = utf8::next(valid, at);
        const char32_t c = sequence.code_point;
        // Tested before the controls, since tab and line breaks are controls too and dropping them
        // would join two words: "a\nb" becomes "a b".
        if (c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029)
            out.push_back(' ');
        else if (!text::is_control(c) && !text::is_invisible(c))
            out.append(valid.substr(at, sequence.length));
        at += sequence.length;
    }
    return out;
}

std::string pattern_for(const links::Url& origin) {
    return origin.scheme() + "://" + origin.host().value_or("") + "/*";
}

}  // namespace

std::vector<std::string> command_page_patterns(const links::Places& places) {
    std::vector<std::string> patterns{std::string(links::local_asset_scheme) + "://localhost/*"};
    for (const links::Url* place : {&places.mail, &places.auth})
        if ((place->scheme() == "http" || place->scheme() == "https") && place->host()) {
            std::string pattern = pattern_for(*place);
            // Two places that differ only in their port give the same pattern, which is then
            // listed once.
            if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
                patterns.push_back(std::move(pattern));
        }
    return patterns;
}

PopupOpener judge_popup_origin(const links::Places& places, const std::optional<links::Url>& origin,
                               OpenerHandle handle) {
    // The origin is judged before the handle, so a page of the app gets its window whether or not
    // it kept one.
    if (origin && is_trusted_page(places, *origin)) return PopupOpener::app;
    return handle == OpenerHandle::kept ? PopupOpener::foreign : PopupOpener::unknown;
}

TopDocument judge_top_document(const links::Places& places, const std::optional<links::Url>& shown,
                               bool opened_by_app) {
    if (!shown) return opened_by_app ? TopDocument::app : TopDocument::none_yet;
    if (is_trusted_page(places, *shown) || is_blob_of_the_places(places, *shown)) return TopDocument::app;
    // A blank or srcdoc document has no origin in its address, so it counts as the app's only
    // through who opened the window.
    return opened_by_app && is_written_by_opener(*shown) ? TopDocument::app : TopDocument::other;
}

bool HeldKeys::press(unsigned key) {
    // A key is listed at most once, so a single release makes its next press count as new.
    if (std::find(down_.begin(), down_.end(), key) != down_.end()) return false;
    down_.push_back(key);
    return true;
}

void HeldKeys::release(unsigned key) { std::erase(down_, key); }

void HeldKeys::release_all() { down_.clear(); }

void GestureBudget::user_input() {
    window_ = {};
    desktop_ = {};
}

GestureBudget::Answer GestureBudget::take(Use use) {
    // The two allowances are separate: a window opened doesn't use up the desktop address. Three
    // calls for the same use without input between them give allowed, refused, refused_again.
    Spent& spent = use == Use::new_window ? window_ : desktop_;
    if (!spent.used) {
        spent.used = true;
        return Answer::allowed;
    }
    if (spent.refusal_said) return Answer::refused_again;
    spent.refusal_said = true;
    return Answer::refused;
}

bool is_trusted_page(const links::Places& places, const links::Url& page) {
    return page.scheme() == links::local_asset_scheme || places.is_app_page(page);
}

NewWindow decide_new_window(const links::Places& places, const std::optional<links::Url>& requested,
                            const std::optional<links::Url>& opener) {
    // The opener comes first because a blank or missing requested address says nothing about who
    // asked.
    if (!opener || !is_trusted_page(places, *opener)) return NewWindow::outside;
    if (!requested || is_written_by_opener(*requested)) return NewWindow::in_app;
    if (places.is_app_page(*requested) || is_blob_of_the_places(places, *requested)) return NewWindow::in_app;
    return NewWindow::outside;
}

Leaving decide_leaving(ByUser clicked_link, PageFrames frames, TopDocument top) {
    // Settled before the frames are looked at, so a clicked link leaves even from a page with
    // frames or from another's document.
    if (clicked_link == ByUser::yes || top == TopDocument::none_yet) return Leaving::open_on_gesture;
    if (top == TopDocument::other) return Leaving::stay;
    switch (frames) {
    // The caller counts the frames and calls again with none or some; passing unknown again would
    // only repeat this answer.
    case PageFrames::unknown: return Leaving::ask_the_page;
    case PageFrames::none: return Leaving::open_outside;
    case PageFrames::some: return Leaving::stay;
    }
    // Reached only by a value outside the enumerators; it refuses.
    return Leaving::stay;
}

UpdateCheck decide_update_check(const links::Places& places, Frame frame, const std::optional<links::Url>& shown) {
    if (frame != Frame::main || !shown) return UpdateCheck::refuse;
    return is_trusted_page(places, *shown) ? UpdateCheck::start : UpdateCheck::refuse;
}

std::string popup_title(std::string_view page_title, std::string_view fallback, std::size_t max_bytes) {
    // Enough of a long title for max_bytes of characters after the cut.
    const std::string valid = without_hidden_characters(utf8::to_valid_lossy(utf8::cut(page_title, max_bytes * 4 + 64)));
    // Trimmed after the hidden characters are gone, so a title of nothing but zero-width
    // characters and blanks ends as the fallback.
    const std::string_view trimmed = text::trim_white_space(valid);
    if (trimmed.empty()) return std::string(fallback);
    // The second cut holds the limit: for 200 bytes the first one let up to 864 through, as
    // removal shortens the text and a replaced bad byte lengthens it.
    return std::string(utf8::cut(trimmed, max_bytes));
}

}  // namespace quarnel::rules::navigation
