// What the installer and the update client both speak of: a package's bytes,
// the kind of package this executable was delivered in, and an installation
// the user called off.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::installer {

using Bytes = std::vector<std::uint8_t>;

enum class PackageKind { deb, rpm, appimage, msi, nsis, unknown };

// The text of an installation that the user called off (dismissed the
// request for authorisation): nothing was changed. Its error has the kind
// ErrorKind::cancelled; programs test the kind, people read the text.
inline constexpr std::string_view installation_cancelled =
    "The update was cancelled: the request for authorisation was dismissed.";

}  // namespace quarnel::installer
