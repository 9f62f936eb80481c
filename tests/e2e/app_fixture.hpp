// A fixture that runs the real program against a local mail server, with its
// own home folder, stand-in desktop programs and the decision log on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>

#include "e2e/e2e_support.hpp"

namespace e2e {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_display_available()) GTEST_SKIP() << "needs an X display (scripts/test starts one)";
        fs::create_directories(home() / "Downloads");
        fs::create_directories(bin());
        fs::create_directories(records());
        write_file(home() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        write_recording_program(bin(), "xdg-open", records());
    }

    fs::path home() const { return dir_.path() / "home"; }
    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path records() const { return dir_.path() / "records"; }
    fs::path downloads() const { return home() / "Downloads"; }
    fs::path request_log() const { return dir_.path() / "requests.log"; }
    fs::path app_errors() const { return dir_.path() / "app.err"; }

    // Starts the mail server; returns its port.
    int start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3", QUARNEL_E2E_DIR "/mail_server.py", "--log",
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
        return env;
    }

    void start_app(std::map<std::string, std::string> env, std::vector<std::string> arguments = {}) {
        start_program(QUARNEL_APP_BINARY, std::move(env), std::move(arguments));
    }
    void start_program(const fs::path& program, std::map<std::string, std::string> env,
                       std::vector<std::string> arguments = {}) {
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        app_ = std::make_unique<Process>(argv, env, dir_.path() / "app.out", app_errors());
    }
    // The X window (a dialog or a popup) with this title, once it shows;
    // empty when none showed in time.
    std::string dialog(const std::string& title, std::chrono::milliseconds limit = 40s) const {
        std::string id;
        wait_until([&] {
            id = xdotool("search --onlyvisible --name '^" + title + "$'");
            return !id.empty();
        }, limit);
        return id.substr(0, id.find('\n'));
    }
    bool dialog_absent(const std::string& title) const {
        return xdotool("search --onlyvisible --name '^" + title + "$'").empty();
    }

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

    // The X window of the running program, once mapped.
    std::string window_id(std::chrono::milliseconds limit = 15s) const {
        std::string id;
        wait_until([&] {
            id = xdotool("search --onlyvisible --pid " + std::to_string(app_->pid()));
            return !id.empty();
        }, limit);
        return id.substr(0, id.find('\n'));
    }

private:
    TempDir dir_;
    std::vector<std::unique_ptr<Process>> servers_;
    std::unique_ptr<Process> app_;
    int page_port_ = 0;
};

}  // namespace e2e
