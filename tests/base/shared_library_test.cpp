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

}  // namespace
}  // namespace quarnel
