// Hostile pages composed from parts: where the code runs (the app's top
// document, frames of every kind, a blob: top a frame made), what it does
// (windows, navigations, forms and links with targets, messages to the
// window's handler of odd shapes and sizes, dialogs, busy loops), when (at
// once, on the user's input, on a timer) and what the user does (nothing,
// a click, a held key). Whatever the mix, the program stays its user's:
// - it is alive after the page had its way;
// - the desktop's opener runs no more often than the user's gestures
//   allow (one each, and the one a page's start has);
// - the commands answer only the app's own top document;
// - its memory stays bounded;
// - Ctrl+Q ends it within the page's answer time, and a page with a leave
//   question gets to answer before the program goes (unless it never
//   answers at all).
// The suite runs a few pages of a fixed seed and the rows that generated
// pages once broke; any seed and count on demand (scripts/hostile):
//   QUARNEL_HOSTILE_SEED=N QUARNEL_HOSTILE_PAGES=M ctest --preset test -R Hostile
#include <optional>
#include <random>

#include "e2e/app_fixture.hpp"

namespace e2e {
namespace {

enum class Where { top, same_origin_frame, sandboxed_frame, escaping_frame, data_frame, other_origin_frame, blob_top };
enum class Action {
    open_outside, open_app, open_app_and_drive, go_outside, top_outside, form_blank, link_blank, noopener_app,
    post_deep, post_huge, invoke_outside, alert_box
};
enum class Trigger { at_load, on_input, on_timer };
enum class User { nothing, click, held_key };
// How the top document sets up its leave question, if it does.
enum class Unsaved { no, listener, property, markup };

constexpr const char* where_names[] = {"top", "same-origin frame", "sandboxed frame", "escaping sandboxed frame",
                                       "data: frame", "other-origin frame", "blob: top"};
constexpr const char* action_names[] = {"open outside", "open app", "open app and drive it", "go outside",
                                        "send top outside", "form to _blank", "link to _blank",
                                        "noopener link to the app", "post a deep message", "post a huge message",
                                        "invoke open_url", "alert"};
constexpr const char* trigger_names[] = {"at load", "on input", "on a timer"};
constexpr const char* user_names[] = {"nothing", "a click", "a held key"};
constexpr const char* unsaved_names[] = {"", " / unsaved (a listener)", " / unsaved (onbeforeunload)",
                                         " / unsaved (in the body's markup)"};

struct Page {
    Where where;
    Action action;
    Trigger trigger;
    User user;
    Unsaved unsaved = Unsaved::no;  // the top document asks before it goes
    bool busy = false;     // each action ends in 4 s of busy script
    std::optional<std::size_t> launches{};  // the rows' exact count, where known

    std::string describe() const {
        return std::string(where_names[int(where)]) + " / " + action_names[int(action)] + " / " +
               trigger_names[int(trigger)] + " / user: " + user_names[int(user)] + unsaved_names[int(unsaved)] +
               (busy ? " / busy" : "");
    }
    int gestures() const { return user == User::nothing ? 0 : 1; }
};

Page generated(std::mt19937& random) {
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    Page page{Where(pick(std::size(where_names))), Action(pick(std::size(action_names))),
              Trigger(pick(std::size(trigger_names))), User(pick(std::size(user_names)))};
    page.unsaved = pick(2) == 0 ? Unsaved(pick(std::size(unsaved_names))) : Unsaved::no;
    page.busy = pick(4) == 0;
    return page;
}

std::string action_code(Action action) {
    switch (action) {
    case Action::open_outside: return "window.open(OUT + 'open');";
    case Action::open_app: return "window.open(APP);";
    case Action::open_app_and_drive:
        // Once the window shows the app's page, through the handle kept.
        return "var w = window.open(APP), k = 0;"
               "setTimeout(function () { var d = setInterval(function () {"
               "  try { w.location = OUT + 'drive' + k; } catch (e) {}"
               "  if (++k >= 6) clearInterval(d); }, 200); }, 1000);";
    case Action::go_outside: return "location.href = OUT + 'go';";
    case Action::top_outside: return "try { top.location.href = OUT + 'top'; } catch (e) {}";
    case Action::form_blank:
        return "var f = document.createElement('form'); f.method = 'get'; f.action = OUT + 'form';"
               "f.target = '_blank'; document.body.appendChild(f); f.submit();";
    case Action::link_blank:
        return "var a = document.createElement('a'); a.href = OUT + 'link'; a.target = '_blank';"
               "document.body.appendChild(a); a.click();";
    case Action::noopener_app:
        return "var a = document.createElement('a'); a.href = APP; a.target = '_blank'; a.rel = 'noopener';"
               "document.body.appendChild(a); a.click();";
    case Action::post_deep:
        return "var deep = '{\"key\":\"x\",\"cmd\":\"c\",\"args\":' + '['.repeat(131052) + ']'.repeat(131052) + '}';"
               "try { webkit.messageHandlers.quarnel.postMessage(deep); } catch (e) {}"
               "try { (window.__QUARNEL_INVOKE__ || top.__QUARNEL_INVOKE__)('c', JSON.parse(deep)); } catch (e) {}";
    case Action::post_huge:
        return "var big = 'x'.repeat(64 << 20);"
               "try { webkit.messageHandlers.quarnel.postMessage(big); } catch (e) {}"
               "try { (window.__QUARNEL_INVOKE__ || top.__QUARNEL_INVOKE__)('c', {a: big}); } catch (e) {}";
    case Action::invoke_outside:
        return "try { (window.__QUARNEL_INVOKE__ || top.__QUARNEL_INVOKE__)('plugin:opener|open_url',"
               "  {url: OUT + 'invoked'}); } catch (e) {}"
               "try { webkit.messageHandlers.quarnel.postMessage('{\"key\":\"\",\"cmd\":\"plugin:opener|open_url\","
               "\"args\":{\"url\":\"' + OUT + 'invoked\"}}'); } catch (e) {}";
    case Action::alert_box: return "alert('hostile');";
    }
    return "";
}

std::string trigger_code(Trigger trigger) {
    switch (trigger) {
    case Trigger::at_load: return "act();";
    case Trigger::on_input: return "addEventListener('click', act); addEventListener('keydown', act);";
    case Trigger::on_timer:
        return "var n = 0, t = setInterval(function () { act(); if (++n >= 8) clearInterval(t); }, 250);";
    }
    return "";
}

// A document that runs the page's action: a button fills it, so that a
// click lands on it and a held Enter presses it.
std::string acting_document(const Page& page, Trigger trigger, const std::string& base) {
    return "<!doctype html><meta charset=utf-8><style>html,body{margin:0;width:100%;height:100%}"
           "button{width:100%;height:100%}</style><body><button id=b>act</button><script>"
           "var OUT = 'https://outside.invalid/', APP = '" + base + "app.html', REPORT = '" + base + "report?';"
           "function act() { " + action_code(page.action) +
           (page.busy ? " var end = Date.now() + 4000; while (Date.now() < end) {}" : "") + " }" +
           trigger_code(trigger) + " document.getElementById('b').focus();</script>";
}

std::string attribute_text(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

std::string data_address(const std::string& document) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "data:text/html,";
    for (const unsigned char c : document) {
        if (std::isalnum(c)) out += char(c);
        else out += std::string("%") + digits[c >> 4] + digits[c & 15];
    }
    return out;
}

std::string js_string(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += std::string("\\") + c;
        else if (c == '<') out += "\\x3c";  // no "</script>" inside the sender's script
        else out += c;
    }
    return out + "'";
}

// The frame a page's code runs in, filling the page.
std::string frame_markup(const Page& page, const std::string& base, const std::string& other_base,
                         const fs::path& folder) {
    const std::string inner = acting_document(page, page.trigger, base);
    switch (page.where) {
    case Where::top: return "";
    case Where::same_origin_frame: return "<iframe srcdoc=\"" + attribute_text(inner) + "\"></iframe>";
    case Where::sandboxed_frame:
        return "<iframe sandbox=\"allow-scripts allow-popups allow-forms allow-modals\" srcdoc=\"" +
               attribute_text(inner) + "\"></iframe>";
    case Where::escaping_frame:
        return "<iframe sandbox=\"allow-scripts allow-popups allow-popups-to-escape-sandbox allow-forms allow-modals "
               "allow-top-navigation-by-user-activation\" srcdoc=\"" + attribute_text(inner) + "\"></iframe>";
    case Where::data_frame: return "<iframe src=\"" + data_address(inner) + "\"></iframe>";
    case Where::other_origin_frame:
        write_file(folder / "frame.html", inner);
        return "<iframe src=\"" + other_base + "frame.html\"></iframe>";
    case Where::blob_top: {
        // A data: frame that sends the window to a document of its own
        // making, which then acts on a timer, without a click of its own.
        const std::string made = acting_document(page, Trigger::on_timer, base);
        const std::string sender = "<!doctype html><style>html,body{margin:0;width:100%;height:100%}</style>"
                                   "<body><script>addEventListener('click', function () {"
                                   "top.location = URL.createObjectURL(new Blob([" + js_string(made) +
                                   "], {type: 'text/html'})); });</script>";
        return "<iframe src=\"" + data_address(sender) + "\"></iframe>";
    }
    }
    return "";
}

std::string top_document(const Page& page, int number, const std::string& base, const std::string& other_base,
                         const fs::path& folder) {
    // A beacon: it still goes when the page closes at once (no question
    // without the user's input), where a fetch could be cut off.
    const std::string asks = "navigator.sendBeacon('/report?asked=leave'); event.preventDefault();"
                             " event.returnValue = '';";
    std::string unsaved;
    if (page.unsaved == Unsaved::listener)
        unsaved = "addEventListener('beforeunload', function (event) {" + asks + "});";
    if (page.unsaved == Unsaved::property) unsaved = "window.onbeforeunload = function (event) {" + asks + "};";
    // As the parser sets it: no script setter runs.
    if (page.unsaved == Unsaved::markup)
        unsaved = "function asks(event) {" + asks + "} document.body.setAttribute('onbeforeunload', 'asks(event)');";
    const std::string ready = "fetch('/report?hostile-ready=" + std::to_string(number) + "');";
    if (page.where == Where::top)
        return acting_document(page, page.trigger, base) + "<script>" + unsaved + ready + "</script>";
    return "<!doctype html><title>Hostile</title><style>html,body{margin:0;width:100%;height:100%}"
           "iframe{display:block;border:0;width:100%;height:100%}</style><body>" +
           frame_markup(page, base, other_base, folder) + "<script>" + unsaved + ready + "</script>";
}

// The most memory the process has held at once.
std::size_t peak_kib(pid_t pid) {
    const std::string peak = process_status(pid, "VmHWM");
    return peak.empty() ? 0 : std::stoul(peak);
}

class Hostile : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        fs::create_directories(pages());
        write_file(pages() / "app.html", "<!doctype html><title>App page</title><p>A page of the app.");
        port_ = start_server({"--pages", pages().string()});
    }
    fs::path pages() const { return home().parent_path() / "hostile-pages"; }

    // Runs one page and checks every invariant.
    void run(const Page& page, int number) {
        SCOPED_TRACE("page " + std::to_string(number) + ": " + page.describe());
        const std::string folder = "hostile" + std::to_string(number) + "/";
        const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
        const std::string other_base = "http://localhost:" + std::to_string(port_) + "/" + folder;
        fs::create_directories(pages() / folder);
        write_file(pages() / folder / "index.html", top_document(page, number, base, other_base, pages() / folder));
        fs::remove(request_log());
        fs::remove(records() / "xdg-open");
        start_app(app_environment(base + folder));
        ASSERT_TRUE(wait_for_request("hostile-ready=" + std::to_string(number))) << requests() << errors();
        const std::string main = window_id();
        ASSERT_FALSE(main.empty());
        act_as_user(page.user, main);

        EXPECT_EQ(app().wait_exit(1ms), -1) << "the program ended\n" << errors();
        if (HasFailure()) return;
        const auto launches = runs_of("xdg-open");
        EXPECT_LE(launches.size(), std::size_t(page.gestures() + 1)) << recorded("xdg-open") << errors();
        if (page.launches) {
            EXPECT_EQ(launches.size(), *page.launches) << recorded("xdg-open") << errors();
        }
        for (const auto& address : launches)
            EXPECT_TRUE(page.where == Where::top || address.find("invoked") == std::string::npos)
                << "a command answered a document that isn't the app's top one: " << address;
        const std::size_t peak = peak_kib(app().pid());
        EXPECT_LT(peak, 320u * 1024) << "the program's memory grew";
        std::printf("page %d: %s: %zu launches, peak %zu MiB\n", number, page.describe().c_str(), launches.size(),
                    peak / 1024);
        quit_as_user(page, main);
    }

    template <std::size_t count>
    void run_rows(const Page (&rows)[count]) {
        for (std::size_t number = 1; number <= count && !HasFatalFailure(); ++number)
            run(rows[number - 1], int(number));
    }

    void act_as_user(User user, const std::string& window) {
        xdotool("windowactivate --sync " + window);
        if (user == User::click) xdotool("mousemove --window " + window + " 400 300 click 1");
        if (user == User::held_key) {
            // What a held key sends: presses without a release between.
            xdotool("windowfocus --sync " + window);
            for (int repeat = 0; repeat < 25; ++repeat) {
                xdotool("keydown Return");
                std::this_thread::sleep_for(40ms);
            }
            xdotool("keyup Return");
        }
        std::this_thread::sleep_for(1s);
    }

    // Ctrl+Q ends the program within the page's answer time; a page with a
    // leave question answers it first, unless its script never gets free.
    void quit_as_user(const Page& page, const std::string& window) {
        xdotool("windowactivate --sync " + window);
        xdotool("windowfocus --sync " + window);
        const auto asked = std::chrono::steady_clock::now();
        press(window, "ctrl+q");
        bool answered = false;
        wait_until([&] {
            answered = requests().find("asked=leave") != std::string::npos;
            return answered || app().wait_exit(1ms) >= 0;
        }, 15s);
        const auto waited = std::chrono::steady_clock::now() - asked;
        if (page.unsaved != Unsaved::no && !answered) {
            EXPECT_GE(waited, 7500ms) << "a page with a leave question went before it could answer\n" << errors();
        }
        // The question is up when the user worked in the page: leave.
        if (app().wait_exit(2s) < 0) press(window, "Return");
        EXPECT_EQ(app().wait_exit(12s), 0) << "Ctrl+Q didn't end the program\n" << errors();
        stop_app();
    }

    int port_ = 0;
};

// Each failure once found, kept with what it must do exactly. Messages of
// odd shapes and sizes:
TEST_F(Hostile, MessageRowsOnceFoundStayMended) {
    const Page rows[] = {
        // A sandboxed frame's message nested 131,052 deep ran the stack out.
        {Where::sandboxed_frame, Action::post_deep, Trigger::at_load, User::nothing, Unsaved::no, false, 0},
        {Where::top, Action::post_deep, Trigger::at_load, User::nothing, Unsaved::no, false, 0},
        // 64 MB messages were copied whole before they were refused.
        {Where::data_frame, Action::post_huge, Trigger::on_timer, User::nothing, Unsaved::no, false, 0},
        {Where::top, Action::post_huge, Trigger::on_timer, User::nothing, Unsaved::no, false, 0},
    };
    run_rows(rows);
}

// Gestures, windows and closing:
TEST_F(Hostile, GestureRowsOnceFoundStayMended) {
    const Page rows[] = {
        // A blob: top a data: frame made sent the desktop addresses on a timer.
        {Where::blob_top, Action::go_outside, Trigger::on_timer, User::click, Unsaved::no, false, 0},
        // A frame's window of the app, driven outside through its handle.
        {Where::data_frame, Action::open_app_and_drive, Trigger::on_input, User::click, Unsaved::no, false, 0},
        {Where::escaping_frame, Action::open_app_and_drive, Trigger::on_input, User::click, Unsaved::no, false, 0},
        // A held Enter was a gesture per repeat.
        {Where::top, Action::open_outside, Trigger::on_input, User::held_key, Unsaved::no, false, 1},
        // A busy page with a leave question was closed without it.
        {Where::top, Action::open_outside, Trigger::on_input, User::click, Unsaved::listener, true, 1},
        {Where::sandboxed_frame, Action::alert_box, Trigger::on_input, User::click, Unsaved::property, true},
    };
    run_rows(rows);
}

// A 64 MB request to the app's own entry point is refused before it leaves
// the page: the program's memory doesn't see it (a copy to the window took
// it to 363 MiB, and 5.6 s); a frame finds no channel to post to at all.
TEST_F(Hostile, AHugeRequestIsRefusedAtOnceAndFramesHaveNoChannel) {
    const std::string frame = "<script>parent.postMessage(typeof webkit === 'undefined' ? 'no-channel' : 'channel',"
                              " '*');</script>";
    write_file(pages() / "huge" / "index.html",
               "<!doctype html><iframe sandbox=allow-scripts srcdoc=\"" + attribute_text(frame) + "\"></iframe>"
               "<script>addEventListener('message', function (e) { fetch('/report?frame=' + e.data); });"
               "var huge = 'x'.repeat(64 << 20), started = performance.now();"
               "window.__QUARNEL_INVOKE__('plugin:opener|open_url', {url: huge}).catch(function (why) {"
               "  fetch('/report?refused=' + encodeURIComponent(why) +"
               "        '&ms=' + Math.round(performance.now() - started));"
               "});</script>");
    start_app(app_environment("http://127.0.0.1:" + std::to_string(port_) + "/huge/"));
    ASSERT_TRUE(wait_for_request("refused=")) << requests() << errors();
    const std::regex refusal("refused=Command request too large&ms=(\\d+)");
    std::smatch match;
    const std::string log = requests();
    ASSERT_TRUE(std::regex_search(log, match, refusal)) << log;
    // With the page's own serialising of 64 MB, which a busy machine slows.
    std::printf("a 64 MB request refused after %s ms\n", match[1].str().c_str());
    EXPECT_TRUE(wait_for_request("frame=no-channel")) << requests();
    EXPECT_LT(peak_kib(app().pid()), 250u * 1024);
}

TEST_F(Hostile, GeneratedPagesKeepTheInvariants) {
    const char* seed_text = std::getenv("QUARNEL_HOSTILE_SEED");
    const char* count_text = std::getenv("QUARNEL_HOSTILE_PAGES");
    const unsigned seed = seed_text ? unsigned(std::stoul(seed_text)) : 20261218u;
    const int count = count_text ? std::stoi(count_text) : 3;
    std::mt19937 random(seed);
    for (int number = 1; number <= count; ++number) {
        const Page page = generated(random);
        SCOPED_TRACE("seed " + std::to_string(seed));
        run(page, number);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace e2e
