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
    } cases[] = {{"0.6.0", true}, {"1.2.3-beta.1+build.5", true}, {"1.2", false}, {"01.2.3", false},
                 {"1.2.3-", false}, {"a.b.c", false},       {"", false}};
    for (auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
    auto v = parse_semver("1.2.3-beta.1+build.5");
    EXPECT_EQ(v->pre, "beta.1");
    EXPECT_EQ(v->build, "build.5");
}
