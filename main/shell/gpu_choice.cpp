#include "gpu_choice.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/environment.hpp"

namespace quarnel::main_window {
namespace {

// Without a GPU the engine composites through a software GL renderer, which
// is slower and heavier than not compositing at all; with one, the engine
// keeps its own policy.
bool machine_has_gpu() {
    if (const auto software = environment::value("LIBGL_ALWAYS_SOFTWARE"); software && !software->empty() &&
        *software != "0")
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return std::filesystem::exists("/dev/nvidiactl", error);
}

}  // namespace

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    if (!machine_has_gpu())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace quarnel::main_window
