// Build-time helper: turns files into a C++ header of byte arrays, and gives
// the policy hash of a script as "'sha256-<base64>'", computed from the file's
// exact bytes so that it can never drift from the script that is served.
//
// Usage: quarnel_embed_files OUTPUT [--bytes NAME FILE | --csp-sha256 NAME FILE]...
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One group of three arguments, in command-line order.
struct Item {
    std::string option;
    std::string name;
    std::string path;
};

std::optional<std::vector<unsigned char>> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // The stream-buffer iterator takes bytes raw, without skipping white space, and the empty
    // braces are the end iterator. An empty file gives an empty vector, not a failure.
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    if (file.bad()) return std::nullopt;
    return bytes;
}

// The name goes into the generated code unchecked, so it must be a valid C++ identifier. An empty
// file still gives valid code, an array of size 0.
std::string byte_array(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ostringstream out;
    out << "inline constexpr std::array<std::uint8_t, " << bytes.size() << "> " << name << "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        // Each entry, such as " 0x0a,", takes six characters and the terminating zero.
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
        out << hex;
    }
    out << "\n};\n";
    return out.str();
}

std::string csp_sha256(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    // The 32 digest bytes become 44 Base64 characters; the macro also counts the terminating zero,
    // where the string built below stops.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                               sodium_base64_VARIANT_ORIGINAL)>
        base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return "inline constexpr std::string_view " + name + " = \"'sha256-" +
           std::string(base64.data()) + "'\";\n";
}

std::optional<std::vector<Item>> parse_items(int argc, char** argv) {
    // Program name and OUTPUT come before the groups: argc 5 means one item, argc 6 is refused. No
    // items at all (argc 2) is accepted and yields a header without constants.
    if ((argc - 2) % 3 != 0) return std::nullopt;
    std::vector<Item> items;
    for (int i = 2; i < argc; i += 3) {
        Item item{argv[i], argv[i + 1], argv[i + 2]};
        if (item.option != "--bytes" && item.option != "--csp-sha256") return std::nullopt;
        items.push_back(item);
    }
    return items;
}

}  // namespace

int main(int argc, char** argv) {
    auto items = argc >= 2 ? parse_items(argc, argv) : std::nullopt;
    if (!items) {
        std::cerr << "usage: " << argv[0]
                  << " OUTPUT [--bytes NAME FILE | --csp-sha256 NAME FILE]...\n";
        return 2;
    }
    // A negative result alone is failure; libsodium returns 1 when it was already initialised.
    if (sodium_init() < 0) {
        std::cerr << "cannot initialise libsodium\n";
        return 1;
    }
    std::string text =
        "// Generated at build time by quarnel_embed_files; edit the source files instead.\n"
        "#pragma once\n\n#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
        "namespace quarnel::embedded {\n\n";
    // The text is completed before the output is opened, so an unreadable input leaves an existing
    // header untouched.
    for (const auto& item : *items) {
        auto bytes = read_file(item.path);
        if (!bytes) {
            std::cerr << "cannot read " << item.path << "\n";
            return 1;
        }
        // parse_items has refused other options, so the second branch can only mean
        // "--csp-sha256".
        text += item.option == "--bytes" ? byte_array(item.name, *bytes)
                                         : csp_sha256(item.name, *bytes);
        text += "\n";
    }
    text += "}  // namespace quarnel::embedded\n";

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so the check after it also catches a late write
    // error, such as a full disk, besides a failed open.
    out.close();
    if (!out) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
