// Gives a headless Wayland compositor's seat a pointer and a keyboard, as a
// desktop's mouse and keyboard would, and holds them until it is ended: a
// compositor without input devices tells its clients that its seat has
// neither, so they never take pointer or key events (the compositor's own
// cursor commands and wtype's short-lived keyboards then reach nobody).
// Prints "ready" once both are there. Usage: e2e_wayland_seat FIFO
//
// Keys are typed through the keyboard, whose keymap ("us") stays as a real
// keyboard's does: a keymap that changed with every key press (as wtype's
// does) left GTK's key bindings on the old one, and the engine's dialogs
// took no Return. Each line written into FIFO is one command, and each
// command done prints "done":
//   keys ctrl+w Return    chords of key names (xkb keysym names), in turn
//   type some words       the text's characters, as typed
//   down ctrl, up ctrl    a modifier held, let go
//
// The two protocols (wlroots' virtual pointer, version 1, and the virtual
// keyboard) are not in wayland-protocols; their few requests are declared
// here as libwayland's interface tables.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <time.h>
#include <vector>

namespace {

const wl_interface* no_types[8] = {};

const wl_message pointer_requests[] = {
    {"motion", "uff", no_types},      {"motion_absolute", "uuuuu", no_types}, {"button", "uuu", no_types},
    {"axis", "uuf", no_types},        {"frame", "", no_types},                {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},    {"axis_discrete", "uufi", no_types},    {"destroy", "", no_types},
};
const wl_interface virtual_pointer = {"zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr};
const wl_interface* pointer_creation_types[] = {&wl_seat_interface, &virtual_pointer};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", pointer_creation_types},
    {"destroy", "", no_types},
};
const wl_interface pointer_manager = {"zwlr_virtual_pointer_manager_v1", 1, 2, pointer_manager_requests, 0, nullptr};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};
const wl_interface virtual_keyboard = {"zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr};
const wl_interface* keyboard_creation_types[] = {&wl_seat_interface, &virtual_keyboard};
const wl_message keyboard_manager_requests[] = {{"create_virtual_keyboard", "on", keyboard_creation_types}};
const wl_interface keyboard_manager = {"zwp_virtual_keyboard_manager_v1", 1, 1, keyboard_manager_requests, 0, nullptr};

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* pointers = nullptr;
    wl_proxy* keyboards = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, pointer_manager.name) == 0)
        globals->pointers = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &pointer_manager, 1));
    if (std::strcmp(interface, keyboard_manager.name) == 0)
        globals->keyboards = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &keyboard_manager, 1));
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

uint32_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The virtual keyboard with its keymap and the state of its modifiers,
// which the client is told after each key.
class Keyboard {
public:
    Keyboard(wl_display* display, wl_proxy* keyboard) : display_(display), keyboard_(keyboard) {
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        keymap_ = context_ ? xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
    }
    ~Keyboard() {
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }

    // Hands the keymap to the compositor, in a file it can map.
    bool send_keymap() {
        char* text = state_ ? xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        if (!text) return false;
        const auto size = static_cast<uint32_t>(std::strlen(text) + 1);
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
        std::free(text);
        if (written) wl_proxy_marshal(keyboard_, 0, static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), fd, size);
        if (fd >= 0) close(fd);
        return written;
    }

    // "ctrl+shift+Tab": the modifiers held while the last key goes down and up.
    bool chord(const std::string& text) {
        std::vector<xkb_keycode_t> held;
        std::istringstream parts(text);
        std::vector<std::string> names;
        for (std::string part; std::getline(parts, part, '+');) names.push_back(part);
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            const xkb_keycode_t modifier = modifier_key(names[i]);
            if (!modifier) return false;
            held.push_back(modifier);
        }
        const xkb_keysym_t sym = xkb_keysym_from_name(names.back().c_str(), XKB_KEYSYM_NO_FLAGS);
        return sym != XKB_KEY_NoSymbol && press(sym, held);
    }
    bool modifier(const std::string& name, bool down) {
        const xkb_keycode_t key = modifier_key(name);
        if (key) send(key, down);
        return key != 0;
    }
    bool type(const std::string& text) {
        for (unsigned char c : text)
            if (!press(xkb_utf32_to_keysym(c), {})) return false;
        return true;
    }

private:
    xkb_keycode_t modifier_key(const std::string& name) const {
        const char* sym = name == "ctrl" ? "Control_L" : name == "shift" ? "Shift_L" : name == "alt" ? "Alt_L" : "Super_L";
        int level = 0;
        return key_for(xkb_keysym_from_name(sym, XKB_KEYSYM_NO_FLAGS), level);
    }
    // The key that gives sym, and the shift level it needs.
    xkb_keycode_t key_for(xkb_keysym_t sym, int& level) const {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key)
            for (level = 0; level < 2; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &syms) == 1 && syms[0] == sym) return key;
            }
        return 0;
    }
    bool press(xkb_keysym_t sym, std::vector<xkb_keycode_t> held) {
        int level = 0;
        const xkb_keycode_t key = key_for(sym, level);
        if (!key) return false;
        if (level == 1) held.push_back(modifier_key("shift"));
        for (xkb_keycode_t modifier : held) send(modifier, true);
        send(key, true);
        send(key, false);
        for (auto it = held.rbegin(); it != held.rend(); ++it) send(*it, false);
        return true;
    }
    void send(xkb_keycode_t key, bool down) {
        // The protocol's keys are evdev's codes, 8 below xkb's.
        wl_proxy_marshal(keyboard_, 1, now_ms(), key - 8, down ? 1u : 0u);
        xkb_state_update_key(state_, key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        wl_proxy_marshal(keyboard_, 2, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                         xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                         xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                         xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
        wl_display_roundtrip(display_);
    }

    wl_display* display_;
    wl_proxy* keyboard_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

bool run_command(Keyboard& keyboard, const std::string& line) {
    if (line.starts_with("type ")) return keyboard.type(line.substr(5));
    if (line.starts_with("down ")) return keyboard.modifier(line.substr(5), true);
    if (line.starts_with("up ")) return keyboard.modifier(line.substr(3), false);
    if (!line.starts_with("keys ")) return false;
    std::istringstream chords(line.substr(5));
    for (std::string chord; chords >> chord;)
        if (!keyboard.chord(chord)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = argc == 2 ? wl_display_connect(nullptr) : nullptr;
    if (!display) {
        std::fprintf(stderr, "e2e_wayland_seat: usage: e2e_wayland_seat FIFO, with a Wayland display\n");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.pointers || !globals.keyboards) {
        std::fprintf(stderr, "e2e_wayland_seat: the compositor offers no seat or no virtual pointer and keyboard\n");
        return 1;
    }
    wl_proxy_marshal_constructor(globals.pointers, 0, &virtual_pointer, globals.seat, nullptr);
    Keyboard keyboard(display,
                      wl_proxy_marshal_constructor(globals.keyboards, 0, &virtual_keyboard, globals.seat, nullptr));
    if (!keyboard.send_keymap()) {
        std::fprintf(stderr, "e2e_wayland_seat: no keymap\n");
        return 1;
    }
    wl_display_roundtrip(display);
    // Read and write, so that it never sees an end while no writer has it open.
    const int commands = open(argv[1], O_RDWR | O_CLOEXEC);
    if (commands < 0) {
        std::fprintf(stderr, "e2e_wayland_seat: cannot open %s\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Until a signal ends it, or the compositor goes.
    std::string pending;
    for (;;) {
        pollfd wait[] = {{wl_display_get_fd(display), POLLIN, 0}, {commands, POLLIN, 0}};
        wl_display_flush(display);
        if (poll(wait, 2, -1) < 0) return 1;
        if (wait[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (wl_display_dispatch(display) == -1) return 0;
        }
        if (!(wait[1].revents & POLLIN)) continue;
        char buffer[4096];
        const ssize_t got = read(commands, buffer, sizeof buffer);
        if (got <= 0) return 1;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const bool done = run_command(keyboard, pending.substr(0, end));
            std::printf("%s\n", done ? "done" : "refused");
            std::fflush(stdout);
        }
    }
}
