// When a page's own print request (window.print()) gets the print dialog.
// The dialog is modal and runs a loop of its own: a page that asks again
// as soon as it closes ("for (;;) print()") would hold the window for good.
#pragma once

namespace quarnel::rules::printing {

// One view's requests: a page's request is shown when it is the view's
// first, or when the user has given the page input (a click, a key, a
// touch) since the last print dialog closed. Ctrl+P is the user's own and
// doesn't come here. A page that asks on and on without input
// ("for (;;) print()") floods the window with requests, each answered at
// once, so that the window's own keys (Ctrl+Q) no longer get through: its
// script has to be stopped.
inline constexpr int most_refusals = 20;
class PageRequests {
public:
    // show: run the dialog, then call dialog_closed. refused: say so once;
    // refused_again: already said since the last input; stop_page: the
    // most_refusals-th refusal since the last input.
    enum class Answer { show, refused, refused_again, stop_page };

    Answer page_asks();
    void dialog_closed();
    void user_input();

private:
    bool may_show_ = true;
    int refusals_ = 0;
};

}  // namespace quarnel::rules::printing
