/*
 * Tests dynlib::open, which loads a system library by soname and fills a table of Symbols. Each
 * Symbol ties a function name to a caller's function pointer. A failure gives a one-line message
 * naming the library and leaves every pointer in the table null.
 */
#include "core/dynlib.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tessel;

namespace {

// Typed like the library's own declarations, without its headers.
using VersionFn = const char* (*)();
using Crc32Fn = unsigned long (*)(unsigned long, const unsigned char*, unsigned);

}  // namespace

TEST(Dynlib, FillsTheTableFromAnInstalledLibrary) {
    VersionFn version = nullptr;
    Crc32Fn crc32 = nullptr;
    // symbol holds the pointer variable itself, so open writes straight into version and crc32.
    const dynlib::Symbol table[] = {dynlib::symbol("zlibVersion", version), dynlib::symbol("crc32", crc32)};
    ASSERT_TRUE(dynlib::open("libz.so.1", table));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(crc32, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    const char* text = "123456789";
    // Calling through the pointer and matching a fixed checksum shows that it reaches the real
    // function.
    EXPECT_EQ(crc32(0, reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926UL);
}

TEST(Dynlib, FailuresNameTheLibraryAndFillNothing) {
    struct Case {
        const char* soname;
        const char* function;
        const char* message_start;
    };
    const Case cases[] = {
        {"libtessel-absent.so.1", "zlibVersion", "the system library libtessel-absent.so.1 could not be loaded: "},
        {"libz.so.1", "tessel_absent_function",
         "the system library libz.so.1 has no function named tessel_absent_function"},
    };
    for (const auto& c : cases) {
        VersionFn version = nullptr;
        VersionFn other = nullptr;
        // zlibVersion resolves whenever the library loads, so the second row shows that a later
        // failure still leaves the first pointer null.
        const dynlib::Symbol table[] = {dynlib::symbol("zlibVersion", version), dynlib::symbol(c.function, other)};
        auto opened = dynlib::open(c.soname, table);
        ASSERT_FALSE(opened) << c.soname;
        EXPECT_TRUE(opened.error().message.starts_with(c.message_start)) << opened.error().message;
        EXPECT_EQ(opened.error().message.find('\n'), std::string::npos);
        EXPECT_EQ(version, nullptr) << c.soname;
        EXPECT_EQ(other, nullptr) << c.soname;
    }
}
