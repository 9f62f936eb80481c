/*
 * Checks how a page's request is read, then granted and carried out or refused.
 * request_from_message turns a posted text into a CommandRequest, and CommandLayer::handle weighs
 * its key, origin, frame, command and arguments against the run key, the places and a permission
 * table. An allowed open_url ends in the Effects callback, which here just records the address, so
 * a test can tell an opened link from a refused one. The fixture's tests share that record and
 * clear it wherever cases follow one another and are compared with it. Refusal texts are compared
 * word for word, because they show which step said no.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "page_integration/page_integration.hpp"

namespace quarnel::page_integration {
namespace {

using nlohmann::json;

// The mail and account origins are the ones that apply when Places gets no values of its own, so
// these constants must change together with those defaults.
constexpr const char* asset_origin = "quarnel-asset://localhost";
constexpr const char* mail_origin = "https://mail.quarnel.com";
constexpr const char* auth_origin = "https://account.quarnel.com";

// layer_ runs with the embedded table, the one the window enforces.
class Commands : public ::testing::Test {
protected:
    // The defaults describe a request that passes the key, origin and frame checks, so a test
    // changes just the part it is about.
    CommandRequest request(std::string command, json args, std::string origin = mail_origin,
                           bool main_frame = true) const {
        return CommandRequest{key_, std::move(command), std::move(args), std::move(origin), main_frame};
    }

    // Must stay declared before layer_: members are initialised in the order of their declaration,
    // and layer_ is built from this key.
    std::string key_ = make_run_key();
    std::vector<std::string> opened_;
    // Two empty values select the default places. The callback holds this fixture's address, so
    // what the layer opens lands in opened_ of the same test.
    CommandLayer layer_{key_, links::Places::from_values(std::nullopt, std::nullopt),
                        Effects{[this](const links::Url& address) { opened_.push_back(address.href()); }}};
};

// Each row departs from an acceptable request in the point it names. A wrong key, an ungranted
// command and a wrong origin share the ACL text, while a refused address is quoted back in the
// text as the page wrote it.
TEST_F(Commands, RefusesWithTheExactTexts) {
    struct Case {
        const char* name;
        CommandRequest request;
        std::string want;
    };
    // An address that would be opened for the mail origin, so where it is used the refusal must
    // come from the key, the origin, the frame, the command or an extra argument.
    const json web = {{"url", "https://x.example/"}};
    // Starts from a valid request and swaps the key alone. The prefix and the lengthened key show
    // that the whole key has to match, not just its beginning.
    auto with_key = [&](std::string key) {
        CommandRequest forged = request("plugin:opener|open_url", web);
        forged.key = std::move(key);
        return forged;
    };
    const std::string acl = "Command plugin:opener|open_url not allowed by ACL";
    const Case cases[] = {
        // Requests that don't carry this run's key come from no script of ours.
        {"forged key", with_key(make_run_key()), acl},
        {"empty key", with_key(""), acl},
        {"key prefix", with_key(key_.substr(0, 10)), acl},
        {"key with more", with_key(key_ + "0"), acl},
        // Nothing but open_url is granted, whatever the caller.
        {"dialog message", request("plugin:dialog|message", {{"message", "hi"}}, asset_origin),
         "Command plugin:dialog|message not allowed by ACL"},
        {"dialog confirm", request("plugin:dialog|confirm", {{"message", "hi"}}),
         "Command plugin:dialog|confirm not allowed by ACL"},
        {"open_path", request("plugin:opener|open_path", {{"path", "/etc"}}),
         "Command plugin:opener|open_path not allowed by ACL"},
        {"unregistered opener command", request("plugin:opener|nonexistent", web),
         "Command plugin:opener|nonexistent not allowed by ACL"},
        {"updater", request("plugin:updater|check", json::object()),
         "Command plugin:updater|check not allowed by ACL"},
        // open_url only for top-level pages of the local asset origin and the two places.
        {"another site", request("plugin:opener|open_url", web, "https://evil.example"), acl},
        {"sub-frame of mail", request("plugin:opener|open_url", web, mail_origin, false), acl},
        {"opaque origin", request("plugin:opener|open_url", web, "null"), acl},
        {"mail over http", request("plugin:opener|open_url", web, "http://mail.quarnel.com"), acl},
        {"mail on another port", request("plugin:opener|open_url", web, "https://mail.quarnel.com:8443"), acl},
        {"sub-domain of mail", request("plugin:opener|open_url", web, "https://a.mail.quarnel.com"), acl},
        {"other asset host", request("plugin:opener|open_url", web, "quarnel-asset://elsewhere"), acl},
        {"no origin", request("plugin:opener|open_url", web, ""), acl},
        // Only http, https, mailto and tel addresses, and only with the desktop's openers.
        {"file", request("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
         "Not allowed to open url file:///etc/passwd"},
        {"javascript", request("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
         "Not allowed to open url javascript:alert(1)"},
        {"data", request("plugin:opener|open_url", {{"url", "data:text/html,<b>x</b>"}}, asset_origin),
         "Not allowed to open url data:text/html,<b>x</b>"},
        {"not a URL", request("plugin:opener|open_url", {{"url", "not a url"}}), "Not allowed to open url not a url"},
        {"named program", request("plugin:opener|open_url", {{"url", "https://x.example/"}, {"with", "firefox"}}),
         "Not allowed to open url https://x.example/"},
        {"url not a string", request("plugin:opener|open_url", {{"url", 42}}), "Not allowed to open url 42"},
        // Malformed requests get a refusal, not a crash.
        {"arguments not an object", request("plugin:opener|open_url", json::array({"https://x.example/"})),
         "Command plugin:opener|open_url needs an argument object"},
        {"url missing", request("plugin:opener|open_url", json::object()),
         "Command plugin:opener|open_url needs the argument url"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<json> answer = layer_.handle(c.request);
        // ASSERT leaves the test here, since an accepted request has no error text for the next
        // line to read.
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), c.want);
    }
    // Looked at once, after all the rows: opened_ was not cleared in between, so a single refused
    // request that still opened its address would show up here.
    EXPECT_TRUE(opened_.empty());
}

TEST_F(Commands, OpensAllowedAddressesForTheTrustedOrigins) {
    const char* origins[] = {asset_origin, mail_origin, auth_origin, "https://MAIL.quarnel.com:443",
                             "https://account.quarnel.com/signin"};
    // One address for each permitted scheme, written in the form href() gives back, so the
    // recorded text can be compared with the input directly.
    const char* addresses[] = {"https://x.example/a", "http://x.example/b", "mailto:a@x.example", "tel:+4912345"};
    for (const char* origin : origins) {
        for (const char* address : addresses) {
            SCOPED_TRACE(std::string(origin) + " opens " + address);
            // Without this the list would grow with every pair, and the comparison below, which
            // expects exactly one opening, would fail from the second pair on.
            opened_.clear();
            const Result<json> answer = layer_.handle(request("plugin:opener|open_url", {{"url", address}}, origin));
            ASSERT_TRUE(answer.ok()) << answer.error();
            // A successful open_url has nothing to report, so its answer is JSON null.
            EXPECT_TRUE(answer->is_null());
            EXPECT_EQ(opened_, std::vector<std::string>{address});
        }
    }
}

TEST_F(Commands, TrustsThePlacesItIsGivenNotTheDefaultOnes) {
    CommandLayer layer(key_, links::Places::from_values("http://127.0.0.1:8080/app", std::nullopt),
                       Effects{[this](const links::Url& address) { opened_.push_back(address.href()); }});
    // Scheme and host are in capitals to show that the callback gets the parsed address, in lower
    // case, not the text the page sent.
    const json web = {{"url", "HTTPS://X.example/a"}};
    EXPECT_TRUE(layer.handle(request("plugin:opener|open_url", web, "http://127.0.0.1:8080")).ok());
    EXPECT_FALSE(layer.handle(request("plugin:opener|open_url", web, mail_origin)).ok());
    // One entry for two requests: the refused one, from the default mail origin, opened nothing.
    EXPECT_EQ(opened_, std::vector<std::string>{"https://x.example/a"});
}

// A table of one's own, in place of the embedded one.
PermissionTable table_from(std::string_view text) {
    // A text that doesn't parse marks the test as failed and yields an empty table, so that the
    // caller can go on without reading a value that isn't there.
    auto table = PermissionTable::parse(text);
    EXPECT_TRUE(table.ok()) << table.error();
    return table.ok() ? *table : PermissionTable{};
}

TEST_F(Commands, EnforcesTheTableItIsGiven) {
    const PermissionTable table = table_from(R"({"grants": [
        {"command": "plugin:opener|open_url", "windows": ["main"], "origins": ["https://tool.example", "mail"],
         "allow": [{"url": "https://docs.example/*"}, {"url": "mailto:*"}],
         "deny": [{"url": "*/private/*"}]},
        {"command": "plugin:opener|open_url", "windows": ["main"], "origins": ["mail"],
         "allow": [{"schemes": "outside"}]},
        {"command": "plugin:opener|open_url", "windows": ["other"], "origins": ["auth"],
         "allow": [{"schemes": "outside"}]},
        {"command": "plugin:dialog|message", "windows": ["main"], "origins": ["local-asset"]}]})");
    CommandLayer layer(key_, links::Places::from_values(std::nullopt, std::nullopt),
                       Effects{[this](const links::Url& address) { opened_.push_back(address.href()); }}, table);
    struct Case {
        const char* name;
        const char* command;
        const char* origin;
        const char* url;
        std::string want;  // empty: opened
    };
    // In the last row the grant lets the command through, and then no handler is found for it.
    // That gives "not found", whereas a command that is both ungranted and unregistered gets the
    // ACL text, so permission is checked before the lookup.
    const Case cases[] = {
        {"pattern allows", "plugin:opener|open_url", "https://tool.example", "https://docs.example/a", ""},
        {"second pattern", "plugin:opener|open_url", "https://tool.example", "mailto:a@x.example", ""},
        {"outside the patterns", "plugin:opener|open_url", "https://tool.example", "https://x.example/",
         "Not allowed to open url https://x.example/"},
        {"denied entry wins", "plugin:opener|open_url", "https://tool.example", "https://docs.example/private/x",
         "Not allowed to open url https://docs.example/private/x"},
        {"grants add up, denials stay", "plugin:opener|open_url", "https://mail.quarnel.com",
         "https://docs.example/private/x", "Not allowed to open url https://docs.example/private/x"},
        {"grants add up", "plugin:opener|open_url", "https://mail.quarnel.com", "tel:+1", ""},
        {"grant for another window", "plugin:opener|open_url", "https://account.quarnel.com", "tel:+1",
         "Command plugin:opener|open_url not allowed by ACL"},
        {"origin not listed", "plugin:opener|open_url", "quarnel-asset://localhost", "tel:+1",
         "Command plugin:opener|open_url not allowed by ACL"},
        {"granted but not registered", "plugin:dialog|message", "quarnel-asset://localhost", "tel:+1",
         "Command plugin:dialog|message not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the record so that it holds just what this row opened, for both branches below.
        opened_.clear();
        const Result<json> answer = layer.handle(request(c.command, {{"url", c.url}}, c.origin));
        if (c.want.empty()) {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(opened_, std::vector<std::string>{c.url});
        } else {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), c.want);
            // A refusal has to come before the effect, not after it.
            EXPECT_TRUE(opened_.empty());
        }
    }
}

// A table with any of these mistakes is refused whole, with a text that points to the place.
// Grants are counted from 1 in these texts, so "grant 1" is the first entry of the list.
TEST(PermissionTableText, RefusesMalformedTables) {
    struct Case {
        const char* text;
        const char* want;
    };
    // From the sixth row on, each text gives the first grant a single mistake. An empty origins
    // list is not one of them: the rows that have it are refused for something else.
    const Case cases[] = {
        {"", "the permission table is not a JSON object"},
        {"[]", "the permission table is not a JSON object"},
        {R"({"grants": {}})", "grants must be a list"},
        {R"({"grants": [], "deny": []})", "unknown key \"deny\""},  // a typo must not pass unnoticed
        {R"({"grants": [1]})", "grant 1: must be an object"},
        {R"({"grants": [{"windows": ["main"], "origins": []}]})", "grant 1: command must be a text"},
        {R"({"grants": [{"command": "c", "origins": []}]})", "grant 1: windows must be a list of texts"},
        {R"({"grants": [{"command": "c", "windows": ["main"], "origins": "mail"}]})",
         "grant 1: origins must be a list of texts"},
        {R"({"grants": [{"command": "c", "windows": ["main"], "origins": [], "allow": [{"url": 1}]}]})",
         "grant 1: allow: a URL entry has one key, \"schemes\" or \"url\""},
        {R"({"grants": [{"command": "c", "windows": ["main"], "origins": [], "deny": [{"schemes": "web"}]}]})",
         "grant 1: deny: the only scheme set is \"outside\""},
        {R"({"grants": [{"command": "c", "windows": ["main"], "origins": [], "allow": {}}]})",
         "grant 1: allow: must be a list"},
        {R"({"grants": [{"command": "c", "windows": ["main"], "origins": [], "frames": "top"}]})",
         "grant 1: unknown key \"frames\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<PermissionTable> table = PermissionTable::parse(c.text);
        ASSERT_FALSE(table.ok());
        EXPECT_EQ(table.error(), c.want);
    }
}

// key and cmd must both be present and be strings. args may be left out, and then counts as an
// empty object.
TEST(CommandMessages, ReadsPostedRequests) {
    const Result<CommandRequest> request =
        request_from_message(R"({"key":"k","cmd":"plugin:opener|open_url","args":{"url":"https://x.example/"}})");
    ASSERT_TRUE(request.ok()) << request.error();
    EXPECT_EQ(request->key, "k");
    EXPECT_EQ(request->command, "plugin:opener|open_url");
    EXPECT_EQ(request->args, json({{"url", "https://x.example/"}}));
    EXPECT_EQ(request_from_message(R"({"key":"k","cmd":"c"})")->args, json::object());

    // The last entry carries the byte 0xFF, which cannot occur in UTF-8, so it is refused although
    // its JSON structure is complete. Every entry gets the same text, whatever is wrong with it.
    const char* malformed[] = {"", "not json", "[]", R"({"cmd":"c"})", R"({"key":1,"cmd":"c"})",
                               R"({"key":"k"})", R"({"key":"k","cmd":null})", "{\"key\":\"\xff\",\"cmd\":\"c\"}"};
    for (const char* message : malformed) {
        SCOPED_TRACE(message);
        const Result<CommandRequest> refused = request_from_message(message);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Malformed command request");
    }
    // The answer to a successful open_url, as it is written for the page.
    EXPECT_EQ(reply_text(json(nullptr)), "null");
}

TEST(CommandMessages, LongerThanTheLimitAreNotRead) {
    const std::string prefix = R"({"key":"k","cmd":"c","args":{"url":")";
    const std::string suffix = R"("}})";
    // Fills the url with as many letters as bring the whole message to the wanted length. bytes
    // must be at least the length of prefix and suffix together, since the unsigned subtraction
    // would wrap around below that.
    const auto message_of = [&](std::size_t bytes) {
        return prefix + std::string(bytes - prefix.size() - suffix.size(), 'a') + suffix;
    };
    const std::string longest = message_of(most_message_bytes);
    // Makes sure the helper hits the limit exactly; otherwise the two checks that follow would not
    // test the boundary.
    ASSERT_EQ(longest.size(), most_message_bytes);
    EXPECT_TRUE(request_from_message(longest).ok());
    // The limit itself is still allowed, one byte more is not. The text differs from that of a
    // malformed message.
    const Result<CommandRequest> refused = request_from_message(message_of(most_message_bytes + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Command request too large");
    // However it is nested: it is refused before it is parsed.
    const Result<CommandRequest> unread = request_from_message(std::string(most_message_bytes + 1, '['));
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), "Command request too large");
}

// Arrays and objects of every depth around the limit and far past it, in
// any mix, inside a message under the size limit: read up to the limit,
// refused past it, never a crash (the message that once ran the stack out
// nested 131,052 arrays). Brackets inside strings are text.
TEST(CommandMessages, NestedPastTheDepthLimitAreRefusedWithoutACrash) {
    // Bit number level % 16 of seed picks the kind of each level: set for an object, clear for an
    // array. Seed 0xA5A5 has the low bits 0101, so depth 3 gives an object holding an array
    // holding an object around the 1. Seed 0 is all arrays, 0xFFFF all objects.
    const auto nested = [](std::size_t depth, std::size_t seed) {
        std::string open, close;
        for (std::size_t level = 0; level < depth; ++level) {
            const bool object = (seed >> (level % 16)) & 1;
            open += object ? R"({"a":)" : "[";
            // Closing brackets go in at the front, because the level opened last must be closed
            // first.
            close.insert(0, object ? "}" : "]");
        }
        return R"({"key":"k","cmd":"c","args":)" + open + "1" + close + "}";
    };
    for (const std::size_t seed : {0u, 1u, 0xA5A5u, 0xFFFFu}) {
        // The depths count args alone, so most_message_depth - 1 is the last one to be read. At
        // depth 40000 with objects only, the message has 40,030 closing and other bytes plus
        // 200,000 opening ones, 240,030 in all. That is less than the 262,133 of the message at
        // the end of this test, so size is not what refuses it.
        for (const std::size_t depth : {most_message_depth - 1, most_message_depth, most_message_depth + 1,
                                        std::size_t{1000}, std::size_t{40000}}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", seed " + std::to_string(seed));
            const Result<CommandRequest> read = request_from_message(nested(depth, seed));
            // The message itself is one level.
            EXPECT_EQ(read.ok(), depth + 1 <= most_message_depth) << (read.ok() ? "" : read.error());
        }
    }
    // The quote after the brackets is escaped and doesn't end the string. A scan that took it for
    // the end would count the ] behind it as structure.
    const std::string brackets_in_text = R"({"key":"k","cmd":"c","args":{"url":")" + std::string(5000, '[') +
                                         R"(\"]"}})";
    EXPECT_TRUE(request_from_message(brackets_in_text).ok());
    // The innermost array is empty and every bracket is closed, so this is well-formed JSON and
    // its depth is the sole reason to refuse it.
    const std::string reported = R"({"key":"x","cmd":"c","args":)" + std::string(131052, '[') +
                                 std::string(131052, ']') + "}";
    // Over the size limit the message would be turned away unparsed, and the nesting would not be
    // tested at all.
    ASSERT_LE(reported.size(), most_message_bytes);
    EXPECT_EQ(request_from_message(reported).error(), "Malformed command request");
}

// Two lower-case hex digits for each byte make 64 characters.
TEST(RunKey, IsFreshHexOfThirtyTwoBytes) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        const std::string key = make_run_key();
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(key);
    }
    // The set drops duplicates, so it holds eight keys only if no two were the same.
    EXPECT_EQ(keys.size(), 8u);
}

}  // namespace
}  // namespace quarnel::page_integration
