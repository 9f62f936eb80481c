// What the installer and the update client both speak of: a package's bytes
// and the kind of package this executable was delivered in.
#pragma once

#include <cstdint>
#include <vector>

namespace quarnel::update_client {

using Bytes = std::vector<std::uint8_t>;

enum class PackageKind { deb, rpm, appimage, msi, nsis, unknown };

}  // namespace quarnel::update_client
