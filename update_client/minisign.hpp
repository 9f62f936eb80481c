// Verification of minisign signatures (Ed25519, prehashed with BLAKE2b-512
// or legacy) and of the version a release was signed for.
// Thread-safe: no shared state; libsodium is initialised on first use.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::update_client {

// data: the package bytes; signature: Base64 of a minisign ".minisig" file;
// public_key: Base64 of a minisign public-key file; announced_version: the
// manifest's version text.
[[nodiscard]] Status verify_package_signature(std::span<const std::uint8_t> data,
                                              std::string_view signature,
                                              std::string_view public_key,
                                              std::string_view announced_version,
                                              bool require_signed_version);

[[nodiscard]] Status check_signed_version(std::string_view trusted_comment,
                                          std::string_view announced_version,
                                          bool require_signed_version);

}  // namespace quarnel::update_client
