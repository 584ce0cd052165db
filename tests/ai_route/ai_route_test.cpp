#include <gtest/gtest.h>

#include "ai_route/ai_route.hpp"
#include "platform/fake/keychain_fake.hpp"
#include "secrets/secrets.hpp"

using namespace tessel;

namespace {

class AiRouteTest : public ::testing::Test {
protected:
    void SetUp() override { secrets::use_keychain(m_keychain); }
    void TearDown() override { secrets::use_keychain(nullptr); }
    std::shared_ptr<platform::fake::FakeKeychain> m_keychain = std::make_shared<platform::fake::FakeKeychain>();
};

}  // namespace

TEST_F(AiRouteTest, OwnKeyWhenTheKeychainHoldsOneElseNone) {
    struct Case {
        std::optional<std::string> stored;
        std::string kind;
    };
    const Case cases[] = {
        {std::nullopt, "none"},
        {"   ", "none"},
        {"sk-ant-secret-value", "own_key"},
    };
    for (const auto& c : cases) {
        secrets::use_keychain(m_keychain);  // empties the cache
        if (c.stored) m_keychain->put(secrets::SERVICE, secrets::ANTHROPIC_API_KEY, *c.stored);
        auto route = ai_route::ai_route();
        ASSERT_TRUE(route.has_value());
        EXPECT_EQ(*route, (Json{{"kind", c.kind}}));
        EXPECT_EQ(route->dump().find("sk-ant"), std::string::npos);
    }
}

TEST_F(AiRouteTest, AKeychainFailureGivesItsText) {
    m_keychain->fail_reads(platform::KeychainError{platform::KeychainError::Kind::unavailable, "The keyring is locked."});
    auto expected = secrets::get(secrets::ANTHROPIC_API_KEY);
    ASSERT_FALSE(expected.has_value());
    auto route = ai_route::ai_route();
    ASSERT_FALSE(route.has_value());
    EXPECT_EQ(route.error().message, expected.error().message);
}
