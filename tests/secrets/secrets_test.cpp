/*
 * Exercises the secrets store against an in-memory fake keychain that counts its reads, writes and
 * removes, can be told to fail, and can run code in the middle of a read. Each fixture test
 * installs a fresh fake in SetUp and clears it in TearDown, so one test's cache and items never
 * reach the next. The tests pin the value limits and the order of checks on a store, the error
 * text for each failure kind, when an answer is cached or dropped, and the timeout that turns a
 * keychain that never answers into an error.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/fake/keychain_fake.hpp"
#include "secrets/secrets.hpp"

using namespace tessel;
using platform::KeychainError;
using platform::fake::FakeKeychain;

namespace {

// The answer of a lookup that must not fail.
std::optional<std::string> read(std::string_view key) {
    // A failed lookup records a test failure and returns "<failed>", so the caller's comparison
    // also fails instead of matching an absent value.
    auto r = secrets::get(key);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return r ? *r : std::optional<std::string>("<failed>");
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override { secrets::use_keychain(m_keychain); }
    void TearDown() override { secrets::use_keychain(nullptr); }
    // Reads the fake directly, past the secrets cache, to see what a store actually wrote.
    std::optional<std::string> stored(const char* key) const { return m_keychain->stored(secrets::SERVICE, key); }

    std::shared_ptr<FakeKeychain> m_keychain = std::make_shared<FakeKeychain>();
};

const char* const KEY = secrets::ANTHROPIC_API_KEY;
const char* const TOKEN = secrets::CANVAS_TOKEN;

}  // namespace

// Stored value and refusals, shared with the keyring integration test in spirit.
TEST_F(SecretsTest, StoringHonoursTheLimitsAndTheOrderOfChecks) {
    struct Case {
        std::string key;
        std::string value;
        std::string error;   // empty: stored
        std::string stored;  // what the keychain then holds
    };
    // Worked limits: 170 copies plus "ab" is 510 + 2 = 512 bytes and is stored, while 171 copies
    // is 513 and is refused. 511 "a" plus a two-byte sequence is also 513. The 512 "a" wrapped in
    // white space is stored, so length is checked after trimming. The "openai_key" rows show the
    // value checks run before the key check, because an unknown key with a blank or overlong value
    // gets the value's error.
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const Case cases[] = {
        {KEY, "  sk-abc \n", "", "sk-abc"},
        {TOKEN, "\xE3\x80\x80tok\xC2\x85", "", "tok"},
        {KEY, repeat("a", 512), "", repeat("a", 512)},
        {KEY, " \t" + repeat("a", 512) + "\n", "", repeat("a", 512)},
        {KEY, repeat("a", 513), "Secret value is too long (max 512 bytes)", ""},
        {KEY, repeat(euro, 200), "Secret value is too long (max 512 bytes)", ""},
        {KEY, repeat(euro, 170) + "ab", "", repeat(euro, 170) + "ab"},
        {KEY, repeat(euro, 171), "Secret value is too long (max 512 bytes)", ""},
        {KEY, repeat("a", 511) + "\xC3\xA9", "Secret value is too long (max 512 bytes)", ""},
        {KEY, "", "Secret value must not be empty", ""},
        {KEY, " \n\xE3\x80\x80", "Secret value must not be empty", ""},
        {"openai_key", "   ", "Secret value must not be empty", ""},
        {"openai_key", repeat("a", 600), "Secret value is too long (max 512 bytes)", ""},
        {"openai_key", "x", "Unknown secret key", ""},
        {"Canvas_Token", "x", "Unknown secret key", ""},
        {"canvas_token ", "x", "Unknown secret key", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " <- " + std::to_string(c.value.size()) + " bytes");
        // A fresh fake for each row keeps writes() at this row's count. Assigning it to m_keychain
        // keeps TearDown and stored() on the installed fake.
        secrets::use_keychain(m_keychain = std::make_shared<FakeKeychain>());
        auto r = secrets::secret_set(c.key, c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(m_keychain->stored(secrets::SERVICE, c.key), c.stored);
            EXPECT_EQ(read(c.key), std::optional(c.stored));
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
            // Zero writes shows that a refused value never reaches the keychain.
            EXPECT_EQ(m_keychain->writes(), 0);
        }
    }
}

TEST_F(SecretsTest, UnknownKeysAreRefusedEverywhereWithoutAKeychainCall) {
    // Key names must match exactly, so a wrong key is refused before any read or remove. This
    // includes the upper-case name of the constant.
    EXPECT_EQ(secrets::get("openai_key").error().message, "Unknown secret key");
    EXPECT_EQ(secrets::secret_exists("").error().message, "Unknown secret key");
    EXPECT_EQ(secrets::secret_delete("ANTHROPIC_API_KEY").error().message, "Unknown secret key");
    EXPECT_EQ(m_keychain->reads() + m_keychain->removes(), 0);
}

TEST_F(SecretsTest, DeletingWhatWasNeverStoredSucceeds) {
    EXPECT_TRUE(secrets::secret_delete(TOKEN).has_value());
    EXPECT_EQ(secrets::secret_exists(TOKEN), false);
}

TEST_F(SecretsTest, ReadsAreTrimmedAndBlankItemsAreAbsent) {
    m_keychain->put(secrets::SERVICE, KEY, "\n sk-other-program \t");
    // Items written by another program are trimmed on read. One that trims to nothing counts as
    // absent for both get and secret_exists.
    m_keychain->put(secrets::SERVICE, TOKEN, " \xE3\x80\x80 ");
    EXPECT_EQ(read(KEY), std::optional<std::string>("sk-other-program"));
    EXPECT_EQ(read(TOKEN), std::optional<std::string>());
    EXPECT_EQ(secrets::secret_exists(TOKEN), false);
    EXPECT_EQ(secrets::secret_exists(KEY), true);
}

TEST_F(SecretsTest, CachedAnswersAreServedUntilAStoreOrDelete) {
    m_keychain->put(secrets::SERVICE, KEY, "first");
    EXPECT_EQ(read(KEY), std::optional<std::string>("first"));
    m_keychain->put(secrets::SERVICE, KEY, "changed behind our back");
    EXPECT_EQ(read(KEY), std::optional<std::string>("first"));
    // Two lookups made only one keychain read, so the second was answered from the cache despite
    // the change behind it.
    EXPECT_EQ(m_keychain->reads(), 1);

    ASSERT_TRUE(secrets::secret_set(KEY, "second"));
    EXPECT_EQ(read(KEY), std::optional<std::string>("second"));
    // The store dropped the cached answer rather than replacing it, so this lookup read the
    // keychain again.
    EXPECT_EQ(m_keychain->reads(), 2);

    ASSERT_TRUE(secrets::secret_delete(KEY));
    EXPECT_EQ(read(KEY), std::optional<std::string>());
    EXPECT_EQ(read(KEY), std::optional<std::string>());  // the absence is cached too
    // After the delete, one read found nothing and the next lookup reused that absence, making
    // three reads in all.
    EXPECT_EQ(m_keychain->reads(), 3);
}

TEST_F(SecretsTest, FailedReadsAreReportedAndNotCached) {
    m_keychain->put(secrets::SERVICE, KEY, "sk");
    m_keychain->fail_reads(KeychainError{KeychainError::Kind::other, "error code -25293"});
    // Kind::other gives the "Platform secure storage failure: " prefix and Kind::unavailable gives
    // the "Couldn't access platform secure storage: " prefix. Each is followed by the keychain's
    // own text.
    EXPECT_EQ(secrets::get(KEY).error().message, "Platform secure storage failure: error code -25293");
    m_keychain->fail_reads(KeychainError{KeychainError::Kind::unavailable, "Cannot autolaunch D-Bus"});
    EXPECT_EQ(secrets::secret_exists(KEY).error().message,
              "Couldn't access platform secure storage: Cannot autolaunch D-Bus");
    m_keychain->fail_reads(std::nullopt);
    EXPECT_EQ(read(KEY), std::optional<std::string>("sk"));
    // Three reads for three lookups shows that neither failure was cached.
    EXPECT_EQ(m_keychain->reads(), 3);

    m_keychain->put(secrets::SERVICE, TOKEN, "bad\xFFutf8");
    EXPECT_EQ(secrets::get(TOKEN).error().message, "Data is not UTF-8 encoded");
    m_keychain->put(secrets::SERVICE, TOKEN, "good");
    // The UTF-8 refusal was not cached either, so the corrected item is read at once without a
    // forget.
    EXPECT_EQ(read(TOKEN), std::optional<std::string>("good"));
}

TEST_F(SecretsTest, AFailedStoreKeepsTheCacheAndAFailedDeleteForgetsIt) {
    m_keychain->put(secrets::SERVICE, KEY, "old");
    ASSERT_TRUE(secrets::get(KEY));
    m_keychain->fail_writes(KeychainError{KeychainError::Kind::unavailable, "read-only"});
    EXPECT_EQ(secrets::secret_set(KEY, "new").error().message, "Couldn't access platform secure storage: read-only");
    EXPECT_EQ(read(KEY), std::optional<std::string>("old"));
    // The refused store left the cached "old" in place, and no new read was made.
    EXPECT_EQ(m_keychain->reads(), 1);

    m_keychain->fail_removes(KeychainError{KeychainError::Kind::other, "denied"});
    EXPECT_EQ(secrets::secret_delete(KEY).error().message, "Platform secure storage failure: denied");
    EXPECT_EQ(read(KEY), std::optional<std::string>("old"));
    // The refused delete dropped the cached answer even though the item remains, so this lookup
    // read "old" from the keychain.
    EXPECT_EQ(m_keychain->reads(), 2);
}

// A lookup that began before a store must not put its older answer back.
TEST_F(SecretsTest, ALateLookupDoesNotCacheAnAnswerOlderThanAStore) {
    m_keychain->put(secrets::SERVICE, TOKEN, "old");
    // The hook runs inside the next keychain read, so the store happens after that read has taken
    // its answer.
    m_keychain->during_next_read([] { ASSERT_TRUE(secrets::secret_set(TOKEN, "new")); });
    EXPECT_EQ(read(TOKEN), std::optional<std::string>("old"));  // its own answer, taken before the store
    EXPECT_EQ(read(TOKEN), std::optional<std::string>("new"));

    m_keychain->during_next_read([] { ASSERT_TRUE(secrets::secret_delete(TOKEN)); });
    // Forgetting the cached "new" makes the next lookup reach the keychain, where the delete hook
    // fires.
    secrets::forget(TOKEN);
    EXPECT_EQ(read(TOKEN), std::optional<std::string>("new"));
    EXPECT_EQ(read(TOKEN), std::optional<std::string>());
}

namespace {

// A keychain that never answers until released, like a locked keyring waiting
// for a prompt nobody sees.
class StuckKeychain final : public platform::Keychain {
public:
    platform::KeychainResult<std::optional<std::string>> read(std::string_view, std::string_view) override {
        m_release.wait();
        return std::optional<std::string>("late");
    }
    platform::KeychainResult<void> write(std::string_view, std::string_view, std::string_view) override {
        m_release.wait();
        return {};
    }
    platform::KeychainResult<void> remove(std::string_view, std::string_view) override {
        m_release.wait();
        return {};
    }
    void release() { m_gate.set_value(); }

private:
    std::promise<void> m_gate;
    // This member must be declared after m_gate, because its initializer takes the future from the
    // already constructed promise. Sharing the future lets every blocked call wait on the same
    // gate.
    std::shared_future<void> m_release = m_gate.get_future().share();
};

}  // namespace

TEST(SecretsLimit, AKeychainThatNeverAnswersFailsTheCallInsteadOfHanging) {
    auto stuck = std::make_shared<StuckKeychain>();
    // A plain test rather than a fixture, so it installs and clears the keychain itself. The 50 ms
    // limit keeps each of the three calls short.
    secrets::use_keychain(stuck, secrets::SERVICE, std::chrono::milliseconds(50));
    const std::string text = "Couldn't access platform secure storage: the keychain did not answer in time";
    EXPECT_EQ(secrets::get(KEY).error().message, text);
    EXPECT_EQ(secrets::secret_set(KEY, "v").error().message, text);
    EXPECT_EQ(secrets::secret_delete(KEY).error().message, text);
    // Opening the gate lets any call still waiting on it return.
    stuck->release();
    secrets::use_keychain(nullptr);
    // With no keychain installed, a lookup fails with its own message instead of the timeout.
    EXPECT_EQ(secrets::get(KEY).error().message, "Couldn't access platform secure storage: no keychain is available");
}
