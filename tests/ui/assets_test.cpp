// The start page's embedded files, the local asset serving rules and the
// policy that comes with the document.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app_config/app_config.hpp"
#include "ui/assets.hpp"

namespace quarnel::ui {
namespace {

// Reads in binary, so the text comes back byte for byte. A file that can't be opened gives an
// empty string rather than a failure here, so the hash test checks for that itself.
std::string read_source_file(const std::string& name) {
    std::ifstream file(std::string(QUARNEL_UI_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Takes the length from the asset rather than looking for a terminator, so a zero byte in a file
// would not cut the comparison short.
std::string text_of(const Asset& asset) {
    return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

// Compares addresses, not contents: a copy of an entry with the same key and bytes doesn't count.
// This relies on assets() giving a view of the table itself.
bool is_table_entry(const Asset& asset) {
    const auto all = assets();
    return std::any_of(all.begin(), all.end(), [&](const Asset& a) { return &a == &asset; });
}

TEST(StartPageFiles, FourFilesWithTheirContentTypesAndTheBytesOfTheSourceFiles) {
    struct Case {
        const char* key;
        const char* content_type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/start.css", "text/css"},
        {"/start.js", "text/javascript"},
        {"/mark.svg", "image/svg+xml"},
    };
    // The loop below looks up only the keys it knows, so it would miss a fifth file; the count
    // catches one.
    ASSERT_EQ(assets().size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The lines after the null check dereference the pointer, so a missing key has to end the
        // test here rather than only be noted.
        const Asset* asset = find_asset(c.key);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->key, c.key);
        EXPECT_EQ(asset->content_type, c.content_type);
        // Keys begin with "/" and file names don't: "/start.css" is compared with the source file
        // start.css.
        EXPECT_EQ(text_of(*asset), read_source_file(std::string(c.key).substr(1)));
    }
    // Keys are exact: no prefix-free or case-folded matches.
    EXPECT_EQ(find_asset("index.html"), nullptr);
    EXPECT_EQ(find_asset("/INDEX.HTML"), nullptr);
    // The lookup has no fallback. An empty key finds nothing here, while resolve() answers an
    // empty address with /index.html.
    EXPECT_EQ(find_asset(""), nullptr);
}

TEST(StartPageFiles, DocumentReferencesOnlyItsOwnFilesAndHasNoInlineCode) {
    const std::string html = text_of(*find_asset("/index.html"));
    // These searches match exact text, so reordering attributes or changing quotes in index.html
    // fails them even when the page means the same.
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<script src=\"start.js\"></script>"), std::string::npos);
    EXPECT_NE(html.find("href=\"start.css\""), std::string::npos);
    EXPECT_NE(html.find("src=\"mark.svg\""), std::string::npos);
    EXPECT_NE(html.find("Connecting\u2026"), std::string::npos);
    // The policy allows styles from 'self' only, so a style element or attribute would be ignored
    // by the web view.
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find("style="), std::string::npos);
    // Needs white space before "on", so " onclick =" matches while an attribute such as "content="
    // doesn't.
    EXPECT_FALSE(std::regex_search(html, std::regex(R"(\son[a-z]+\s*=)")))
        << "no inline event handlers";
    // Exactly one script element, and it is external.
    EXPECT_EQ(html.find("<script"), html.rfind("<script"));
}

TEST(LocalAssetServing, EveryRequestGetsOneOfTheFourFiles) {
    struct Case {
        const char* url;
        const char* want;
    };
    // Rows that want something other than /index.html show that the path was understood; the
    // others end at the document, directly or as the fallback. "/../start.js" and "//start.js"
    // would give the script if dot segments or double slashes were collapsed, so they show that
    // neither is. In "/start.js#frag?not-a-query" the "?" belongs to the fragment and goes with
    // it.
    const Case cases[] = {
        {"quarnel-asset://localhost", "/index.html"},
        {"quarnel-asset://localhost/", "/index.html"},
        {"quarnel-asset://localhost/index.html", "/index.html"},
        {"quarnel-asset://localhost/index", "/index.html"},
        {"quarnel-asset://localhost/start.css", "/start.css"},
        {"quarnel-asset://localhost/start.css?x#y", "/start.css"},
        {"quarnel-asset://localhost/start.js#frag?not-a-query", "/start.js"},
        {"quarnel-asset://localhost/mark.svg/", "/mark.svg"},
        {"quarnel-asset://localhost/%6Dark.svg", "/mark.svg"},
        {"quarnel-asset://localhost/%6dark%2esvg", "/mark.svg"},
        // Unknown paths get the document.
        {"quarnel-asset://localhost/start", "/index.html"},
        {"quarnel-asset://localhost/Start.js", "/index.html"},
        {"quarnel-asset://localhost/mark.svg//", "/index.html"},
        // Attempts to leave the table: never resolved against a file system.
        {"quarnel-asset://localhost/..", "/index.html"},
        {"quarnel-asset://localhost/%2e%2e", "/index.html"},
        {"quarnel-asset://localhost/%2e%2e/etc/passwd", "/index.html"},
        {"quarnel-asset://localhost/../start.js", "/index.html"},
        {"quarnel-asset://localhost//etc/passwd", "/index.html"},
        {"quarnel-asset://localhost//start.js", "/index.html"},
        {"quarnel-asset://localhost/%2Fetc%2Fpasswd", "/index.html"},
        {"quarnel-asset://localhost/start.js%00.png", "/index.html"},
        // Broken escapes and invalid UTF-8.
        {"quarnel-asset://localhost/%zz", "/index.html"},
        {"quarnel-asset://localhost/%", "/index.html"},
        {"quarnel-asset://localhost/start.js%", "/index.html"},
        {"quarnel-asset://localhost/%ff", "/index.html"},
        {"quarnel-asset://localhost/start%ff.js", "/index.html"},
        // Other schemes and hosts have an empty path, hence the document.
        {"https://localhost/start.js", "/index.html"},
        {"file:///work/ui/start.js", "/index.html"},
        {"QUARNEL-ASSET://localhost/start.js", "/index.html"},
        {"quarnel-asset://evil/start.js", "/index.html"},
        {"quarnel-asset:/localhost/start.js", "/index.html"},
        {"", "/index.html"},
        {"?quarnel-asset://localhost/start.js", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Asset& asset = resolve(c.url);
        // The key alone could come from an entry made on the fly; this ties the answer to the
        // fixed table.
        EXPECT_TRUE(is_table_entry(asset));
        EXPECT_EQ(asset.key, c.want);
    }
}

TEST(LocalAssetServing, RequestedPathDecodesAndRemovesOneTrailingSlash) {
    struct Case {
        const char* url;
        const char* want;
    };
    // The query goes before the slash: "/a%20b/?q" becomes "/a%20b/" and then "/a b". Only one
    // slash is taken, so "//" leaves "/". The scheme and host are matched as a plain prefix, hence
    // "localhostx/start.js" leaves "x/start.js", which has no leading "/" and so equals none of
    // the four keys. Broken escapes such as "%zz%4" stay as written.
    const Case cases[] = {
        {"quarnel-asset://localhost", ""},
        {"quarnel-asset://localhost/", ""},
        {"quarnel-asset://localhost//", "/"},
        {"quarnel-asset://localhost/a%20b/?q", "/a b"},
        {"quarnel-asset://localhost/%zz%4", "/%zz%4"},
        {"quarnel-asset://localhost/%C3%A9", "/\u00e9"},
        {"quarnel-asset://localhost/%ff", "/\ufffd"},
        // A truncated sequence is one replacement; the byte after it stays.
        {"quarnel-asset://localhost/%E2%82x", "/\ufffdx"},
        // Encoded surrogates and overlong forms are invalid byte by byte.
        {"quarnel-asset://localhost/%ED%A0%80", "/\ufffd\ufffd\ufffd"},
        {"quarnel-asset://localhost/%C0%AF", "/\ufffd\ufffd"},
        {"quarnel-asset://localhost/%F0%9F%98%80", "/\U0001F600"},
        {"quarnel-asset://localhostx/start.js", "x/start.js"},
        {"https://localhost/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(requested_path(c.url), c.want);
    }
}

TEST(LocalAssetPolicy, ScriptSrcGetsTheStartScriptHashAfterSelf) {
    // Compares the whole policy, so the order of directives and of sources counts too. The hash
    // brings its own single quotes, which is why none are added around it here.
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; script-src 'self' " + std::string(start_script_hash()) +
                  "; style-src 'self'; img-src 'self' data:; "
                  "connect-src https://mail.quarnel.com http://localhost:* http://127.0.0.1:*");
}

TEST(LocalAssetPolicy, ConnectSrcGetsTheMailOriginOnce) {
    // connect-src comes last here, so an added source lands at the very end of the string, and the
    // expected values can be built by appending to it.
    const std::string built_in = "default-src 'self'; connect-src https://mail.quarnel.com http://localhost:*";
    const struct {
        const char* name;
        // Owned strings, because several rows are joined from built_in at run time and a pointer
        // into such a temporary would dangle.
        std::string policy;
        const char* source;
        std::string want;
    } cases[] = {
        {"another server", built_in, "http://127.0.0.2:8123",
         built_in + " http://127.0.0.2:8123"},
        {"the default server, listed already", built_in, "https://mail.quarnel.com", built_in},
        // A longer source that starts like a listed one is another source.
        {"listed one as prefix", built_in, "https://mail.quarnel.com:8443",
         built_in + " https://mail.quarnel.com:8443"},
        {"no connect-src", "default-src 'self'", "https://m.example",
         "default-src 'self'; connect-src https://m.example"},
        // A directive that only begins with the name is not connect-src.
        {"look-alike directive", "connect-src-x a", "https://m.example",
         "connect-src-x a; connect-src https://m.example"},
        {"empty policy", "", "https://m.example", "connect-src https://m.example"},
        {"only the first connect-src counts", "connect-src a; connect-src b", "https://m.example",
         "connect-src a https://m.example; connect-src b"},
    };
    // With no connect-src a directive is added after "; ", but an empty policy gets no separator.
    // Of two connect-src directives the first is extended, since browsers ignore a repeated
    // directive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(policy_connecting_to(c.policy, c.source), c.want);
    }
    // The hash and the other directives stay as they were.
    const std::string completed = policy_connecting_to(content_security_policy(), "http://127.0.0.2:8123");
    // Holds only while connect-src is the last directive of the complete policy; moving it means
    // changing this expectation.
    EXPECT_EQ(completed, content_security_policy() + " http://127.0.0.2:8123");
}

TEST(LocalAssetPolicy, HashIsTheSha256OfStartJsOnDisk) {
    // sodium_init() returns 1 when the library is already set up, for instance by another test in
    // the same process, so only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    const std::string script = read_source_file("start.js");
    // Empty input has a valid digest too, so without this an unreadable file would show up as a
    // puzzling hash mismatch.
    ASSERT_FALSE(script.empty());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()),
                       script.size());
    // The length includes the terminating zero: 32 digest bytes make 44 characters with padding,
    // so the array holds 45. That zero lets the string below be built from the bare pointer.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                               sodium_base64_VARIANT_ORIGINAL)>
        base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    EXPECT_EQ(start_script_hash(), "'sha256-" + std::string(base64.data()) + "'");
}

}  // namespace
}  // namespace quarnel::ui
