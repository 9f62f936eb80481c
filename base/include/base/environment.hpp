// Values from the environment: the one place that reads it. A variable is
// either unset or holds bytes; utf8_value() also counts a value that is not
// well-formed UTF-8 as absent, so bad optional input falls back to the
// caller's default without a message.
#pragma once

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"

namespace quarnel::environment {

// The value as bytes, for as long as nothing changes the environment.
inline std::optional<std::string_view> value(const char* name) {
    const char* found = std::getenv(name);
    if (found == nullptr) return std::nullopt;
    return std::string_view(found);
}

// Set at all; an empty value counts as set.
inline bool is_set(const char* name) { return value(name).has_value(); }

// Set to something other than the empty text.
inline bool is_set_and_not_empty(const char* name) {
    const std::optional<std::string_view> found = value(name);
    return found && !found->empty();
}

// The value for as long as nothing changes the environment.
inline std::optional<std::string_view> utf8_value(const char* name) {
    const std::optional<std::string_view> found = value(name);
    if (!found || !utf8::is_valid(*found)) return std::nullopt;
    return found;
}

}  // namespace quarnel::environment
