// Makes real minisign keys and signatures with the `minisign` program, for
// tests of signature checks (header-only).
//
//   MinisignKeys keys{folder.path()};      // new key pair, no password
//   keys.public_key_base64();              // Base64 of the public-key file
//   keys.sign(file, "timestamp:1\tfile:x\tversion:1.4.0");  // Base64 of the .minisig
//   keys.sign(file, comment, MinisignKeys::Format::legacy);
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "test_ca.hpp"

namespace quarnel::test {

inline std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

class MinisignKeys {
public:
    enum class Format { prehashed, legacy };

    // Generates a key pair (files "<name>.pub" and "<name>.key") in folder.
    explicit MinisignKeys(const std::filesystem::path& folder, const std::string& name = "minisign")
        : public_file_(folder / (name + ".pub")), secret_file_(folder / (name + ".key")) {
        run_or_throw({"minisign", "-G", "-f", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
    }

    std::string public_key_base64() const { return base64_encode(read_text(public_file_)); }
    const std::filesystem::path& public_key_file() const { return public_file_; }

    // Signs file; returns the Base64 of the signature file's text.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     Format format = Format::prehashed) const {
        const auto signature_file = file.string() + ".minisig";
        std::vector<std::string> command{"minisign", "-S", "-s", secret_file_.string(), "-m", file.string(),
                                         "-x", signature_file, "-t", trusted_comment};
        if (format == Format::legacy) command.push_back("-l");
        run_or_throw(command);
        return base64_encode(read_text(signature_file));
    }

private:
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
};

}  // namespace quarnel::test
