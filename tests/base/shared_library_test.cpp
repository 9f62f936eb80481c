#include "base/shared_library.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quarnel {
namespace {

TEST(SharedLibrary, BindsAFunctionWithItsDeclaredType) {
    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error();
    decltype(&::strlen) length = nullptr;
    ASSERT_TRUE(library->bind(length, "strlen"));
    EXPECT_EQ(length("three"), 5u);
}

TEST(SharedLibrary, MissingLibraryIsAnErrorNamingIt) {
    auto library = SharedLibrary::open("libquarnel-not-installed.so.7");
    ASSERT_FALSE(library);
    EXPECT_NE(library.error().find("libquarnel-not-installed.so.7"), std::string::npos) << library.error();
}

TEST(SharedLibrary, MissingFunctionIsAnErrorAndLeavesThePointerAlone) {
    auto library = SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(library) << library.error();
    decltype(&::strlen) length = nullptr;
    const Status bound = library->bind(length, "quarnel_no_such_function");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), "libc.so.6 has no function quarnel_no_such_function");
    EXPECT_EQ(length, nullptr);
}

TEST(SharedLibrary, OpensTheFirstNameThatLoads) {
    // As libsodium.so.26 or libsodium.so.23: whichever a distribution has.
    const std::array<const char*, 3> names{"libquarnel-not-installed.so.7", "libc.so.6", "libm.so.6"};
    auto library = SharedLibrary::open_first(names);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(library->soname(), "libc.so.6");
}

TEST(SharedLibrary, NoNameLoadingIsAnErrorNamingEveryOne) {
    const std::array<const char*, 2> names{"libquarnel-not-installed.so.7", "libquarnel-not-installed.so.8"};
    auto library = SharedLibrary::open_first(names);
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().rfind(
                  "none of libquarnel-not-installed.so.7, libquarnel-not-installed.so.8 could be opened "
                  "(libquarnel-not-installed.so.7: ",
                  0),
              0u)
        << library.error();
}

TEST(SharedLibrary, FindsALoadedLibraryWhateverItsVersion) {
    struct Case {
        const char* stem;
        const char* want;  // nullptr: not found
    };
    const Case cases[] = {
        {"libc.so.", "libc.so.6"},
        // The rest of the name must be a version.
        {"libc.so", nullptr},
        {"libc.", nullptr},
        {"libquarnel-not-installed.so.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const auto library = SharedLibrary::find_loaded(c.stem);
        if (c.want == nullptr) {
            EXPECT_FALSE(library) << library->soname();
            continue;
        }
        ASSERT_TRUE(library);
        EXPECT_EQ(library->soname(), c.want);
        decltype(&::strlen) length = nullptr;
        ASSERT_TRUE(library->bind(length, "strlen"));
        EXPECT_EQ(length("five!"), 5u);
    }
}

// Function tables over libc, whose functions every process has.
int string_table_setups = 0;

struct StringFunctions {
    static constexpr std::array<const char*, 1> sonames{"libc.so.6"};
    static constexpr const char* name = "the C library";
    static constexpr const char* install = "libc6";
    decltype(&::strlen) length = nullptr;
    decltype(&::strcmp) compare = nullptr;
    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(length, "strlen"), library.bind(compare, "strcmp")});
    }
    Status initialise() const {
        ++string_table_setups;
        return {};
    }
};

struct MissingLibrary {
    static constexpr std::array<const char*, 2> sonames{"libquarnel-not-installed.so.7",
                                                        "libquarnel-not-installed.so.8"};
    static constexpr const char* name = "the absent library";
    static constexpr const char* install = "quarnel-absent on Debian or absent-lib on Fedora";
    Status bind(const SharedLibrary&) { return {}; }
};

struct MissingFunction {
    static constexpr std::array<const char*, 1> sonames{"libc.so.6"};
    static constexpr const char* name = "the C library";
    static constexpr const char* install = "libc6";
    decltype(&::strlen) length = nullptr;
    decltype(&::strlen) absent = nullptr;
    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(absent, "quarnel_no_such_function"), library.bind(length, "strlen")});
    }
};

struct RefusesToStart {
    static constexpr std::array<const char*, 1> sonames{"libc.so.6"};
    static constexpr const char* name = "the C library";
    static constexpr const char* install = "libc6";
    decltype(&::strlen) length = nullptr;
    Status bind(const SharedLibrary& library) { return library.bind(length, "strlen"); }
    Status initialise() const { return fail("the C library could not be initialised"); }
};

TEST(FunctionTable, IsOpenedBoundAndInitialisedOnceForEveryCaller) {
    const auto& first = loaded_function_table<StringFunctions>();
    ASSERT_TRUE(first) << first.error();
    const auto& again = loaded_function_table<StringFunctions>();
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(string_table_setups, 1);
    EXPECT_EQ(function_table<StringFunctions>().length("four"), 4u);
    EXPECT_EQ(function_table<StringFunctions>().compare("a", "a"), 0);
}

TEST(FunctionTable, FailuresNameTheLibraryAndTheCause) {
    struct Case {
        const char* table;
        std::string error;
        std::string want;
    };
    const Case cases[] = {
        {"missing library", loaded_function_table<MissingLibrary>().error(),
         "the absent library could not be loaded: none of libquarnel-not-installed.so.7, "
         "libquarnel-not-installed.so.8 could be opened"},
        // One missing function fails the table, even when others bind.
        {"missing function", loaded_function_table<MissingFunction>().error(),
         "the C library could not be loaded: libc.so.6 has no function quarnel_no_such_function"},
        // The set-up's own message, unchanged.
        {"set-up fails", loaded_function_table<RefusesToStart>().error(), "the C library could not be initialised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(c.error.rfind(c.want, 0), 0u) << c.error;
    }
}

TEST(FunctionTable, AMissingLibraryNamesWhatToInstall) {
    const std::string error = loaded_function_table<MissingLibrary>().error();
    const std::string want = "; install quarnel-absent on Debian or absent-lib on Fedora";
    ASSERT_GE(error.size(), want.size());
    EXPECT_EQ(error.substr(error.size() - want.size()), want) << error;
}

}  // namespace
}  // namespace quarnel
