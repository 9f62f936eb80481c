// Optional values from the environment. A variable that is unset, or whose
// value is not well-formed UTF-8, counts as absent: bad optional input falls
// back to the caller's default without a message.
#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"

namespace quarnel::environment {

// The value for as long as nothing changes the environment.
inline std::optional<std::string_view> utf8_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
    return std::string_view(value);
}

}  // namespace quarnel::environment
