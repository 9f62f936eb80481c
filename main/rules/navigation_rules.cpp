/*
 * Works out where a requested window opens, what becomes of an attempt to leave a page, whether an
 * update check may start, and how a popup is titled. The functions keep no state and act on
 * nothing: each returns an answer for its caller to carry out. Window and update decisions share
 * is_trusted_page, so widening that test widens both.
 */
#include "main/navigation_rules.hpp"

#include <string>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace quarnel::navigation_rules {
namespace {

bool of_the_places(const links::Places& places, const url::Url& address) {
    return (address.scheme() == "http" || address.scheme() == "https") &&
           (links::same_origin(address, places.mail) || links::same_origin(address, places.auth));
}

// "about:blank" and "about:srcdoc", whatever query or fragment follows.
bool is_written_by_opener(const url::Url& address) {
    return address.scheme() == "about" && (address.path() == "blank" || address.path() == "srcdoc");
}

// A blob address carries the origin of the document that made it.
bool is_blob_of_the_places(const links::Places& places, const url::Url& address) {
    if (address.scheme() != "blob") return false;
    // The path of a blob address is a complete address of its own, with scheme and host, so it can
    // be parsed and compared like a page's. One that doesn't parse counts as foreign.
    auto inner = url::parse(address.path());
    return inner && of_the_places(places, *inner);
}

}  // namespace

bool is_trusted_page(const links::Places& places, const url::Url& page) {
    return page.scheme() == links::local_asset_scheme || of_the_places(places, page);
}

NewWindow decide_new_window(const links::Places& places, const std::optional<url::Url>& requested,
                            const std::optional<url::Url>& opener) {
    // The opener is judged before the requested address: a foreign or unknown opener gets outside
    // even when it asks for a mail page or a blank one.
    if (!opener || !is_trusted_page(places, *opener)) return NewWindow::outside;
    if (!requested || is_written_by_opener(*requested)) return NewWindow::in_app;
    if (of_the_places(places, *requested) || is_blob_of_the_places(places, *requested)) return NewWindow::in_app;
    return NewWindow::outside;
}

Leaving decide_leaving(ByUser clicked_link, PageFrames frames) {
    if (clicked_link == ByUser::yes) return Leaving::open_outside;
    switch (frames) {
    case PageFrames::unknown: return Leaving::ask_the_page;
    case PageFrames::none: return Leaving::open_outside;
    case PageFrames::some: return Leaving::stay;
    }
    return Leaving::stay;
}

UpdateCheck decide_update_check(const links::Places& places, Frame frame, const std::optional<url::Url>& shown) {
    if (frame != Frame::main || !shown) return UpdateCheck::refuse;
    return is_trusted_page(places, *shown) ? UpdateCheck::start : UpdateCheck::refuse;
}

std::string popup_title(std::string_view page_title, std::string_view fallback, std::size_t max_bytes) {
    // trimmed is a view into valid, so valid has to live until the title has been copied out.
    const std::string valid = utf8::to_valid_lossy(page_title);
    const std::string_view trimmed = text::trim_white_space(valid);
    if (trimmed.empty()) return std::string(fallback);
    // end moves by whole characters, so none is split. With max_bytes 4, "aéé" (1 + 2 + 2 bytes)
    // is cut after 3 bytes, to "aé". The fallback above is not shortened.
    std::size_t end = 0;
    for (std::size_t at = 0; at < trimmed.size();) {
        const std::size_t next = at + utf8::next(trimmed, at).length;
        if (next > max_bytes) break;
        end = at = next;
    }
    return std::string(trimmed.substr(0, end));
}

}  // namespace quarnel::navigation_rules
