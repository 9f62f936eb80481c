/*
 * Checks how the home and XDG base folders are derived from environment variables, and how single
 * variables are read. The tests share a fixture that changes the real process environment through
 * set and restores it in TearDown, so changes should go through set. Expected fallbacks come from
 * the account entry for home, and from a fixed HOME for the base folders.
 */
#include "base/folders.hpp"
#include "base/environment.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace quarnel::folders {
namespace {

namespace fs = std::filesystem;

// Sets the variables for one test and puts the old values back afterwards.
class Environment : public ::testing::Test {
protected:
    void set(const char* name, const char* value) {
        // Only the first change of a name saves the old value; a second one in the same test would
        // otherwise save the test's own value as the original.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // nullopt records that the variable was not set, so TearDown unsets it instead of
            // leaving it empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // GoogleTest calls this after a failed assertion as well, so the next test starts from the old
    // values.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Looks up the expected value in the password database itself, so the test holds for whichever
// account runs it; without an absolute folder there, home() must be empty too.
std::optional<fs::path> account_home() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
    return fs::path(entry->pw_dir);
}

TEST_F(Environment, HomeIsAnAbsoluteHomeVariableElseTheAccountEntry) {
    set("HOME", "/home/ada");
    EXPECT_EQ(home(), fs::path("/home/ada"));
    // "~/x" counts as relative: the tilde is not expanded.
    for (const char* unusable : {"", "relative/home", "~/x"}) {
        SCOPED_TRACE(unusable);
        set("HOME", unusable);
        EXPECT_EQ(home(), account_home());
    }
    set("HOME", nullptr);
    EXPECT_EQ(home(), account_home());
}

TEST_F(Environment, BaseFoldersTakeAbsoluteVariablesElseTheirPlaceUnderHome) {
    struct Case {
        const char* variable;
        // A pointer to the function under test, so one loop covers all three folders.
        std::optional<fs::path> (*folder)();
        const char* below_home;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", &data_home, ".local/share"},
        {"XDG_CONFIG_HOME", &config_home, ".config"},
        {"XDG_CACHE_HOME", &cache_home, ".cache"},
    };
    set("HOME", "/home/ada");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        set(c.variable, "/srv/ada/xdg");
        EXPECT_EQ(c.folder(), fs::path("/srv/ada/xdg"));
        // Relative or empty values are ignored, as if unset.
        for (const char* ignored : {"", "relative/xdg"}) {
            set(c.variable, ignored);
            // With HOME fixed above, the data folder for example must be /home/ada/.local/share.
            EXPECT_EQ(c.folder(), fs::path("/home/ada") / c.below_home);
        }
        set(c.variable, nullptr);
        EXPECT_EQ(c.folder(), fs::path("/home/ada") / c.below_home);
    }
}

TEST_F(Environment, Utf8ValueIsAbsentWhenUnsetOrNotUtf8) {
    struct Case {
        const char* value;  // nullptr: unset
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", ""},                                  // set but empty is a value
        {"  https://m.example  ", "  https://m.example  "},  // passed on as it is
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", std::nullopt},                 // Latin-1, not UTF-8
        {"\xC0\xAF", std::nullopt},               // overlong
        {"\xED\xA0\x80", std::nullopt},           // a surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        set("QUARNEL_TEST_VALUE", c.value);
        const auto value = environment::utf8_value("QUARNEL_TEST_VALUE");
        // An assertion rather than an expectation: it ends the test on a mismatch, so that want
        // holds a value whenever value does below.
        ASSERT_EQ(value.has_value(), c.want.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.want);
        }
        // The bytes themselves, whatever their encoding; empty counts as set.
        EXPECT_EQ(environment::is_set("QUARNEL_TEST_VALUE"), c.value != nullptr);
        // The null check comes first, because the unset case has no character to look at.
        EXPECT_EQ(environment::is_set_and_not_empty("QUARNEL_TEST_VALUE"), c.value != nullptr && *c.value != '\0');
        // Unlike utf8_value, this returns the Latin-1 bytes "caf\xE9" unchanged, where the check
        // above wants no value.
        EXPECT_EQ(environment::value("QUARNEL_TEST_VALUE"),
                  c.value ? std::optional<std::string_view>(c.value) : std::nullopt);
    }
}

}  // namespace
}  // namespace quarnel::folders
