// A fixture that runs the real program against a local mail server, with its
// own home folder, stand-in desktop programs and the decision log on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <utility>

#include "e2e/e2e_support.hpp"
#include "e2e/sessions.hpp"
#include "support/test_ca.hpp"

namespace e2e {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        session_ = Session::start(session_kind(), why);
        ASSERT_NE(session_, nullptr) << why;
        fs::create_directories(home() / "Downloads");
        fs::create_directories(bin());
        fs::create_directories(records());
        write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        write_recording_program(bin(), "xdg-open", records());
    }

    // The kind of session the test runs in: X11 unless InSessions says.
    virtual SessionKind session_kind() const { return SessionKind::x11; }
    const Session& session() const { return *session_; }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path records() const { return dir_.path() / "records"; }
    fs::path downloads() const { return home() / "Downloads"; }
    fs::path request_log() const { return dir_.path() / "requests.log"; }
    fs::path app_errors() const { return dir_.path() / "app.err"; }

    // Starts the mail server; returns its port.
    int start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {QUARNEL_PYTHON, QUARNEL_E2E_DIR "/mail_server.py", "--log",
                                         request_log().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return start_helper(argv, "mail server");
    }

    // Starts a local helper server that prints "PORT <n>" once it listens;
    // returns that port, 0 (and a failure) when it didn't come up.
    int start_helper(const std::vector<std::string>& argv, const std::string& what) {
        const std::string name = "server" + std::to_string(servers_.size());
        const fs::path out = dir_.path() / (name + ".out");
        const fs::path err = dir_.path() / (name + ".err");
        servers_.push_back(std::make_unique<Process>(argv, current_environment(), out, err));
        std::smatch match;
        static const std::regex port_line("PORT (\\d+)");
        std::string text;
        const bool up = wait_until([&] {
            text = read_file(out);
            return std::regex_search(text, match, port_line);
        }, 10s);
        if (!up) ADD_FAILURE() << what << " did not start: " << read_file(err);
        return up ? std::stoi(match[1]) : 0;
    }

    // The mail server's address, the server started on first use.
    std::string page_base() {
        if (page_port_ == 0) page_port_ = start_server();
        return "http://127.0.0.1:" + std::to_string(page_port_) + "/";
    }
    int page_port() const { return page_port_; }
    // Starts the program on a page of the mail server.
    void start_on_page(const std::string& page, const std::map<std::string, std::string>& extra = {}) {
        auto env = app_environment(page_base() + page);
        for (const auto& [name, value] : extra) env[name] = value;
        start_app(env);
    }
    // How often the program's error stream (the decision log) holds text.
    std::size_t count_in_errors(const std::string& text) const {
        const std::string all = errors();
        std::size_t found = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
        return found;
    }

    std::map<std::string, std::string> app_environment(const std::string& mail_url) const {
        auto env = current_environment();
        env.erase("APPIMAGE");
        env.erase("QUARNEL_AUTH_URL");
        env.erase("QUARNEL_UPDATES_URL");
        env["HOME"] = home().string();
        env["XDG_DATA_HOME"] = (home() / ".local" / "share").string();
        env["XDG_CONFIG_HOME"] = (home() / ".config").string();
        env["XDG_CACHE_HOME"] = (home() / ".cache").string();
        env["PATH"] = bin().string() + ":" + env["PATH"];
        env["QUARNEL_MAIL_URL"] = mail_url;
        env["QUARNEL_MAIL_LOG"] = "";
        env.erase("QUARNEL_TEST_FIRST_CHECK_DELAY");
        session_->add_to(env);
        return env;
    }

    void start_app(std::map<std::string, std::string> env, std::vector<std::string> arguments = {}) {
        start_program(QUARNEL_APP_BINARY, std::move(env), std::move(arguments));
    }
    void start_program(const fs::path& program, std::map<std::string, std::string> env,
                       std::vector<std::string> arguments = {}) {
        // Keys that an earlier window took with it must not reach this one.
        session_->release_held_keys();
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        app_ = std::make_unique<Process>(argv, env, dir_.path() / "app.out", app_errors());
    }
    // The window (a dialog or a popup) with this title, once it shows;
    // empty when none showed in time.
    std::string dialog(const std::string& title, std::chrono::milliseconds limit = 40s) const {
        std::vector<std::string> ids;
        wait_until([&] { return !(ids = session_->windows_named(title)).empty(); }, limit);
        return ids.empty() ? std::string() : ids.front();
    }
    bool dialog_absent(const std::string& title) const { return session_->windows_named(title).empty(); }

    void stop_app() { app_.reset(); }
    void stop_servers_for_retry() { servers_.clear(); }
    Process& app() { return *app_; }

    std::string errors() const { return read_file(app_errors()); }
    bool wait_for_error_line(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] { return errors().find(text) != std::string::npos; }, limit);
    }
    std::string requests() const { return read_file(request_log()); }
    bool wait_for_request(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] { return requests().find(text) != std::string::npos; }, limit);
    }
    std::string recorded(const std::string& program) const { return read_file(records() / program); }
    // The arguments of each run of a recording stand-in, in the order the
    // runs wrote them down.
    std::vector<std::string> runs_of(const std::string& program) const {
        std::istringstream lines(recorded(program));
        std::vector<std::string> runs;
        std::string run;
        for (std::string line; std::getline(lines, line);) {
            if (line != "--") {
                run += (run.empty() ? "" : "\n") + line;
                continue;
            }
            runs.push_back(std::exchange(run, {}));
        }
        return runs;
    }
    // How often the stand-in program ran with exactly these arguments.
    std::size_t times_opened(const std::string& program, const std::string& arguments) const {
        const auto runs = runs_of(program);
        return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), arguments));
    }
    // True once the program has dealt with a link to the address: the
    // stand-in opener ran with it, or the decision log names it (opened
    // outside or not opened). Everything asked of the window before it has
    // been dealt with too.
    bool wait_for_decision_about(const std::string& address, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] {
            return times_opened("xdg-open", address) > 0 ||
                   errors().find("[quarnel-mail] " + address + " ") != std::string::npos;
        }, limit);
    }

    // The window of the running program, once mapped.
    std::string window_id(std::chrono::milliseconds limit = 15s) const {
        std::vector<std::string> ids;
        wait_until([&] { return !(ids = visible_windows()).empty(); }, limit);
        return ids.empty() ? std::string() : ids.front();
    }
    // The program's visible windows, by id.
    std::vector<std::string> visible_windows() const { return session_->windows_of(app_->pid()); }
    // The program's window, raised and holding the keyboard.
    std::string focused_window() const {
        const std::string window = window_id();
        session_->focus(window);
        return window;
    }
    void press(const std::string& window, const std::string& keys) const { session_->press(window, keys); }
    // True once the error stream holds text at least `wanted` times.
    bool wait_for_count(const std::string& text, std::size_t wanted, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] { return count_in_errors(text) >= wanted; }, limit);
    }
    // The program's web process, once it runs; 0 when none came.
    pid_t web_process() const {
        std::vector<pid_t> found;
        wait_until([&] { return !(found = descendants_named(app_->pid(), "WebKitWebProcess")).empty(); }, 10s);
        return found.empty() ? 0 : found.front();
    }
    // "#rrggbb" of the window's pixel at x, y.
    std::string colour_at(const std::string& window, int x, int y) const { return session_->colour_at(window, x, y); }
    // Looks at a pixel of an X window from now until it has the wanted colour or the limit
    // passed; `seen()` answers the last colour. Started before what changes
    // the pixel, it can't miss what shows only for a moment.
    class ColourWatch {
    public:
        ColourWatch(const std::string& window, int x, int y, const std::string& wanted,
                    std::chrono::milliseconds limit) {
            const std::string command = QUARNEL_PYTHON " " QUARNEL_E2E_DIR "/pixel_colour.py " + window + " " +
                                        std::to_string(x) + " " + std::to_string(y) + " '" + wanted + "' " +
                                        std::to_string(limit.count() / 1000.0) + " 2>&1";
            pipe_ = popen(command.c_str(), "r");
            if (pipe_ && read_line() != "watching") finish();
        }
        ~ColourWatch() { finish(); }
        ColourWatch(const ColourWatch&) = delete;
        ColourWatch& operator=(const ColourWatch&) = delete;

        std::string seen() {
            if (pipe_) answer_ = read_line();
            finish();
            return answer_;
        }

    private:
        std::string read_line() {
            std::string line;
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe_)) {
                line += buffer;
                if (line.back() == '\n') break;
            }
            if (!line.empty() && line.back() == '\n') line.pop_back();
            return line;
        }
        void finish() {
            if (pipe_) pclose(pipe_);
            pipe_ = nullptr;
        }

        FILE* pipe_ = nullptr;
        std::string answer_;
    };
    // Where the start page shows its "Try again" button in the program's
    // first 1280 x 820 window.
    static constexpr int try_again_x = 640;
    static constexpr int try_again_y = 515;
    // True once the start page shows "Try again": the button's middle has
    // another colour than the page's corner.
    bool wait_for_try_again(const std::string& window, std::chrono::milliseconds limit = 30s) const {
        return wait_until([&] {
            const std::string corner = colour_at(window, 5, 5);
            return corner.starts_with("#") && colour_at(window, try_again_x, try_again_y) != corner;
        }, limit);
    }
    void click_try_again(const std::string& window) const { session_->click(window, try_again_x, try_again_y); }

    // A copy of the program as an AppImage file of this test's own.
    fs::path appimage_copy() {
        const fs::path file = dir_.path() / "appimage" / "Quarnel_Mail.AppImage";
        if (!fs::exists(file)) {
            fs::create_directories(file.parent_path());
            fs::copy_file(QUARNEL_APP_BINARY, file);
            fs::permissions(file, fs::perms(0755));
        }
        return file;
    }
    // The environment of the program running as that AppImage, asking the
    // local update service (whose certificate authority it trusts).
    std::map<std::string, std::string> appimage_environment(const std::string& mail_url,
                                                            const quarnel::test::TestServer& service) {
        auto env = app_environment(mail_url);
        env["APPIMAGE"] = appimage_copy().string();
        env["QUARNEL_UPDATES_URL"] = service.base_url() + "/";
        env["SSL_CERT_FILE"] = service.ca_file().string();
        return env;
    }

private:
    Session* session_ = nullptr;
    TempDir dir_;
    std::vector<std::unique_ptr<Process>> servers_;
    std::unique_ptr<Process> app_;
    int page_port_ = 0;
};

// A fixture whose tests run in each kind of session:
//   using LinksInSessions = InSessions<Links>;
//   TEST_P(LinksInSessions, ...)
//   INSTANTIATE_TEST_SUITE_P(Sessions, LinksInSessions, every_session, session_label);
template <class Fixture>
class InSessions : public Fixture, public ::testing::WithParamInterface<SessionKind> {
protected:
    SessionKind session_kind() const override { return this->GetParam(); }
};

inline const auto every_session = ::testing::Values(SessionKind::x11, SessionKind::wayland);
inline std::string session_label(const ::testing::TestParamInfo<SessionKind>& info) {
    return session_name(info.param);
}

}  // namespace e2e
