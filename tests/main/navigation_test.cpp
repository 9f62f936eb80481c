#include "rules/navigation.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace quarnel::rules::navigation {
namespace {

const links::Places places = links::Places::from_values("http://127.0.0.1:8080/", "https://auth.example/");
constexpr const char* mail_page = "http://127.0.0.1:8080/inbox";

std::optional<links::Url> address(const char* text) {
    if (!text) return std::nullopt;
    auto parsed = links::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::optional<links::Url>(*parsed) : std::nullopt;
}

TEST(NewWindow, OnlyTheAppsOwnPagesOpenInAWindowOfTheApp) {
    struct Case {
        const char* requested;  // nullptr: no address
        const char* opener;     // nullptr: no page yet
        NewWindow want;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/print?id=4", mail_page, NewWindow::in_app},
        {"http://127.0.0.1:8080/x", "https://auth.example/login", NewWindow::in_app},
        {"https://auth.example/account", mail_page, NewWindow::in_app},
        {"about:blank", mail_page, NewWindow::in_app},
        {"about:blank#top", mail_page, NewWindow::in_app},
        {"about:srcdoc", mail_page, NewWindow::in_app},
        {nullptr, mail_page, NewWindow::in_app},  // window.open() without an address
        {"blob:http://127.0.0.1:8080/0d1c6a3e-5a3b-4c1e-9a59-3c2a1f0e7b11", mail_page, NewWindow::in_app},
        {"http://127.0.0.1:8080/", "quarnel-asset://localhost/index.html", NewWindow::in_app},
        // Other sites, and what no browser window shows, go to the desktop
        // (which drops what it can't open).
        {"http://localhost:8080/", mail_page, NewWindow::outside},      // another host
        {"http://127.0.0.1:8081/", mail_page, NewWindow::outside},      // another port
        {"https://127.0.0.1:8080/", mail_page, NewWindow::outside},     // another scheme
        {"https://other.example/", mail_page, NewWindow::outside},
        {"mailto:a@b.example", mail_page, NewWindow::outside},
        {"about:config", mail_page, NewWindow::outside},
        {"data:text/html,<p>x", mail_page, NewWindow::outside},         // no top-level data documents
        {"blob:https://other.example/0d1c6a3e", mail_page, NewWindow::outside},  // another site's blob
        {"quarnel-asset://localhost/index.html", mail_page, NewWindow::outside},
        {"file:///etc/passwd", mail_page, NewWindow::outside},
        // Nobody vouches for a page that is not the app's own: its windows
        // go outside, even to the app's address.
        {"http://127.0.0.1:8080/", "about:blank", NewWindow::outside},
        {"about:blank", "data:text/html,x", NewWindow::outside},
        {"http://127.0.0.1:8080/", nullptr, NewWindow::outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested ? c.requested : "(none)") + " from " + (c.opener ? c.opener : "(none)"));
        EXPECT_EQ(decide_new_window(places, address(c.requested), address(c.opener)), c.want);
    }
}

TEST(Leaving, OnlyAGestureOrTheAppsOwnPageWithoutFramesReachesTheDesktop) {
    struct Case {
        ByUser clicked;
        PageFrames frames;
        TopDocument top;
        Leaving want;
    };
    const Case cases[] = {
        {ByUser::yes, PageFrames::unknown, TopDocument::app, Leaving::open_on_gesture},  // the user's click, anywhere
        {ByUser::yes, PageFrames::some, TopDocument::app, Leaving::open_on_gesture},
        {ByUser::no, PageFrames::unknown, TopDocument::app, Leaving::ask_the_page},
        {ByUser::no, PageFrames::none, TopDocument::app, Leaving::open_outside},      // must be the main frame
        {ByUser::no, PageFrames::some, TopDocument::app, Leaving::stay},              // may be a frame
        // A document a frame sent the window to speaks for nobody.
        {ByUser::yes, PageFrames::none, TopDocument::other, Leaving::open_on_gesture},
        {ByUser::no, PageFrames::unknown, TopDocument::other, Leaving::stay},
        {ByUser::no, PageFrames::none, TopDocument::other, Leaving::stay},
        // A window opened for an address hands it over on the gesture that opened it.
        {ByUser::no, PageFrames::unknown, TopDocument::none_yet, Leaving::open_on_gesture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.clicked)) + "/" + std::to_string(static_cast<int>(c.frames)) +
                     "/" + std::to_string(static_cast<int>(c.top)));
        EXPECT_EQ(decide_leaving(c.clicked, c.frames, c.top), c.want);
    }
}

TEST(TopDocument, IsTheAppsForItsPagesAndForWhatItWroteIntoItsOwnWindows) {
    struct Case {
        const char* shown;
        bool opened_by_app;
        TopDocument want;
    };
    const Case cases[] = {
        {mail_page, false, TopDocument::app},
        {"quarnel-asset://localhost/index.html", false, TopDocument::app},
        {"blob:http://127.0.0.1:8080/0d1c", false, TopDocument::app},
        {"blob:null/0d1c", false, TopDocument::other},  // made by a data: or sandboxed frame
        {"blob:https://evil.example/0d1c", true, TopDocument::other},
        {"data:text/html,x", true, TopDocument::other},
        {"about:blank", false, TopDocument::other},
        {"about:blank", true, TopDocument::app},         // written by the app into its window
        {"about:srcdoc", true, TopDocument::app},
        {"https://evil.example/", true, TopDocument::other},
        {nullptr, true, TopDocument::app},               // nothing committed yet
        {nullptr, false, TopDocument::none_yet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown ? c.shown : "(none)") + (c.opened_by_app ? " by the app" : ""));
        EXPECT_EQ(judge_top_document(places, address(c.shown), c.opened_by_app), c.want);
    }
}

TEST(HeldKeys, ARepeatedPressIsNoNewOneUntilTheKeyGoesUp) {
    HeldKeys keys;
    EXPECT_TRUE(keys.press(36));
    for (int repeat = 0; repeat < 50; ++repeat) EXPECT_FALSE(keys.press(36));
    EXPECT_TRUE(keys.press(50));  // another key held with it
    keys.release(36);
    EXPECT_TRUE(keys.press(36));
    EXPECT_FALSE(keys.press(50));
    keys.release_all();  // the window lost the keyboard: the next press is new
    EXPECT_TRUE(keys.press(50));
}

TEST(UpdateCheck, OnlyTheMainFrameOfATrustedPageAsks) {
    struct Case {
        Frame frame;
        const char* shown;
        UpdateCheck want;
    };
    const Case cases[] = {
        {Frame::main, mail_page, UpdateCheck::start},
        {Frame::main, "https://auth.example/settings", UpdateCheck::start},
        {Frame::main, "quarnel-asset://localhost/index.html", UpdateCheck::start},
        {Frame::sub, mail_page, UpdateCheck::refuse},                   // a frame of the app's page
        {Frame::main, "data:text/html,x", UpdateCheck::refuse},
        {Frame::main, "about:blank", UpdateCheck::refuse},
        {Frame::main, "blob:http://127.0.0.1:8080/0d1c", UpdateCheck::refuse},
        {Frame::main, "http://127.0.0.1:8081/", UpdateCheck::refuse},
        {Frame::main, nullptr, UpdateCheck::refuse},                    // nothing shown yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown ? c.shown : "(none)") + (c.frame == Frame::main ? " main" : " sub"));
        EXPECT_EQ(decide_update_check(places, c.frame, address(c.shown)), c.want);
    }
}

TEST(PopupTitle, IsThePagesOwnCutOnACharacterBoundaryElseTheProducts) {
    struct Case {
        std::string page;
        std::size_t max_bytes;
        std::string want;
    };
    const Case cases[] = {
        {"Print message", 200, "Print message"},
        {"  Inbox (3)\n", 200, "Inbox (3)"},
        {"", 200, "Quarnel Mail"},
        {" \t\u3000", 200, "Quarnel Mail"},  // only blanks
        {std::string(300, 'x'), 200, std::string(200, 'x')},
        {"ab\u00e9", 3, "ab"},                 // the two-byte character doesn't fit whole
        {"ab\u00e9", 4, "ab\u00e9"},
        {"a\xff", 200, "a\ufffd"},            // ill-formed byte
        // Controls and bidi overrides would make a title read as another.
        {"\u202e" "evil\a\x1b[31mx", 200, "evil[31mx"},
        {"Re:\u2066 a\u2069\u200f\u0085\x7f", 200, "Re: a"},
        {"two\nlines\tand tab", 200, "two lines and tab"},
        // Characters that show nothing would hide a title, or one in it.
        {"\u200b\u2060\ufeff\u00ad\u180e\u3164\u034f\U000E0041", 200, "Quarnel Mail"},
        {"In\u200bbox\u2028Sent\u2029Drafts", 200, "Inbox Sent Drafts"},
        {std::string(10'000'000, 'y'), 200, std::string(200, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(popup_title(c.page, "Quarnel Mail", c.max_bytes), c.want);
    }
}

// What no title may hold, by ICU's Unicode data rather than the rule's own
// table: controls, format characters (Cf), line and paragraph separators
// and the default-ignorable code points (fillers, variation selectors, ...).
bool shows_nothing(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string utf8_of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Titles made of every such code point (alone, between letters, in runs)
// and of seeded random mixes with letters and blanks: none comes out with
// one of them, empty, or longer than its bound.
TEST(PopupTitle, NeverHoldsACharacterThatShowsNothingNorIsEmpty) {
    std::vector<char32_t> hidden;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if ((c < 0xD800 || c > 0xDFFF) && shows_nothing(c)) hidden.push_back(c);
    ASSERT_GT(hidden.size(), 4000u);
    std::vector<std::string> titles;
    for (char32_t c : hidden) {
        titles.push_back(utf8_of(c));
        titles.push_back("a" + utf8_of(c) + "b");
        titles.push_back(utf8_of(c) + utf8_of(c) + " " + utf8_of(c));
    }
    std::mt19937 random(31);
    const std::vector<std::string> visible = {"a", " ", "\u00e9", "\u4e2d", "\U0001F600", "\u3000"};
    for (int n = 0; n < 2000; ++n) {
        std::string title;
        for (int k = std::uniform_int_distribution<int>(1, 120)(random); k > 0; --k)
            title += random() % 3 ? utf8_of(hidden[random() % hidden.size()]) : visible[random() % visible.size()];
        titles.push_back(std::move(title));
    }
    for (const std::string& title : titles) {
        const std::string shown = popup_title(title, "Quarnel Mail");
        ASSERT_FALSE(shown.empty());
        ASSERT_LE(shown.size(), popup_title_bytes);
        for (char32_t c : utf8::decode_lossy(shown))
            ASSERT_FALSE(shows_nothing(c)) << "U+" << std::hex << static_cast<unsigned>(c) << " in a title made of "
                                           << utf8::decode_lossy(title).size() << " code points";
    }
}

TEST(PopupOpener, OnlyADocumentOfTheAppsOwnOriginsGetsAWindowOfTheApp) {
    using enum OpenerHandle;
    const struct Case {
        const char* origin;
        OpenerHandle handle;
        PopupOpener want;
    } cases[] = {
        {"http://127.0.0.1:8080", kept, PopupOpener::app},
        {"https://auth.example", kept, PopupOpener::app},
        {"quarnel-asset://localhost", none, PopupOpener::app},
        {"null", kept, PopupOpener::foreign},                    // a sandboxed, data: or srcdoc frame
        {"http://127.0.0.1:8081", kept, PopupOpener::foreign},   // another port is another origin
        {"https://evil.example", kept, PopupOpener::foreign},
        {"", kept, PopupOpener::foreign},
        // Without a handle back nobody can drive the window: its page decides.
        {"null", none, PopupOpener::unknown},
        {"https://evil.example", none, PopupOpener::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + (c.handle == kept ? " kept" : " none"));
        auto origin = links::parse(c.origin);
        EXPECT_EQ(judge_popup_origin(places, origin ? std::optional<links::Url>(*origin) : std::nullopt, c.handle),
                  c.want);
    }
}

TEST(CommandPages, AreTheTopDocumentsOfThePlacesAndTheStartPage) {
    EXPECT_EQ(command_page_patterns(places),
              (std::vector<std::string>{"quarnel-asset://localhost/*", "http://127.0.0.1/*", "https://auth.example/*"}));
    const auto same = links::Places::from_values("https://mail.example/", "https://mail.example/");
    EXPECT_EQ(command_page_patterns(same),
              (std::vector<std::string>{"quarnel-asset://localhost/*", "https://mail.example/*"}));
}

TEST(GestureBudget, OneWindowAndOneDesktopAddressPerGestureTheRestRefusedAndSaidOnce) {
    using Use = GestureBudget::Use;
    using Answer = GestureBudget::Answer;
    GestureBudget budget;
    const struct Step {
        const char* what;
        bool input;  // a click before the step
        Use use;
        Answer want;
    } steps[] = {
        {"the page's start may open one window", false, Use::new_window, Answer::allowed},
        {"and one address", false, Use::desktop, Answer::allowed},
        {"a second window without a click", false, Use::new_window, Answer::refused},
        {"a third, not said again", false, Use::new_window, Answer::refused_again},
        {"a second address", false, Use::desktop, Answer::refused},
        {"a click gives one more window", true, Use::new_window, Answer::allowed},
        {"and one more address", false, Use::desktop, Answer::allowed},
        {"but not two", false, Use::new_window, Answer::refused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.input) budget.user_input();
        EXPECT_EQ(budget.take(step.use), step.want);
    }
}

TEST(TrustedPage, IsTheStartPageOrAPageOfThePlaces) {
    EXPECT_TRUE(is_trusted_page(places, *address("quarnel-asset://localhost/index.html?state=offline")));
    EXPECT_TRUE(is_trusted_page(places, *address("http://127.0.0.1:8080/a/b")));
    EXPECT_FALSE(is_trusted_page(places, *address("about:srcdoc")));
    EXPECT_FALSE(is_trusted_page(places, *address("http://quarnel-asset.localhost/")));
}

}  // namespace
}  // namespace quarnel::rules::navigation
