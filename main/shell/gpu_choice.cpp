#include "gpu_choice.hpp"

#include <filesystem>
#include <system_error>

#include "base/environment.hpp"
#include "main/window_rules.hpp"

namespace quarnel::main_window {
namespace {

bool machine_has_gpu() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return std::filesystem::exists("/dev/nvidiactl", error);
}

window_rules::RenderingFacts rendering_facts() {
    const auto software = environment::value("LIBGL_ALWAYS_SOFTWARE");
    return {.gpu = machine_has_gpu(),
            .software_gl_forced = software && !software->empty() && *software != "0",
            .compositing_chosen = environment::value("WEBKIT_DISABLE_COMPOSITING_MODE").has_value()};
}

}  // namespace

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    if (window_rules::choose_rendering(rendering_facts()) == window_rules::Rendering::no_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace quarnel::main_window
