// Gives a headless Wayland compositor's seat a pointer and a keyboard, as a
// desktop's mouse and keyboard would, and holds them until it is ended: a
// compositor without input devices tells its clients that its seat has
// neither, so they never take pointer or key events (the compositor's own
// cursor commands and wtype's short-lived keyboards then reach nobody).
// Prints "ready" once both are there. Usage: e2e_wayland_seat
//
// The two protocols (wlroots' virtual pointer, version 1, and the virtual
// keyboard) are not in wayland-protocols; their few requests are declared
// here as libwayland's interface tables.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The keyboard's keymap, "us", in a file the compositor can map.
int keymap_file(uint32_t& size) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    int fd = -1;
    if (text) {
        size = static_cast<uint32_t>(std::strlen(text) + 1);
        fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, size) != static_cast<ssize_t>(size)) {
            close(fd);
            fd = -1;
        }
    }
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fd;
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "e2e_wayland_seat: no Wayland display\n");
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
    wl_proxy* keyboard = wl_proxy_marshal_constructor(globals.keyboards, 0, &virtual_keyboard, globals.seat, nullptr);
    uint32_t size = 0;
    const int keymap = keymap_file(size);
    if (keymap < 0) {
        std::fprintf(stderr, "e2e_wayland_seat: no keymap\n");
        return 1;
    }
    wl_proxy_marshal(keyboard, 0, static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), keymap, size);
    close(keymap);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    // Until a signal ends it, or the compositor goes.
    while (wl_display_dispatch(display) != -1) {
    }
    return 0;
}
