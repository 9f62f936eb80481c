// The two kinds of desktop session a window test can run in: an X server of
// the test's own (Xvfb) or a Wayland compositor of its own (sway, headless).
// A test asks one Session for windows, keys, pointer, pixels and the close
// button; under X11 that is xdotool and Xlib, under Wayland swaymsg, grim
// and a helper that is the seat's pointer and keyboard.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.hpp"

namespace e2e {

enum class SessionKind { x11, wayland };

inline std::string session_name(SessionKind kind) { return kind == SessionKind::x11 ? "x11" : "wayland"; }

// Runs a shell command; its standard output.
inline std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Session {
public:
    virtual ~Session() = default;

    // The session of this kind, started on first use in this test process;
    // null with the reason in `why` when it could not start.
    static Session* start(SessionKind kind, std::string& why);

    // The program's environment for this session (its display, its backend).
    virtual void add_to(std::map<std::string, std::string>& env) const = 0;
    // The shown windows of a process, and those with this exact title, by id.
    virtual std::vector<std::string> windows_of(pid_t pid) const = 0;
    virtual std::vector<std::string> windows_named(const std::string& title) const = 0;
    virtual std::string title(const std::string& window) const = 0;
    // "1280x820": the window's inner size.
    virtual std::string size(const std::string& window) const = 0;
    virtual void resize(const std::string& window, int width, int height) const = 0;
    // What the desktop matches with a desktop entry: the X11 WM_CLASS's
    // class part, the Wayland app id.
    virtual std::string desktop_class(const std::string& window) const = 0;
    // Raised and holding the keyboard.
    virtual void focus(const std::string& window) const = 0;
    // Keys in xdotool's names, chords joined with "+", separated by spaces:
    // "ctrl+plus Return".
    virtual void press(const std::string& window, const std::string& keys) const = 0;
    virtual void type(const std::string& window, const std::string& text) const = 0;
    // x, y inside the window.
    virtual void point_at(const std::string& window, int x, int y) const = 0;
    virtual void click(const std::string& window, int x, int y, int button = 1) const = 0;
    // Ctrl held while the wheel turns one step up.
    virtual void ctrl_scroll_up(const std::string& window, int x, int y) const = 0;
    // What the window manager's close button sends.
    virtual void ask_to_close(const std::string& window) const = 0;
    // "#rrggbb" of the window's pixel at x, y.
    virtual std::string colour_at(const std::string& window, int x, int y) const = 0;
    // Before a program starts: no key the last one took with it is held.
    virtual void release_held_keys() const = 0;
};

class X11Session final : public Session {
public:
    explicit X11Session(std::string display) : display_(std::move(display)) {}

    void add_to(std::map<std::string, std::string>& env) const override {
        env["DISPLAY"] = display_;
        env.erase("XAUTHORITY");
        env.erase("WAYLAND_DISPLAY");
        env.erase("GDK_BACKEND");
    }
    std::vector<std::string> windows_of(pid_t pid) const override {
        return lines(xdotool("search --onlyvisible --pid " + std::to_string(pid)));
    }
    std::vector<std::string> windows_named(const std::string& title) const override {
        return lines(xdotool("search --onlyvisible --name " + shell_quoted("^" + title + "$")));
    }
    std::string title(const std::string& window) const override {
        std::string name = xdotool("getwindowname " + window);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    std::string size(const std::string& window) const override {
        static const std::regex geometry(R"(Geometry: (\d+x\d+))");
        const std::string text = xdotool("getwindowgeometry " + window);
        std::smatch match;
        return std::regex_search(text, match, geometry) ? match[1].str() : text;
    }
    void resize(const std::string& window, int width, int height) const override {
        xdotool("windowsize --sync " + window + " " + std::to_string(width) + " " + std::to_string(height));
    }
    std::string desktop_class(const std::string& window) const override {
        // WM_CLASS(STRING) = "instance", "class"
        static const std::regex wm_class(R"re(WM_CLASS\(STRING\) = "[^"]*", "([^"]*)")re");
        const std::string text = output_of("xprop -id " + window + " WM_CLASS 2>/dev/null");
        std::smatch match;
        return std::regex_search(text, match, wm_class) ? match[1].str() : text;
    }
    void focus(const std::string& window) const override {
        xdotool("windowactivate --sync " + window);
        xdotool("windowfocus --sync " + window);
    }
    void press(const std::string& window, const std::string& keys) const override {
        xdotool("key --window " + window + " " + keys);
    }
    // As the keyboard types, into the window once it holds the keyboard.
    void type(const std::string& window, const std::string& text) const override {
        focus(window);
        xdotool("type " + shell_quoted(text));
    }
    void point_at(const std::string& window, int x, int y) const override {
        xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void click(const std::string& window, int x, int y, int button) const override {
        xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click " +
                std::to_string(button));
    }
    void ctrl_scroll_up(const std::string& window, int x, int y) const override {
        xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                " keydown ctrl click 4 keyup ctrl");
    }
    void ask_to_close(const std::string& window) const override { ask_window_to_close(window); }
    std::string colour_at(const std::string& window, int x, int y) const override {
        std::string output = output_of(QUARNEL_PYTHON " " QUARNEL_E2E_DIR "/pixel_colour.py " + window + " " +
                                       std::to_string(x) + " " + std::to_string(y) + " 2>&1");
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }
    void release_held_keys() const override { e2e::release_held_keys(); }

private:
    static std::vector<std::string> lines(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> found;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) found.push_back(line);
        return found;
    }

    std::string display_;
};

// sway on its headless backend with a software renderer, run by an
// unprivileged user (as root, the "nobody" account) in a runtime folder of
// its own. Its socket is open to every user, as the program may run as
// another one. Every window floats, so that it gets the size it asks for, as
// on a desktop with a stacking window manager.
class PrivateCompositor {
public:
    static const PrivateCompositor& start() {
        static PrivateCompositor compositor;
        return compositor;
    }

    const std::string& why() const { return why_; }
    const fs::path& socket() const { return socket_; }
    const fs::path& ipc() const { return ipc_; }
    const fs::path& folder() const { return folder_.path(); }

private:
    PrivateCompositor() {
        const std::string sway = program_on_path("sway");
        if (sway.empty()) {
            why_ = "sway is not installed: scripts/deps test installs it";
            return;
        }
        for (const char* tool : {"swaymsg", "grim"})
            if (program_on_path(tool).empty()) {
                why_ = std::string(tool) + " is not installed: scripts/deps test installs it";
                return;
            }
        write_file(folder() / "config",
                   "output HEADLESS-1 resolution 1600x1000 position 0 0\n"
                   "for_window [app_id=\".*\"] floating enable\n"
                   "default_border none\n"
                   "default_floating_border none\n"
                   "focus_on_window_activation focus\n"
                   "xwayland disable\n",
                   fs::perms(0644));
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody) {
                why_ = "no unprivileged account (\"nobody\") to run sway as";
                return;
            }
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
        if (::chown(folder().c_str(), uid, gid) != 0 || ::chmod(folder().c_str(), 0711) != 0) {
            why_ = "cannot hand the runtime folder to the compositor's user";
            return;
        }
        const std::string log = (folder() / "sway.log").string();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) run_compositor(sway, uid, gid, parent, log);
        if (pid_ < 0) {
            why_ = "cannot fork for sway";
            return;
        }
        if (!wait_until([&] { return find_sockets(); }, 15s)) why_ = "sway did not start: " + read_file(log);
    }
    ~PrivateCompositor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    [[noreturn]] void run_compositor(const std::string& sway, uid_t uid, gid_t gid, pid_t parent,
                                     const std::string& log) const {
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int quiet = ::open("/dev/null", O_RDONLY);
        ::dup2(quiet, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        if (::getuid() != uid &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::umask(0);
        if (::getppid() != parent) ::_exit(127);
        const std::string home = "HOME=" + folder().string();
        const std::string runtime = "XDG_RUNTIME_DIR=" + folder().string();
        const std::string config = (folder() / "config").string();
        char* const argv[] = {const_cast<char*>("sway"), const_cast<char*>("-c"), const_cast<char*>(config.c_str()),
                              nullptr};
        char* const env[] = {const_cast<char*>(home.c_str()), const_cast<char*>(runtime.c_str()),
                             const_cast<char*>("WLR_BACKENDS=headless"), const_cast<char*>("WLR_LIBINPUT_NO_DEVICES=1"),
                             const_cast<char*>("WLR_RENDERER=pixman"), const_cast<char*>("WLR_HEADLESS_OUTPUTS=1"),
                             const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"), nullptr};
        ::execve(sway.c_str(), argv, env);
        ::_exit(127);
    }

    bool find_sockets() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder(), error)) {
            const std::string name = entry.path().filename();
            if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = entry.path();
            if (name.starts_with("sway-ipc.")) ipc_ = entry.path();
        }
        return !socket_.empty() && !ipc_.empty();
    }

    TempDir folder_;
    pid_t pid_ = -1;
    fs::path socket_;
    fs::path ipc_;
    std::string why_;
};

// The clients (the program, grim) have a runtime folder of their own in
// which the compositor's socket has the name WAYLAND_DISPLAY gives, as in a
// desktop session: the toolkit wants the folder, and the web process's
// sandbox takes the socket from there. A helper gives the seat its pointer
// and keyboard and types (tests/e2e/wayland_seat.cpp).
class WaylandSession final : public Session {
public:
    // Null with the reason in `why` when the seat got no pointer or keyboard.
    static std::unique_ptr<WaylandSession> start(const PrivateCompositor& compositor, std::string& why) {
        std::unique_ptr<WaylandSession> session(new WaylandSession(compositor));
        const fs::path out = session->seat_out(), err = session->runtime_.path() / "seat.err";
        if (::mkfifo(session->keys_.c_str(), 0600) != 0) {
            why = "no pipe for the keyboard";
            return nullptr;
        }
        session->seat_ = std::make_unique<Process>(
            std::vector<std::string>{QUARNEL_WAYLAND_SEAT_BINARY, session->keys_.string()},
            session->client_environment(), out, err);
        if (!wait_until([&] { return read_file(out) == "ready\n"; }, 10s)) {
            why = "the compositor's seat got no pointer and keyboard: " + read_file(err);
            return nullptr;
        }
        return session;
    }

    void add_to(std::map<std::string, std::string>& env) const override {
        env["XDG_RUNTIME_DIR"] = runtime_.path().string();
        env["WAYLAND_DISPLAY"] = display_;
        env["GDK_BACKEND"] = "wayland";
        env.erase("DISPLAY");
        env.erase("XAUTHORITY");
    }
    std::vector<std::string> windows_of(pid_t pid) const override {
        return ids_where([&](const nlohmann::json& node) { return node.value("pid", -1) == pid; });
    }
    std::vector<std::string> windows_named(const std::string& title) const override {
        return ids_where([&](const nlohmann::json& node) { return node.value("name", "") == title; });
    }
    std::string title(const std::string& window) const override { return node(window).value("name", ""); }
    std::string size(const std::string& window) const override {
        const auto rect = node(window).value("rect", nlohmann::json::object());
        return std::to_string(rect.value("width", 0)) + "x" + std::to_string(rect.value("height", 0));
    }
    void resize(const std::string& window, int width, int height) const override {
        sway(criteria(window) + " resize set width " + std::to_string(width) + " px height " +
             std::to_string(height) + " px");
        wait_until([&] { return size(window) == std::to_string(width) + "x" + std::to_string(height); }, 5s);
    }
    std::string desktop_class(const std::string& window) const override { return node(window).value("app_id", ""); }
    void focus(const std::string& window) const override {
        sway(criteria(window) + " focus");
        wait_until([&] { return node(window).value("focused", false); }, 5s);
    }
    void press(const std::string& window, const std::string& keys) const override {
        focus(window);
        keyboard("keys " + keys);
    }
    void type(const std::string& window, const std::string& text) const override {
        focus(window);
        keyboard("type " + text);
    }
    void point_at(const std::string& window, int x, int y) const override {
        const auto [left, top] = origin(window);
        sway("seat seat0 cursor set " + std::to_string(left + x) + " " + std::to_string(top + y));
    }
    void click(const std::string& window, int x, int y, int button) const override {
        point_at(window, x, y);
        const std::string which = " button" + std::to_string(button);
        sway("seat seat0 cursor press" + which);
        sway("seat seat0 cursor release" + which);
    }
    void ctrl_scroll_up(const std::string& window, int x, int y) const override {
        focus(window);
        point_at(window, x, y);
        keyboard("down ctrl");
        // sway turns the wheel at the press; the wheel has no release.
        sway("seat seat0 cursor press button4");
        keyboard("up ctrl");
    }
    void ask_to_close(const std::string& window) const override { sway(criteria(window) + " kill"); }
    std::string colour_at(const std::string& window, int x, int y) const override {
        const auto [left, top] = origin(window);
        const std::string ppm = output_of(client_env_ + "grim -t ppm -g '" + std::to_string(left + x) + "," +
                                          std::to_string(top + y) + " 1x1' - 2>/dev/null");
        // "P6\n1 1\n255\n" and three bytes.
        if (ppm.size() < 3 || !ppm.starts_with("P6")) return "no picture of the output";
        const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + ppm.size() - 3);
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        return text;
    }
    // The helper lets go of every key it pressed before it answers.
    void release_held_keys() const override {}

    // The output's scale (a HiDPI screen at 2), its size in the toolkit's
    // logical pixels kept at 1600 x 1000.
    void set_scale(int scale) const {
        sway("output HEADLESS-1 resolution " + std::to_string(1600 * scale) + "x" + std::to_string(1000 * scale) +
             " scale " + std::to_string(scale));
    }

    // The environment of a Wayland client of this compositor.
    std::map<std::string, std::string> client_environment() const {
        auto env = current_environment();
        add_to(env);
        return env;
    }
    // Every window of the compositor's tree, as swaymsg describes it.
    std::vector<nlohmann::json> views() const {
        std::vector<nlohmann::json> found;
        const auto tree = nlohmann::json::parse(output_of(swaymsg_ + "-t get_tree -r 2>/dev/null"), nullptr, false);
        collect(tree, found);
        return found;
    }

private:
    static void collect(const nlohmann::json& node, std::vector<nlohmann::json>& found) {
        if (!node.is_object()) return;
        if (node.contains("pid") && node.value("type", "") != "workspace") found.push_back(node);
        for (const char* children : {"nodes", "floating_nodes"})
            if (node.contains(children))
                for (const auto& child : node[children]) collect(child, found);
    }
    template <class Wanted>
    std::vector<std::string> ids_where(Wanted wanted) const {
        std::vector<std::string> ids;
        for (const auto& view : views())
            if (view.value("visible", false) && wanted(view)) ids.push_back(std::to_string(view.value("id", 0)));
        return ids;
    }
    nlohmann::json node(const std::string& window) const {
        for (const auto& view : views())
            if (std::to_string(view.value("id", 0)) == window) return view;
        return nlohmann::json::object();
    }
    std::pair<int, int> origin(const std::string& window) const {
        const auto rect = node(window).value("rect", nlohmann::json::object());
        return {rect.value("x", 0), rect.value("y", 0)};
    }
    static std::string criteria(const std::string& window) { return "'[con_id=" + window + "]'"; }
    fs::path seat_out() const { return runtime_.path() / "seat.out"; }
    // One command to the helper's keyboard; back once it was typed.
    void keyboard(const std::string& command) const {
        const auto answers = [&] {
            const std::string out = read_file(seat_out());
            return std::count(out.begin(), out.end(), '\n');
        };
        const auto before = answers();
        std::ofstream(keys_) << command << "\n";
        wait_until([&] { return answers() > before; }, 10s);
    }
    void sway(const std::string& command) const { output_of(swaymsg_ + command + " >/dev/null 2>&1"); }

    explicit WaylandSession(const PrivateCompositor& compositor)
        : display_(compositor.socket().filename().string()),
          swaymsg_("SWAYSOCK=" + shell_quoted(compositor.ipc().string()) + " swaymsg "),
          client_env_("XDG_RUNTIME_DIR=" + shell_quoted(runtime_.path().string()) + " WAYLAND_DISPLAY=" + display_ + " ") {
        ::chmod(runtime_.path().c_str(), 0700);
        fs::create_symlink(compositor.socket(), runtime_.path() / display_);
    }

    TempDir runtime_;
    fs::path keys_ = runtime_.path() / "keys";
    std::unique_ptr<Process> seat_;
    std::string display_;
    std::string swaymsg_;
    std::string client_env_;
};

inline Session* Session::start(SessionKind kind, std::string& why) {
    if (kind == SessionKind::x11) {
        static std::unique_ptr<Session> x11;
        if (!x11) {
            const std::string& display = PrivateDisplay::start(why);
            if (display.empty()) return nullptr;
            x11 = std::make_unique<X11Session>(display);
        }
        return x11.get();
    }
    static std::unique_ptr<Session> wayland;
    if (!wayland) {
        const PrivateCompositor& compositor = PrivateCompositor::start();
        why = compositor.why();
        if (!why.empty()) return nullptr;
        wayland = WaylandSession::start(compositor, why);
        if (!wayland) return nullptr;
    }
    return wayland.get();
}

}  // namespace e2e
