#include "rules/printing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::rules::printing {
namespace {

using Answer = PageRequests::Answer;

// Steps: "ask" (a page's print(), the dialog closes at once when shown),
// "input" (a click or key in the page), "open" (a request shown and still
// open: input then reaches the dialog, not the page).
TEST(PageRequests, AnotherDialogOnlyAfterInputInThePage) {
    const struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<Answer> want;  // one per "ask"
    } cases[] = {
        {"the first request", {"ask"}, {Answer::show}},
        {"a page asking in a loop", {"ask", "ask", "ask", "ask"},
         {Answer::show, Answer::refused, Answer::refused_again, Answer::refused_again}},
        {"a click between", {"ask", "input", "ask", "ask"}, {Answer::show, Answer::show, Answer::refused}},
        {"said again after input", {"ask", "ask", "input", "ask", "ask"},
         {Answer::show, Answer::refused, Answer::show, Answer::refused}},
        {"input while the dialog is up counts for nothing", {"open", "input", "close", "ask"}, {Answer::show, Answer::refused}},
        {"a page that never stops", std::vector<std::string>(most_refusals + 2, "ask"),
         [] {
             std::vector<Answer> answers{Answer::show, Answer::refused};
             answers.resize(most_refusals, Answer::refused_again);
             answers.push_back(Answer::stop_page);
             answers.push_back(Answer::refused_again);
             return answers;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRequests requests;
        std::vector<Answer> got;
        for (const std::string& step : c.steps) {
            if (step == "input") requests.user_input();
            if (step == "close") requests.dialog_closed();
            if (step == "ask" || step == "open") {
                got.push_back(requests.page_asks());
                if (step == "ask" && got.back() == Answer::show) requests.dialog_closed();
            }
        }
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace quarnel::rules::printing
