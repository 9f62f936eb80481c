/*
 * Grants a page one showing per user input, and counts refused requests until most_refusals says
 * to stop the page.
 */
#include "rules/printing.hpp"

namespace quarnel::rules::printing {

PageRequests::Answer PageRequests::page_asks() {
    if (may_show_) {
        may_show_ = false;
        return Answer::show;
    }
    ++refusals_;
    if (refusals_ == 1) return Answer::refused;
    if (refusals_ == most_refusals) return Answer::stop_page;
    return Answer::refused_again;
}

// Input that arrived while the dialog was open must not grant another one.
void PageRequests::dialog_closed() { may_show_ = false; }

void PageRequests::user_input() {
    may_show_ = true;
    refusals_ = 0;
}

}  // namespace quarnel::rules::printing
