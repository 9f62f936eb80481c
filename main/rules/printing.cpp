#include "main/printing.hpp"

namespace quarnel::printing {

PageRequests::Answer PageRequests::page_asks() {
    if (may_show_) {
        may_show_ = false;
        return Answer::show;
    }
    if (refusal_said_) return Answer::refused_again;
    refusal_said_ = true;
    return Answer::refused;
}

void PageRequests::dialog_closed() { may_show_ = false; }

void PageRequests::user_input() {
    may_show_ = true;
    refusal_said_ = false;
}

}  // namespace quarnel::printing
