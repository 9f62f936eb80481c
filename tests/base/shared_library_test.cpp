#include "base/shared_library.hpp"

#include <gtest/gtest.h>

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

// Function tables over libc, whose functions every process has.
int string_table_setups = 0;

struct StringFunctions {
    static constexpr const char* soname = "libc.so.6";
    static constexpr const char* name = "the C library";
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
    static constexpr const char* soname = "libquarnel-not-installed.so.7";
    static constexpr const char* name = "the absent library";
    Status bind(const SharedLibrary&) { return {}; }
};

struct MissingFunction {
    static constexpr const char* soname = "libc.so.6";
    static constexpr const char* name = "the C library";
    decltype(&::strlen) length = nullptr;
    decltype(&::strlen) absent = nullptr;
    Status bind(const SharedLibrary& library) {
        return all_bound({library.bind(absent, "quarnel_no_such_function"), library.bind(length, "strlen")});
    }
};

struct RefusesToStart {
    static constexpr const char* soname = "libc.so.6";
    static constexpr const char* name = "the C library";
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
         "the absent library could not be loaded: libquarnel-not-installed.so.7"},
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

}  // namespace
}  // namespace quarnel
