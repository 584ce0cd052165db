/*
 * Tests for the manifest module: the fixed record that build_context returns, semantic version
 * parsing and precedence, and the RGBA icon that icon_rgba draws at each size. The version checks
 * compare parse_semver against a table of accepted and rejected strings. They also check that
 * compare orders every pair of a ranked list. The icon checks treat the 32-pixel picture as the
 * reference and sample other sizes at the same points in 32-unit coordinates.
 */
#include "manifest/config.hpp"

#include <gtest/gtest.h>

using namespace tessel::manifest;

TEST(Config, ContextCarriesTheFixedRecord) {
    auto ctx = build_context();
    ASSERT_TRUE(ctx);
    // The five fields are major, minor, patch, pre-release and build, with the last two empty for
    // a plain release.
    EXPECT_EQ(ctx->version, (SemVer{0, 6, 0, "", ""}));
    EXPECT_EQ(ctx->config.identifier, "com.fernwick.tessel");
    EXPECT_EQ(ctx->config.csp.size(), 198u);
    ASSERT_EQ(ctx->config.windows.size(), 1u);
    // window looks up by label and returns nullptr for a label the config lacks, as the check for
    // "pim-orb" below relies on.
    const WindowEntry* main = ctx->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->create);
    EXPECT_EQ(main->width, 1440);
    EXPECT_EQ(main->min_height, 700);
    EXPECT_EQ(ctx->window("pim-orb"), nullptr);
    EXPECT_EQ(ctx->config.updater.pubkey.size(), 152u);
    EXPECT_TRUE(ctx->config.updater.endpoints.at(0).ends_with("/latest.json"));
    // 4096 bytes is 32 × 32 pixels × 4 channels, the same size icon_rgba(32) must give below.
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
    // Only success is checked here. The rejected cases include a missing part, a leading zero in a
    // core or numeric pre-release field, an empty pre-release identifier, a second '+', a space, a
    // fourth part and a number too large to hold.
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
            // Index order is precedence order, so the expected sign comes from the indices:
            // order[8] ("0.6.1") against order[9] ("0.10.0") expects -1, and each entry against
            // itself expects 0, over all 121 pairs.
            int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(compare(*parse_semver(order[i]), *parse_semver(order[j])), expected) << order[i] << " vs " << order[j];
        }
    // Build metadata plays no part in precedence, so two builds of one version compare equal.
    EXPECT_EQ(compare(*parse_semver("0.6.0+build.1"), *parse_semver("0.6.0+build.2")), 0);
}

// The icon drawn at the installed sizes: at 32 pixels exactly the window and
// tray icon (every pixel wholly a tile or clear), at every size the same
// mosaic in the same place, never the 32-pixel picture stretched.
TEST(Config, TheIconIsTheSameMosaicAtEverySize) {
    const auto at32 = icon_rgba(32);
    ASSERT_EQ(at32.size(), 32u * 32u * 4u);
    int opaque32 = 0;
    // Starting at byte 3 and stepping 4 visits only the alpha byte of each RGBA pixel.
    for (std::size_t i = 3; i < at32.size(); i += 4) {
        EXPECT_TRUE(at32[i] == 0 || at32[i] == 255) << "pixel " << i / 4;
        opaque32 += at32[i] == 255;
    }
    // Nine tiles of 81 opaque pixels each, 729 in all. The 3 × 3 grid of tile centres is sampled
    // below.
    EXPECT_EQ(opaque32, 9 * 81);
    for (int size : {16, 24, 48, 64, 128, 256, 512}) {
        const auto rgba = icon_rgba(size);
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(size) * size * 4) << size;
        auto pixel = [&](double u, double v) {  // at a point given in 32-unit coordinates
            // Scales and truncates a 32-unit point to this size. For example, u = 15.5 gives x = 7
            // at size 16 and x = 248 at size 512.
            int x = static_cast<int>(u * size / 32), y = static_cast<int>(v * size / 32);
            return &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
        };
        // Reads the 32-pixel reference directly, truncating 15.5 to pixel 15.
        auto at = [&](double u, double v) { return &at32[(static_cast<std::size_t>(v) * 32 + static_cast<std::size_t>(u)) * 4]; };
        for (double u : {5.5, 15.5, 25.5})
            for (double v : {5.5, 15.5, 25.5}) {
                EXPECT_EQ(pixel(u, v)[3], 255) << size << " tile centre " << u << "," << v;
                // Each tile centre must keep the reference colour, so the same tile sits in the
                // same place at every size.
                for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel(u, v)[c], at(u, v)[c]) << size << " colour";
            }
        // At size 16, u = 30.9 gives x = 15, the last column, so even the smallest size keeps a
        // clear right edge.
        for (double u : {30.9, 31.5}) EXPECT_EQ(pixel(u, 15.5)[3], 0) << size << " margin " << u;
        if (size >= 32) {  // below that a pixel is wider than the gaps and the first margin
            EXPECT_EQ(pixel(0.2, 15.5)[3], 0) << size << " left margin";
            EXPECT_EQ(pixel(10.5, 15.5)[3], 0) << size << " gap between tiles";
        }
        // Covered area stays the same share of the picture (9 x 81 of 1024 units).
        double covered = 0;
        // Partial alpha counts as partial coverage, so softened tile edges add their share. The
        // expected share is 729 / 1024 ≈ 0.712, within 0.02.
        for (std::size_t i = 3; i < rgba.size(); i += 4) covered += rgba[i] / 255.0;
        EXPECT_NEAR(covered / (size * size), 9 * 81 / 1024.0, 0.02) << size;
    }
    // A zero size gives an empty buffer rather than a picture.
    EXPECT_TRUE(icon_rgba(0).empty());
}
