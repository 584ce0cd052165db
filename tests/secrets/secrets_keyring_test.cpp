// Runs the keychain secrets against the desktop's Secret Service (under
// `make test` a throw-away unlocked gnome-keyring). Items go under a service
// name of their own and are removed afterwards, so a real keyring is untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "secrets/secrets.hpp"

using namespace tessel;

namespace {

// The answer of a lookup that must not fail.
std::optional<std::string> read(std::string_view key) {
    auto r = secrets::get(key);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : std::optional<std::string>("<failed>");
}

// On CI and under `make test` the keyring is part of the run: one that cannot
// be set up fails the test rather than skipping it.
bool keyring_required() {
    const char* ci = std::getenv("CI");
    const char* asked = std::getenv("TESSEL_REQUIRE_KEYRING");
    const std::string ci_text = ci != nullptr ? ci : "";
    return (!ci_text.empty() && ci_text != "false" && ci_text != "0") || (asked != nullptr && std::string(asked) == "1");
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            if (keyring_required()) GTEST_FAIL() << "no D-Bus session bus, so no keyring";
            GTEST_SKIP() << "no D-Bus session bus";
        }
        m_service = "Tessel Test " + std::to_string(::getpid());
        secrets::use_keychain(platform::desktop_keychain(), m_service, std::chrono::seconds(10));
        // Probe with a store: a missing service or a locked keyring refuses it.
        if (auto r = secrets::secret_set(secrets::CANVAS_TOKEN, "probe"); !r) {
            secrets::use_keychain(nullptr);
            if (keyring_required()) GTEST_FAIL() << "the keyring could not be set up: " << r.error().message;
            GTEST_SKIP() << "no usable Secret Service: " << r.error().message;
        }
        m_ready = true;
    }
    void TearDown() override {
        if (m_ready) {
            (void)secrets::secret_delete(secrets::CANVAS_TOKEN);
            (void)secrets::secret_delete(secrets::ANTHROPIC_API_KEY);
        }
        secrets::use_keychain(nullptr);
    }
    std::string m_service;
    bool m_ready = false;
};

}  // namespace

TEST_F(KeyringTest, StoresReadsAndDeletesWithinTheLimits) {
    const char* key = secrets::ANTHROPIC_API_KEY;
    std::string at_limit;
    for (int i = 0; i < 170; ++i) at_limit += "\xE2\x82\xAC";
    at_limit += "ab";  // 512 bytes

    ASSERT_TRUE(secrets::secret_delete(key));  // never stored: still fine
    EXPECT_EQ(read(key), std::optional<std::string>());

    ASSERT_TRUE(secrets::secret_set(key, "  " + at_limit + "\n"));
    EXPECT_EQ(read(key), std::optional(at_limit));
    secrets::forget(key);  // read it back from the keyring itself
    EXPECT_EQ(read(key), std::optional(at_limit));

    EXPECT_EQ(secrets::secret_set(key, at_limit + "c").error().message, "Secret value is too long (max 512 bytes)");
    EXPECT_EQ(secrets::secret_set(key, " \t ").error().message, "Secret value must not be empty");
    EXPECT_EQ(secrets::secret_set("token", "x").error().message, "Unknown secret key");
    EXPECT_EQ(read(key), std::optional(at_limit));

    ASSERT_TRUE(secrets::secret_set(key, "sk-second"));
    EXPECT_EQ(secrets::secret_exists(key), true);
    EXPECT_EQ(secrets::secret_exists(secrets::CANVAS_TOKEN), true);  // the probe's item

    ASSERT_TRUE(secrets::secret_delete(key));
    secrets::forget(key);
    EXPECT_EQ(secrets::secret_exists(key), false);
    EXPECT_TRUE(secrets::secret_delete(key));
}
