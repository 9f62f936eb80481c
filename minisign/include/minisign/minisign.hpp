// Verification of minisign signatures (Ed25519, prehashed with BLAKE2b-512
// or legacy) and of the version a release was signed for.
// Thread-safe: no shared state; libsodium is initialised on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace quarnel::minisign {

// data: the package bytes; signature: Base64 of a minisign ".minisig" file;
// public_key: Base64 of a minisign public-key file; announced_version: the
// manifest's version text.
[[nodiscard]] Status verify_package_signature(std::span<const std::uint8_t> data,
                                              std::string_view signature,
                                              std::string_view public_key,
                                              std::string_view announced_version,
                                              bool require_signed_version);

// The same verification for a package that arrives in pieces. begin() reads
// both files and matches the key ids before any byte of the package is taken;
// a prehashed signature's digest then grows with each piece, so that little
// is left to do after the last one. A legacy signature signs the bytes
// themselves and is checked on the whole package at the end.
class PackageVerifier {
public:
    [[nodiscard]] static Result<PackageVerifier> begin(std::string_view signature,
                                                       std::string_view public_key);
    PackageVerifier(PackageVerifier&&) noexcept;
    PackageVerifier& operator=(PackageVerifier&&) noexcept;
    ~PackageVerifier();

    // Each piece of the package once, in order.
    void update(std::span<const std::uint8_t> piece);
    // package: every byte that update() was given, as one buffer. Once only.
    [[nodiscard]] Status finish(std::span<const std::uint8_t> package,
                                std::string_view announced_version,
                                bool require_signed_version);

private:
    struct State;
    explicit PackageVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

[[nodiscard]] Status check_signed_version(std::string_view trusted_comment,
                                          std::string_view announced_version,
                                          bool require_signed_version);

}  // namespace quarnel::minisign
