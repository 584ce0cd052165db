#include "manifest/config.hpp"

#include <gtest/gtest.h>

using namespace tessel::manifest;

TEST(Config, ContextCarriesTheFixedRecord) {
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->version, (SemVer{0, 6, 0, "", ""}));
    EXPECT_EQ(ctx->config.identifier, "com.fernwick.tessel");
    EXPECT_EQ(ctx->config.csp.size(), 198u);
    ASSERT_EQ(ctx->config.windows.size(), 1u);
    const WindowEntry* main = ctx->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->create);
    EXPECT_EQ(main->width, 1440);
    EXPECT_EQ(main->min_height, 700);
    EXPECT_EQ(ctx->window("pim-orb"), nullptr);
    EXPECT_EQ(ctx->config.updater.pubkey.size(), 152u);
    EXPECT_TRUE(ctx->config.updater.endpoints.at(0).ends_with("/latest.json"));
    EXPECT_EQ(ctx->default_icon_rgba.size(), 4096u);
}

TEST(Config, SemanticVersions) {
    struct {
        const char* text;
        bool ok;
    } cases[] = {{"0.6.0", true},          {"1.2.3-beta.1+build.5", true}, {"1.2.3-x-y.0a+001", true},
                 {"1.2", false},           {"01.2.3", false},              {"1.2.3-", false},
                 {"a.b.c", false},         {"", false},                    {"v1.2.3", false},
                 {"1.2.3-beta..1", false}, {"1.2.3-01", false},            {"1.2.3+build+2", false},
                 {"1.2.3-be ta", false},   {"1.2.3.4", false},             {"99999999999999999999.0.0", false}};
    for (auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
    auto v = parse_semver("1.2.3-beta.1+build.5");
    EXPECT_EQ(v->pre, "beta.1");
    EXPECT_EQ(v->build, "build.5");
}

TEST(Config, VersionPrecedence) {
    // Each list is in ascending order of precedence.
    const char* order[] = {"0.6.0-alpha", "0.6.0-alpha.1", "0.6.0-alpha.beta", "0.6.0-beta", "0.6.0-beta.2",
                           "0.6.0-beta.11", "0.6.0-rc.1", "0.6.0", "0.6.1", "0.10.0", "1.0.0"};
    for (size_t i = 0; i < std::size(order); ++i)
        for (size_t j = 0; j < std::size(order); ++j) {
            int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(compare(*parse_semver(order[i]), *parse_semver(order[j])), expected) << order[i] << " vs " << order[j];
        }
    EXPECT_EQ(compare(*parse_semver("0.6.0+build.1"), *parse_semver("0.6.0+build.2")), 0);
}
