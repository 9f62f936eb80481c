/*
 * Gathers the embedded configuration and the start page's policy into one AppContext, or fails as
 * a whole when the version text does not parse.
 */
#include "rules/app_context.hpp"

#include "app_config/app_config.hpp"
#include "ui/assets.hpp"

namespace quarnel::rules {

Result<AppContext> build_app_context() {
    return build_app_context_with_version(std::string(app_config::version_text()));
}

Result<AppContext> build_app_context_with_version(std::string version_text) {
    auto version = semver::parse(version_text);
    if (!version) return fail("the embedded version \"" + version_text + "\" is invalid: " + version.error());
    AppContext context;
    context.product_name = std::string(app_config::product_name());
    // The text is moved from only here, because the parse and the error message above still read
    // it; the context keeps both the text and its parsed form.
    context.version_text = std::move(version_text);
    context.version = std::move(*version);
    context.identifier = std::string(app_config::identifier());
    context.content_security_policy = ui::content_security_policy();
    context.updater_public_key = std::string(app_config::updater_public_key());
    context.require_signed_version = app_config::require_signed_version();
    context.icon_png = app_config::default_icon_png();
    return context;
}

}  // namespace quarnel::rules
