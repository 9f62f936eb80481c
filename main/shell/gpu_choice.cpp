/*
 * Gathers facts from the device files and the environment, lets rules::startup choose, and turns
 * hardware acceleration off in new settings if the choice is no compositing.
 */
#include "gpu_choice.hpp"

#include <filesystem>
#include <system_error>

#include "base/environment.hpp"
#include "rules/startup.hpp"

namespace quarnel::shell {
namespace {

bool machine_has_gpu() {
    std::error_code error;
    // With an error code, a missing /dev/dri gives an empty range instead of an exception, and the
    // search goes on below.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return std::filesystem::exists("/dev/nvidiactl", error);
}

rules::startup::RenderingFacts rendering_facts() {
    // Set to "1" this forces software rendering; empty or "0" counts as not forced.
    const auto software = environment::value("LIBGL_ALWAYS_SOFTWARE");
    return {.gpu = machine_has_gpu(),
            .software_gl_forced = software && !software->empty() && *software != "0",
            .compositing_chosen = environment::value("WEBKIT_DISABLE_COMPOSITING_MODE").has_value()};
}

}  // namespace

WebKitSettings* make_settings() {
    WebKitSettings* settings = webkit_settings_new();
    if (rules::startup::choose_rendering(rendering_facts()) == rules::startup::Rendering::no_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace quarnel::shell
