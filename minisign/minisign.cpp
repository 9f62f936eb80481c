/*
 * Checks that a downloaded package carries a minisign signature made with the configured public
 * key, and that the version named in the signed comment is the announced one.
 * PackageVerifier::begin decodes and parses both texts and compares their key ids, update takes
 * the package piece by piece as it arrives, and finish gives the verdict once. Between these calls
 * a heap-allocated State holds the key, the signature, the running digest and the byte count.
 * libsodium is reached through a table of function pointers, which begin loads before anything is
 * decoded. Faults in the key are reported as configuration errors, faults in the signature as
 * verification errors.
 */
#include "minisign/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/shared_library.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "semver/semver.hpp"

namespace quarnel::minisign {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

// The space at the end belongs to both comment prefixes, so a comment line that stops at the colon
// is refused.
constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
constexpr std::string_view version_field_prefix = "version:";

using Algorithm = std::array<unsigned char, 2>;
using KeyId = std::array<unsigned char, 8>;
using SignatureBytes = std::array<unsigned char, crypto_sign_BYTES>;

constexpr Algorithm ed25519{'E', 'd'};  // keys; for signatures: the data itself is signed
constexpr Algorithm prehashed{'E', 'D'};  // the BLAKE2b-512 digest of the data is signed
constexpr std::size_t prehash_bytes = crypto_generichash_BYTES_MAX;
static_assert(prehash_bytes == 64, "prehashed signatures sign a BLAKE2b-512 digest");

// The fixed layouts of the two files' Base64 lines.
constexpr std::size_t key_line_bytes =
    sizeof(Algorithm) + sizeof(KeyId) + crypto_sign_PUBLICKEYBYTES;
// With libsodium's sizes this is 2 + 8 + 64 = 74 bytes, or 100 Base64 characters; a key line is 2
// + 8 + 32 = 42 bytes, or 56 characters.
constexpr std::size_t signature_line_bytes =
    sizeof(Algorithm) + sizeof(KeyId) + sizeof(SignatureBytes);

struct PublicKey {
    Algorithm algorithm{};
    KeyId key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    Algorithm algorithm{};
    KeyId key_id{};
    SignatureBytes signature{};
    std::string trusted_comment;
    // Covers the bytes of signature followed by trusted_comment; verify_global checks it.
    SignatureBytes global_signature{};
};

// libsodium is opened when the first signature is checked, not at every
// start of the program.
struct Sodium {
    // 1.0.18 is .so.23, 1.0.19 and later are .so.26.
    static constexpr std::array<const char*, 2> sonames{"libsodium.so.26", "libsodium.so.23"};
    static constexpr const char* name = "The cryptography library";
    static constexpr const char* install =
        "libsodium26 or libsodium23 on Debian or Ubuntu, libsodium on Fedora, libsodium26 or libsodium23 on openSUSE or "
        "libsodium on Arch Linux";
    // decltype does not evaluate its operand, so these members take their types from sodium.h
    // without a link-time reference to libsodium. They stay null until bind fills them.
    decltype(&::sodium_init) init = nullptr;
    decltype(&::sodium_memcmp) memcmp = nullptr;
    decltype(&::sodium_base642bin) base642bin = nullptr;
    decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
    decltype(&::crypto_generichash_init) generichash_init = nullptr;
    decltype(&::crypto_generichash_update) generichash_update = nullptr;
    decltype(&::crypto_generichash_final) generichash_final = nullptr;

    // Each name must be that of the function whose type the member has, since a call through a
    // pointer of the wrong type is undefined.
    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(init, "sodium_init"), library.bind(memcmp, "sodium_memcmp"),
                          library.bind(base642bin, "sodium_base642bin"),
                          library.bind(sign_verify_detached, "crypto_sign_verify_detached"),
                          library.bind(generichash_init, "crypto_generichash_init"),
                          library.bind(generichash_update, "crypto_generichash_update"),
                          library.bind(generichash_final, "crypto_generichash_final")});
    }
    Status initialise() const {
        // sodium_init returns 1 when the library was already initialised, so only a negative
        // result is a failure.
        if (init() < 0) return fail("The cryptography library could not be initialised");
        return {};
    }
};

// Gives one message for a wrong size, a bad signature and a repeated finish alike.
Error verification_failure() { return fail(ErrorKind::verification, std::string(verification_failed)); }

// Only after loaded_function_table<Sodium>() succeeded.
const Sodium& sodium() { return function_table<Sodium>(); }


std::string not_utf8_message(std::string_view base64) {
    return "The Base64 text \"" + text::bounded(base64) +
           "\" does not decode to UTF-8 text. Provide a valid Base64 string: the signature "
           "must be the contents of the \".sig\" file written by the signing tool, as a string.";
}

// Decodes the Base64 text of a whole minisign file and reads it as UTF-8;
// a fault is of the given kind (our key's or the signature's).
Result<std::string> decode_file_text(std::string_view base64, ErrorKind kind) {
    // Four characters yield at most three bytes; the extra 3 cover a last incomplete group. For
    // example, 7 characters get 1 * 3 + 3 = 6 bytes and need at most 5.
    std::string text(base64.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* stop = nullptr;
    const int decoded = sodium().base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(),
                                            base64.data(), base64.size(), nullptr, &length, &stop,
                                            sodium_base64_VARIANT_ORIGINAL);
    // When given an end pointer, sodium_base642bin does not report leftover characters through its
    // return value, so the stop position has to be compared. "QUJD" followed by a newline stops at
    // offset 4 and is refused here.
    if (stop != base64.data() + base64.size()) {
        return fail(kind, "Invalid Base64 data: unexpected character at offset " +
                    std::to_string(stop - base64.data()));
    }
    // Reached when all characters were consumed but the text is still not whole, such as "QUI"
    // without its final "=".
    if (decoded != 0) return fail(kind, "Invalid Base64 data: the input is incomplete or wrongly padded");
    text.resize(length);
    if (!utf8::is_valid(text)) return fail(kind, not_utf8_message(base64));
    return text;
}

// Splits a file into lines, accepting CRLF line ends and trailing empty lines.
std::vector<std::string_view> file_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Letting start equal the size yields an empty last line after a final newline, which the loop
    // below drops: "a\r\nb\n" gives "a", "b", "" and then just the first two. Empty lines further
    // up stay and count.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The views point into text, which must outlive them.
    return lines;
}

// Decodes a Base64 line that must hold exactly out.size() bytes.
bool decode_line(std::string_view line, std::span<unsigned char> out) {
    // A line that decodes to more than out.size() bytes fails inside the decoder, and a shorter
    // one fails the length comparison. With no end pointer passed, leftover characters are an
    // error too.
    std::size_t length = 0;
    return sodium().base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length, nullptr,
                               sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == out.size();
}

// Copies one fixed-size field and returns the position after it, so that calls can be nested. It
// checks no bounds: the fields taken must add up to no more than the buffer.
template <class Field>
const unsigned char* take(const unsigned char* from, Field& field) {
    std::memcpy(field.data(), from, field.size());
    return from + field.size();
}

Result<PublicKey> parse_public_key(std::string_view text) {
    const auto lines = file_lines(text);
    std::array<unsigned char, key_line_bytes> raw{};
    // The line count is tested first because the later conditions index into lines.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_comment_prefix) ||
        !decode_line(lines[1], raw)) {
        return fail(ErrorKind::configuration, std::string(invalid_encoding));
    }
    PublicKey key;
    // The innermost call runs first, so the fields are read in the order algorithm, key id, key.
    take(take(take(raw.data(), key.algorithm), key.key_id), key.key);
    // A key is marked "Ed" even when the signatures made with it are prehashed "ED" ones.
    if (key.algorithm != ed25519) return fail(ErrorKind::configuration, std::string(unsupported_algorithm));
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    const auto lines = file_lines(text);
    std::array<unsigned char, signature_line_bytes> raw{};
    Signature signature;
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_comment_prefix) ||
        !decode_line(lines[1], raw) || !lines[2].starts_with(trusted_comment_prefix) ||
        !decode_line(lines[3], signature.global_signature)) {
        return fail(ErrorKind::verification, std::string(invalid_encoding));
    }
    take(take(take(raw.data(), signature.algorithm), signature.key_id), signature.signature);
    if (signature.algorithm != ed25519 && signature.algorithm != prehashed) {
        return fail(ErrorKind::verification, std::string(unexpected_algorithm));
    }
    // Copied into a string because lines refers to the decoded text, which is gone once begin
    // returns. The prefix is cut off since the global signature does not cover it.
    signature.trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    return signature;
}

[[nodiscard]] bool verify_detached(const SignatureBytes& signature, const unsigned char* message,
                                   std::size_t length, const PublicKey& key) {
    // An empty span or vector may have a null data pointer, so a real address is passed along with
    // length 0.
    static const unsigned char nothing = 0;
    return sodium().sign_verify_detached(signature.data(), length ? message : &nothing, length,
                                       key.key.data()) == 0;
}

// Joins the 64 signature bytes and the trusted comment, so a 20-byte comment makes an 84-byte
// message. Signing both together ties the comment to this signature: one taken from another
// release's signature does not verify.
[[nodiscard]] bool verify_global(const Signature& signature, const PublicKey& key) {
    std::vector<unsigned char> signed_part(signature.signature.begin(), signature.signature.end());
    signed_part.insert(signed_part.end(), signature.trusted_comment.begin(),
                       signature.trusted_comment.end());
    return verify_detached(signature.global_signature, signed_part.data(), signed_part.size(),
                           key);
}

// Looks through tab-separated fields and returns what follows the prefix in the first match:
// "file:a\tversion:1.2.3" gives "1.2.3". A bare "version:" gives an empty view, which counts as a
// version, unlike nullopt.
std::optional<std::string_view> signed_version_field(std::string_view trusted_comment) {
    for (std::size_t start = 0;;) {
        const std::size_t end = trusted_comment.find('\t', start);
        // In the last field end is npos, and the huge count is clamped by substr to the rest of
        // the text.
        const std::string_view field = trusted_comment.substr(start, end - start);
        if (field.starts_with(version_field_prefix)) {
            return field.substr(version_field_prefix.size());
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Removes each leading "v", so "vv1.0" becomes "1.0"; a capital "V" stays.
std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

bool same_version(std::string_view signed_version, std::string_view announced_version) {
    const auto signed_parsed = semver::parse(without_leading_v(signed_version));
    const auto announced_parsed = semver::parse(without_leading_v(announced_version));
    if (signed_parsed && announced_parsed) {
        return semver::identical(*signed_parsed, *announced_parsed);
    }
    // If either text does not parse, both must match byte for byte, including a leading "v" that
    // was ignored above.
    return signed_version == announced_version;
}

}  // namespace

struct PackageVerifier::State {
    PublicKey key;
    Signature signature;
    // Initialised and used for prehashed signatures only.
    crypto_generichash_state digest{};
    // Counts the bytes given to update under both algorithms, also when nothing is hashed.
    std::uint64_t hashed = 0;
    bool finished = false;
};

PackageVerifier::PackageVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These are defaulted here, where State is complete, because unique_ptr needs the full type to
// delete it. A moved-from verifier has no state, so update and finish must not be called on it.
PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

Result<PackageVerifier> PackageVerifier::begin(std::string_view signature, std::string_view public_key) {
    // Must come first: decoding already calls through the function table.
    if (const auto& loaded = loaded_function_table<Sodium>(); !loaded) {
        return fail(ErrorKind::configuration, loaded.error());
    }

    auto key_text = decode_file_text(public_key, ErrorKind::configuration);
    if (!key_text) return std::move(key_text).take_error();
    auto key = parse_public_key(*key_text);
    if (!key) return std::move(key).take_error();

    auto signature_text = decode_file_text(signature, ErrorKind::verification);
    if (!signature_text) return std::move(signature_text).take_error();
    auto parsed = parse_signature(*signature_text);
    if (!parsed) return std::move(parsed).take_error();

    // Tells a wrong key apart before any package data is taken in. Matching ids prove nothing by
    // themselves; finish still checks both signatures.
    if (sodium().memcmp(parsed->key_id.data(), key->key_id.data(), sizeof(KeyId)) != 0) {
        return fail(ErrorKind::verification, std::string(different_key));
    }
    auto state = std::make_unique<State>(State{std::move(*key), std::move(*parsed), {}, 0, false});
    if (state->signature.algorithm == prehashed) {
        // No key is used. The output length is part of BLAKE2b's parameters, so it must equal the
        // length asked for in finish.
        sodium().generichash_init(&state->digest, nullptr, 0, prehash_bytes);
    }
    return PackageVerifier(std::move(state));
}

// Pieces must come in package order, but where they are cut does not matter. For a signature over
// the data itself they are just counted, and finish reads the bytes from its package argument.
void PackageVerifier::update(std::span<const std::uint8_t> piece) {
    if (state_->signature.algorithm == prehashed) {
        sodium().generichash_update(&state_->digest, piece.data(), piece.size());
    }
    state_->hashed += piece.size();
}

// The package must be the same bytes that went through update: for a prehashed signature its size
// is compared here, while the digest comes from the pieces. After pieces of 6 and 4 bytes, a
// package of 9 fails.
Status PackageVerifier::finish(std::span<const std::uint8_t> package, std::string_view announced_version,
                               bool require_signed_version) {
    // The digest is final once: a second answer would be a guess.
    if (std::exchange(state_->finished, true)) return verification_failure();
    const Signature& signature = state_->signature;
    // Bytes that were not all hashed, or hashed but not handed over, are not the package.
    bool data_verified = package.size() == state_->hashed;
    if (signature.algorithm == ed25519) {
        data_verified = data_verified && verify_detached(signature.signature, package.data(), package.size(),
                                                         state_->key);
    } else {
        std::array<unsigned char, prehash_bytes> digest{};
        sodium().generichash_final(&state_->digest, digest.data(), digest.size());
        data_verified = data_verified && verify_detached(signature.signature, digest.data(), digest.size(),
                                                         state_->key);
    }
    if (!data_verified) return verification_failure();
    // Until this check passes the trusted comment is unproven text, so the version in it is read
    // afterwards.
    if (!verify_global(signature, state_->key)) return verification_failure();
    return check_signed_version(signature.trusted_comment, announced_version, require_signed_version);
}

// Runs the whole sequence for a package already in memory, as a single piece.
Status verify_package_signature(std::span<const std::uint8_t> data, std::string_view signature,
                                std::string_view public_key, std::string_view announced_version,
                                bool require_signed_version) {
    auto verifier = PackageVerifier::begin(signature, public_key);
    if (!verifier) return std::move(verifier).take_error();
    verifier->update(data);
    return verifier->finish(data, announced_version, require_signed_version);
}

// Expects a comment whose signature has already been verified. A version that is present must
// match even when none is required; the flag decides only what happens when the field is missing.
// This stops a validly signed older release from being passed off as the announced one.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                            bool require_signed_version) {
    const auto signed_version = signed_version_field(trusted_comment);
    if (!signed_version) {
        if (!require_signed_version) return {};
        return fail(
            ErrorKind::verification,
            "The update signature does not specify the version it was signed for, which "
            "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
            "`requireSignedVersion`.");
    }
    if (same_version(*signed_version, announced_version)) return {};
    return fail(ErrorKind::verification,
                "The update was signed for version " + text::bounded(*signed_version) +
                " but the update endpoint announced version " + text::bounded(announced_version) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
}

}  // namespace quarnel::minisign
