// Signatures here are made at test time by the minisign tool with a key pair
// generated into a temporary folder; nothing secret outlives the test run.
#include "minisign/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "base/process.hpp"

namespace quarnel::minisign {
namespace {

namespace fs = std::filesystem;

// The position of a character is its 6-bit value: to_base64 indexes the string and from_base64
// searches it. The padding character '=' isn't part of it, so both functions treat padding on
// their own.
constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each group of three bytes into four characters and pads the last group with '='. Tests use
// it twice over: for lines inside a minisign file, and for the whole file text, which the verifier
// takes as Base64 again.
std::string to_base64(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a byte such as 0xC3 would
        // otherwise be sign-extended and overwrite the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += base64_alphabet[(v >> shift) & 63];
    }
    // The loop stops with fewer than three bytes left, so this is 0, 1 or 2. Five bytes give one
    // full group, i = 3 and a rest of 2.
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // One leftover byte fills two characters and two fill three, with zero bits making up the last
    // one. The single byte 0x4D becomes 19 and 16, which is "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += base64_alphabet[(v >> 18) & 63];
    out += base64_alphabet[(v >> 12) & 63];
    out += rest == 2 ? base64_alphabet[(v >> 6) & 63] : '=';
    out += '=';
    return out;
}

// The reverse of to_base64 for lines written by the tool. It has no way to report an error, so the
// text must consist of alphabet characters with padding at the end, and no line break.
std::string from_base64(std::string_view text) {
    std::string out;
    unsigned accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        // Old bits are never cleared. They leave at the top of the unsigned value, where overflow
        // is defined, and the mask below picks just the byte that is due.
        accumulator = accumulator << 6 | static_cast<unsigned>(base64_alphabet.find(c));
        bits += 6;
        // At most 12 bits are pending here. For "TQ==" the first character leaves 6 bits, the
        // second makes 12, one byte is taken from the upper 8, and the 4 filler bits are dropped
        // at the '='.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    return out;
}

// Splits at '\n' and drops it. "a\nb" and "a\nb\n" both give two lines, while empty lines in the
// middle are kept, so line numbers stay those of the file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Adds a last line that has no newline. When the text ends with '\n', start equals the size
    // and no empty line is made up.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Puts the line end after the last line too, so joined(lines_of(t)) gives back a text that ends in
// a newline. Passing "\r\n" converts the line ends.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + std::string(end);
    return text;
}

// A file that can't be opened reads as an empty string. There is no error here; it shows later,
// when the text is used.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Replaces an existing file. The stream is flushed and closed when the function returns, so a tool
// started afterwards reads all the bytes.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program with its output discarded; true when it exits with status 0.
bool run(const std::vector<std::string>& arguments) {
    // Opened for reading and writing because one descriptor serves as input and as both outputs.
    // With this as its input, a tool that asks a question gets end of file and can't wait at a
    // terminal.
    const Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    process::Options options;
    options.stdin_fd = options.stdout_fd = options.stderr_fd = null.get();
    const Result<int> status = process::run(arguments, options);
    // False both when the program could not be run and when it ended with another status; callers
    // can't tell the two apart.
    return status && process::succeeded(*status);
}

// What the tool signs: a digest of the file (prehashed) or the contents themselves (legacy). The
// verifier isn't told which; it has to read the algorithm from the signature.
enum class Mode { prehashed, legacy };

// 5000 bytes of a fixed pattern, starting 13, 252. Since 7919 is odd, the low byte passes through
// all 256 values before it repeats, so zero bytes and newlines occur and the data must be handled
// by length, not as a C string.
const std::string package = [] {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919 + 13) % 256);
    return bytes;
}();

// A view, not a copy: the string must outlive the span and must not be changed meanwhile. A
// temporary passed here is gone at the end of the full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fields are separated by tabs. The version carries a "v" that the announced "1.4.0" lacks, so
// each test that accepts this comment also shows that the prefix makes no difference.
constexpr const char* signed_1_4_0 = "timestamp:1\tfile:x\tversion:v1.4.0";

// Holds one temporary folder for the whole suite, with two key pairs and the package file in it.
// Tests share these files, so changes are made to texts read from them, never to the files on
// disk.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal. Each test process gets a folder of its own.
        char pattern[] = "/tmp/quarnel-minisign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        for (const char* name : {"main", "other"}) {
            const fs::path stem = folder_ / name;
            // -W creates the secret key without a password; otherwise signing would prompt for one
            // later, with no terminal to answer. The "other" pair exists to make valid signatures
            // with the wrong key.
            ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", stem.string() + ".pub", "-s",
                             stem.string() + ".key"}))
                << "minisign could not generate a key pair";
        }
        // The tool signs this file while verify() checks the string in memory, so both must hold
        // the same bytes.
        write_file(folder_ / "package", package);
    }

    static void TearDownTestSuite() {
        // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
        // turn into a test failure.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The public-key file text of a key pair, as the program is configured with it.
    static std::string public_key_file(const char* pair = "main") {
        return read_file(folder_ / (std::string(pair) + ".pub"));
    }

    // The ".minisig" file text that the tool writes for the package.
    static std::string signature_file(const std::string& trusted_comment,
                                      Mode mode = Mode::prehashed, const char* pair = "main") {
        // Each call writes to this same path and reads the text back before returning, so results
        // of earlier calls stay valid as strings although the file is overwritten.
        const fs::path signature = folder_ / "package.minisig";
        std::vector<std::string> arguments{"minisign", "-S", "-s",
                                           (folder_ / (std::string(pair) + ".key")).string(),
                                           "-m", (folder_ / "package").string(),
                                           "-x", signature.string(), "-t", trusted_comment};
        // Prehashed has no flag of its own here: it relies on being the tool's default.
        if (mode == Mode::legacy) arguments.push_back("-l");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns a string.
        EXPECT_TRUE(run(arguments)) << "minisign could not sign";
        return read_file(signature);
    }

    // Encodes both texts the way the verifier takes them, so tests can work with plain file text.
    // The defaults describe a check that succeeds for signed_1_4_0, and a test changes just the
    // argument it is about.
    static Status verify(const std::string& signature_text, const std::string& key_text,
                         std::string_view announced = "1.4.0",
                         bool require_signed_version = true,
                         const std::string& data = package) {
        return verify_package_signature(bytes_of(data), to_base64(signature_text),
                                        to_base64(key_text), announced, require_signed_version);
    }

    // Static because the suite hooks and the static helpers run without a fixture object.
    static inline fs::path folder_;
};

// Gives success a text as well, so one EXPECT_EQ covers both outcomes and a signature accepted by
// mistake shows up as "(verified)" against the expected error.
std::string error_of(const Status& status) { return status.ok() ? "(verified)" : status.error(); }

TEST_F(MinisignTest, AcceptsWhatTheToolSignsInBothAlgorithms) {
    for (const Mode mode : {Mode::prehashed, Mode::legacy}) {
        SCOPED_TRACE(mode == Mode::prehashed ? "prehashed" : "legacy");
        const auto status = verify(signature_file(signed_1_4_0, mode), public_key_file());
        EXPECT_TRUE(status.ok()) << error_of(status);
    }
}

TEST_F(MinisignTest, AcceptsCrlfLineEndsAndAnyFinalNewline) {
    const std::string signature = signature_file(signed_1_4_0);
    const std::string key = public_key_file();
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reshape;
    };
    // Each shape is applied to the signature file and the key file alike, before the outer Base64.
    // Cutting one character for "no final newline" relies on the tool ending its files with a
    // single '\n'.
    const Case cases[] = {
        {"as written", [](const std::string& t) { return t; }},
        {"CRLF", [](const std::string& t) { return joined(lines_of(t), "\r\n"); }},
        {"no final newline",
         [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        {"blank line at the end", [](const std::string& t) { return t + "\n"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = verify(c.reshape(signature), c.reshape(key));
        EXPECT_TRUE(status.ok()) << error_of(status);
    }
}

TEST_F(MinisignTest, RejectsTamperedPackagesInBothAlgorithms) {
    std::string tampered = package;
    // Flips one bit of byte 2500 and keeps the length, while the appended "x" below leaves the
    // signed bytes alone and changes only the length. Key and version are right in both, so the
    // bytes alone cause the refusal.
    tampered[tampered.size() / 2] ^= 0x01;
    for (const Mode mode : {Mode::prehashed, Mode::legacy}) {
        SCOPED_TRACE(mode == Mode::prehashed ? "prehashed" : "legacy");
        const std::string signature = signature_file(signed_1_4_0, mode);
        EXPECT_EQ(error_of(verify(signature, public_key_file(), "1.4.0", true, tampered)),
                  "The signature verification failed");
        EXPECT_EQ(error_of(verify(signature, public_key_file(), "1.4.0", true, package + "x")),
                  "The signature verification failed");
    }
}

// Replaces line `index` of a file text.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    // Lines count from 0. In a signature file these are the untrusted comment, the signature, the
    // trusted comment and the global signature; in a key file, the comment and the key.
    auto lines = lines_of(file);
    // at() throws when the file has fewer lines, which fails the test instead of building a case
    // that tests nothing.
    lines.at(index) = line;
    return joined(lines);
}

// Rewrites the bytes that a Base64 line of a file holds.
std::string with_line_bytes(const std::string& file, std::size_t index,
                            const std::function<void(std::string&)>& change) {
    // Decodes, changes and encodes again. As long as the change keeps the number of bytes, the
    // line stays well formed, and the refusal must come from its content rather than from the
    // encoding.
    std::string bytes = from_base64(lines_of(file).at(index));
    change(bytes);
    return with_line(file, index, to_base64(bytes));
}

TEST_F(MinisignTest, RejectsEveryTamperingOfTheSignatureFile) {
    const std::string signature = signature_file(signed_1_4_0);
    const auto lines = lines_of(signature);
    const std::string sig_line = lines.at(1);
    const std::string global_line = lines.at(3);
    struct Case {
        const char* name;
        std::string signature;
        const char* error;
    };
    // Bytes 0 and 1 of the signature line name the algorithm, 2 to 9 hold the key id and the
    // signature follows, which is why each index leads to a different error. Cutting four
    // characters removes one whole Base64 group: 74 bytes become 72, still valid Base64 but the
    // wrong length.
    const Case cases[] = {
        // The version was changed after signing: the global signature no longer matches.
        {"trusted comment changed",
         with_line(signature, 2, "trusted comment: timestamp:1\tfile:x\tversion:v1.4.1"),
         "The signature verification failed"},
        {"global signature changed",
         with_line_bytes(signature, 3, [](std::string& b) { b[10] ^= 0x40; }),
         "The signature verification failed"},
        {"data signature changed",
         with_line_bytes(signature, 1, [](std::string& b) { b[20] ^= 0x40; }),
         "The signature verification failed"},
        // A prehashed signature presented as a legacy one signs a digest, not the data.
        {"prehashed marked legacy",
         with_line_bytes(signature, 1, [](std::string& b) { b[1] = 'd'; }),
         "The signature verification failed"},
        {"unknown algorithm", with_line_bytes(signature, 1, [](std::string& b) { b[0] = 'X'; }),
         "Unexpected signature algorithm"},
        {"key id changed", with_line_bytes(signature, 1, [](std::string& b) { b[2] ^= 0x01; }),
         "The signature was created with a different key than the one provided"},
        {"signature line truncated",
         with_line(signature, 1, sig_line.substr(0, sig_line.size() - 4)),
         "Invalid encoding in minisign data"},
        {"signature line too long", with_line(signature, 1, sig_line + "AAAA"),
         "Invalid encoding in minisign data"},
        {"global signature line too short",
         with_line(signature, 3, global_line.substr(0, global_line.size() - 4)),
         "Invalid encoding in minisign data"},
        {"signature line not Base64", with_line(signature, 1, "#" + sig_line.substr(1)),
         "Invalid encoding in minisign data"},
        {"global signature line missing", joined({lines.begin(), lines.begin() + 3}),
         "Invalid encoding in minisign data"},
        {"untrusted comment prefix missing", with_line(signature, 0, "comment: x"),
         "Invalid encoding in minisign data"},
        {"trusted comment prefix missing",
         with_line(signature, 2, "trusted: timestamp:1\tfile:x\tversion:v1.4.0"),
         "Invalid encoding in minisign data"},
        {"empty file", "", "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The exact text is compared, so a case that is refused for another reason than its own
        // fails too.
        EXPECT_EQ(error_of(verify(c.signature, public_key_file())), c.error);
    }
}

TEST_F(MinisignTest, RejectsSignaturesOfAnotherKeyAndKeysOfAnotherAlgorithm) {
    // A genuine signature of the very same package; nothing but the key differs, and the key id
    // gives it away before the signature itself is checked.
    EXPECT_EQ(error_of(verify(signature_file(signed_1_4_0, Mode::prehashed, "other"),
                              public_key_file())),
              "The signature was created with a different key than the one provided");

    const std::string signature = signature_file(signed_1_4_0);
    const std::string key = public_key_file();
    const std::string key_line = lines_of(key).at(1);
    struct Case {
        const char* name;
        std::string key;
        const char* error;
    };
    // The key line holds 42 bytes in 56 characters without padding. Four characters less or more
    // decode cleanly to 39 or 45 bytes, so these rows test the length check. Byte 20 lies behind
    // the algorithm and the key id, within the key itself.
    const Case cases[] = {
        {"key algorithm unknown", with_line_bytes(key, 1, [](std::string& b) { b[1] = 'X'; }),
         "This signature algorithm is not supported by this implementation"},
        {"key line truncated", with_line(key, 1, key_line.substr(0, key_line.size() - 4)),
         "Invalid encoding in minisign data"},
        {"key line too long", with_line(key, 1, key_line + "AAAA"),
         "Invalid encoding in minisign data"},
        {"comment line missing", key_line + "\n", "Invalid encoding in minisign data"},
        // Same key id, different key: only the cryptography can tell.
        {"key bytes changed", with_line_bytes(key, 1, [](std::string& b) { b[20] ^= 0x01; }),
         "The signature verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(verify(signature, c.key)), c.error);
    }
}

TEST_F(MinisignTest, ReportsTextsThatAreNotBase64OrNotUtf8) {
    // The outer Base64 is made here and handed straight to verify_package_signature, because
    // verify() would encode the broken texts once more and so make them valid.
    const std::string signature = to_base64(signature_file(signed_1_4_0));
    const std::string key = to_base64(public_key_file());
    // The bytes 0xFF and 0xFE can't occur in UTF-8, while the Base64 around them is in order, so
    // decoding succeeds and the text check has to refuse.
    const std::string not_utf8 = to_base64("untrusted comment: \xff\xfe\nxyz\n");
    // The message quotes the Base64 text as given and reads the same for a key as for a signature,
    // so one expected text serves both rows.
    const std::string not_utf8_error =
        "The Base64 text \"" + not_utf8 +
        "\" does not decode to UTF-8 text. Provide a valid Base64 string: the signature must be "
        "the contents of the \".sig\" file written by the signing tool, as a string.";
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string error;
    };
    // Offsets count from 0: the blank in "not base64!" is at 3, and a line break after the
    // signature sits at its old length. 0xC0 0xAF is the overlong form of '/' (0x2F), which UTF-8
    // forbids although the bits can be worked out.
    const Case cases[] = {
        {"signature garbage", "not base64!", key,
         "Invalid Base64 data: unexpected character at offset 3"},
        {"signature padding cut", signature.substr(0, signature.size() - 1), key,
         "Invalid Base64 data: the input is incomplete or wrongly padded"},
        {"signature with a line break", signature + "\n", key,
         "Invalid Base64 data: unexpected character at offset " +
             std::to_string(signature.size())},
        {"key garbage", signature, "%%%%", "Invalid Base64 data: unexpected character at offset 0"},
        {"signature not UTF-8", not_utf8, key, not_utf8_error},
        {"key not UTF-8", signature, not_utf8, not_utf8_error},
        {"overlong UTF-8", to_base64("untrusted comment: \xc0\xaf\n"), key,
         "The Base64 text \"" + to_base64("untrusted comment: \xc0\xaf\n") +
             "\" does not decode to UTF-8 text. Provide a valid Base64 string: the signature "
             "must be the contents of the \".sig\" file written by the signing tool, as a "
             "string."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status =
            verify_package_signature(bytes_of(package), c.signature, c.key, "1.4.0", true);
        EXPECT_EQ(error_of(status), c.error);
    }
}

TEST_F(MinisignTest, AcceptsUtf8TrustedComments) {
    // The bytes C3 A9 are one accented letter in UTF-8. A hex escape runs on through further hex
    // digits; the "t" and the tab after these end it, which a digit or a letter from a to f would
    // not.
    const auto status =
        verify(signature_file("file:paquet-\xc3\xa9t\xc3\xa9\tversion:1.4.0"), public_key_file());
    EXPECT_TRUE(status.ok()) << error_of(status);
}

TEST_F(MinisignTest, ChecksTheSignedVersionAgainstTheAnnouncedOne) {
    const std::string key = public_key_file();
    struct Case {
        const char* trusted_comment;
        const char* announced;
        bool require;
        const char* error;  // nullptr: verified
    };
    // The messages quote the signed version as written, with its "v", next to the announced one.
    // Switching the requirement off in the last row lets a comment without a version pass.
    const Case cases[] = {
        {signed_1_4_0, "1.4.0", true, nullptr},
        {"timestamp:1\tfile:x\tversion:1.4.1", "1.4.0", true,
         "The update was signed for version 1.4.1 but the update endpoint announced version "
         "1.4.0. The endpoint response may have been tampered with to force installing a "
         "different release."},
        // Build metadata is part of the identity of a release.
        {signed_1_4_0, "1.4.0+build.2", true,
         "The update was signed for version v1.4.0 but the update endpoint announced version "
         "1.4.0+build.2. The endpoint response may have been tampered with to force installing "
         "a different release."},
        {"timestamp:1\tfile:x", "1.4.0", true,
         "The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
         "`requireSignedVersion`."},
        {"timestamp:1\tfile:x", "1.4.0", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trusted_comment + std::string(" / ") + c.announced);
        const auto status =
            verify(signature_file(c.trusted_comment), key, c.announced, c.require);
        EXPECT_EQ(error_of(status), c.error ? c.error : "(verified)");
    }
}

// Feeds the package to a verifier in pieces of the given sizes: the last size
// (never 0) repeats until the package is used up; a 0 elsewhere is an empty piece.
Status verify_in_pieces(const std::string& signature_text, const std::string& key_text,
                        const std::string& data, std::vector<std::size_t> sizes,
                        std::string_view announced = "1.4.0") {
    // begin() may already refuse the signature or the key. That error is handed on like one from
    // finish(), so callers can compare the result directly with the whole-buffer check.
    auto verifier = PackageVerifier::begin(to_base64(signature_text), to_base64(key_text));
    if (!verifier) return std::move(verifier).take_error();
    const auto bytes = bytes_of(data);
    std::size_t at = 0;
    // Goes on until the data is used up and each listed size has had its turn. Sizes {7, 1000, 3,
    // 64} for 5000 bytes give 1074 bytes in four pieces, then 61 more of 64 and a last one of 22.
    for (std::size_t i = 0; at < bytes.size() || i < sizes.size(); ++i) {
        // The inner min repeats the last size, the outer one cuts the piece to what is left. The
        // list must not be empty, or size() - 1 would wrap around.
        const std::size_t size = std::min(sizes[std::min(i, sizes.size() - 1)], bytes.size() - at);
        verifier->update(bytes.subspan(at, size));
        at += size;
    }
    // finish() gets the complete buffer although the bytes went through update() before; the two
    // must agree.
    return verifier->finish(bytes, announced, true);
}

TEST_F(MinisignTest, StreamedVerificationAgreesWithTheWholeBuffer) {
    std::string tampered = package;
    tampered[3000] ^= 0x20;
    struct Data {
        const char* name;
        std::string bytes;
        const char* announced;
    };
    // The last row has good bytes and fails on the version alone, so the comparison covers the
    // version check in finish() as well.
    const Data datas[] = {
        {"signed package", package, "1.4.0"},
        {"a byte changed", tampered, "1.4.0"},
        {"a byte more", package + "x", "1.4.0"},
        {"a byte less", package.substr(0, package.size() - 1), "1.4.0"},
        {"another version announced", package, "1.4.1"},
    };
    struct Split {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    // The sizes are meant for data of up to 5001 bytes: size() + 1 still takes the row with a byte
    // more in one piece. For that row the lists that end in 1 or 2500 repeat their last size to
    // fetch the extra byte.
    const Split splits[] = {
        {"one piece", {package.size() + 1}},
        {"byte by byte", {1}},
        {"16 KiB pieces (more than the package)", {16384}},
        {"uneven pieces", {7, 1000, 3, 64}},
        {"empty pieces in between", {0, 2500, 0, 0, 2500}},
        {"all but the last byte, then the last", {package.size() - 1, 1}},
    };
    for (const Mode mode : {Mode::prehashed, Mode::legacy}) {
        const std::string signature = signature_file(signed_1_4_0, mode);
        for (const auto& data : datas) {
            // The answer for the whole buffer is the expected value, so no error texts are listed
            // here. Two modes, five data rows and six splits make 60 comparisons.
            const std::string whole =
                error_of(verify(signature, public_key_file(), data.announced, true, data.bytes));
            for (const auto& split : splits) {
                SCOPED_TRACE(std::string(mode == Mode::prehashed ? "prehashed, " : "legacy, ") +
                             data.name + ", " + split.name);
                EXPECT_EQ(error_of(verify_in_pieces(signature, public_key_file(), data.bytes,
                                                    split.sizes, data.announced)),
                          whole);
            }
        }
    }
    // The rows above must disagree among themselves, or they prove nothing.
    EXPECT_TRUE(verify(signature_file(signed_1_4_0), public_key_file()).ok());
    EXPECT_EQ(error_of(verify(signature_file(signed_1_4_0), public_key_file(), "1.4.0", true, tampered)),
              "The signature verification failed");
}

TEST_F(MinisignTest, RefusesAForeignOrMalformedSignatureBeforeAnyByte) {
    const std::string signature = signature_file(signed_1_4_0);
    const std::string key = public_key_file();
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        const char* error;
    };
    // The changed bytes complement the tampering test above: there the first byte of the key id
    // and the first algorithm letter are changed, here the last byte of the id (9) and the second
    // letter.
    const Case cases[] = {
        {"signed with another key", signature_file(signed_1_4_0, Mode::prehashed, "other"), key,
         "The signature was created with a different key than the one provided"},
        {"key id changed", with_line_bytes(signature, 1, [](std::string& b) { b[9] ^= 0x80; }), key,
         "The signature was created with a different key than the one provided"},
        {"unknown signature algorithm", with_line_bytes(signature, 1, [](std::string& b) { b[1] = 'Q'; }),
         key, "Unexpected signature algorithm"},
        {"unknown key algorithm", signature, with_line_bytes(key, 1, [](std::string& b) { b[0] = 'X'; }),
         "This signature algorithm is not supported by this implementation"},
        {"trusted comment line missing", joined({lines_of(signature).at(0), lines_of(signature).at(1)}), key,
         "Invalid encoding in minisign data"},
        {"key file of one line", signature, lines_of(key).at(1) + "\n", "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither update() nor finish() is called, so the error has to come from begin() itself.
        auto verifier = PackageVerifier::begin(to_base64(c.signature), to_base64(c.key));
        ASSERT_FALSE(verifier.ok());
        EXPECT_EQ(verifier.error(), c.error);
    }
}

TEST_F(MinisignTest, StreamedBytesMustBeTheBytesHandedOver) {
    const auto bytes = bytes_of(package);
    const auto first = bytes.first(2000);
    const auto rest = bytes.subspan(2000);
    struct Case {
        const char* name;
        std::function<void(PackageVerifier&)> feed;
        bool legacy_holds;  // a legacy signature reads the handed-over buffer itself
    };
    // finish() gets the right package in each case; only what update() saw differs. Swapping
    // changes the stream because the pattern repeats every 256 bytes and 2000 isn't a multiple of
    // that. In legacy mode the totals of 2000, 7000 and 0 bytes are refused, while 5000 in the
    // wrong order holds.
    const Case cases[] = {
        {"a piece missing", [&](PackageVerifier& v) { v.update(first); }, false},
        {"a piece twice", [&](PackageVerifier& v) { v.update(first); v.update(first); v.update(rest); }, false},
        {"pieces swapped", [&](PackageVerifier& v) { v.update(rest); v.update(first); }, true},
        {"nothing", [](PackageVerifier&) {}, false},
    };
    for (const Mode mode : {Mode::prehashed, Mode::legacy}) {
        const std::string signature = to_base64(signature_file(signed_1_4_0, mode));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode == Mode::prehashed ? "prehashed, " : "legacy, ") + c.name);
            auto verifier = PackageVerifier::begin(signature, to_base64(public_key_file()));
            ASSERT_TRUE(verifier.ok()) << verifier.error();
            c.feed(*verifier);
            const bool holds = mode == Mode::legacy && c.legacy_holds;
            EXPECT_EQ(error_of(verifier->finish(bytes, "1.4.0", true)),
                      holds ? "(verified)" : "The signature verification failed");
        }
    }
}

TEST_F(MinisignTest, AVerifierAnswersOnce) {
    auto verifier = PackageVerifier::begin(to_base64(signature_file(signed_1_4_0)), to_base64(public_key_file()));
    ASSERT_TRUE(verifier.ok()) << verifier.error();
    verifier->update(bytes_of(package));
    EXPECT_TRUE(verifier->finish(bytes_of(package), "1.4.0", true).ok());
    // The same good arguments as before, yet refused: finish() uses the verifier up, and a new
    // check needs a new begin().
    EXPECT_EQ(error_of(verifier->finish(bytes_of(package), "1.4.0", true)), "The signature verification failed");
}

TEST(CheckSignedVersion, FirstVersionFieldDecides) {
    struct Case {
        const char* trusted_comment;
        const char* announced;
        bool verified;
    };
    // Fields end at tabs only, so "file:x version:1.0.0" is a single field that doesn't start with
    // "version:" and is passed over, as is "myversion:". A leading "v" is ignored before a full
    // version, but "nightly" and the two-part "1.0" aren't versions, and there it counts.
    const Case cases[] = {
        {"version:1.0.0\tversion:2.0.0", "1.0.0", true},
        {"version:2.0.0\tversion:1.0.0", "1.0.0", false},  // only the first field counts
        {"version:vv1.0.0", "v1.0.0", true},
        {"version:1.0.0", "1.0.0-rc.1", false},  // pre-release differs
        {"version:1.0.0+b.1", "v1.0.0+b.1", true},
        {"version:1.0.0+b.1", "1.0.0+b.2", false},  // build metadata differs
        {"version:nightly", "nightly", true},
        {"version:nightly", "vnightly", false},  // not versions: compared as written
        {"version:1.0", "v1.0", false},
        {"version:", "", true},
        {"myversion:1.0.0\tversion:2.0.0", "2.0.0", true},
        {"file:x version:1.0.0\tversion:2.0.0", "2.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trusted_comment) + " / " + c.announced);
        EXPECT_EQ(check_signed_version(c.trusted_comment, c.announced, true).ok(), c.verified);
    }
}

TEST(CheckSignedVersion, NamesTheSignedValueAsWritten) {
    // The last argument is false: not requiring a signed version excuses its absence, not a
    // mismatch. The message keeps both letters "v" of the signed value.
    const auto status = check_signed_version("version:vv2.0.0", "1.0.0", false);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              "The update was signed for version vv2.0.0 but the update endpoint announced "
              "version 1.0.0. The endpoint response may have been tampered with to force "
              "installing a different release.");
}

}  // namespace
}  // namespace quarnel::minisign
