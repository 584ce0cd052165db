#include "manifest/config.hpp"

#include <charconv>

namespace tessel::manifest {

namespace {
bool parse_number(std::string_view text, std::uint64_t& out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}
}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
        if (v.build.empty()) return fail("invalid version: empty build part");
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (v.pre.empty()) return fail("invalid version: empty pre-release part");
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view piece = i < 2 ? text.substr(0, dot) : text;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, *parts[i]))
            return fail("invalid version: " + std::string(piece));
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

const WindowEntry* Context::window(std::string_view label) const {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

Config config() {
    Config c;
    c.windows.push_back(WindowEntry{});
    c.csp = std::string(CSP);
    c.updater.endpoints = {std::string(UPDATE_ENDPOINT)};
    c.updater.pubkey = std::string(UPDATE_PUBKEY);
    return c;
}

namespace {
// The mosaic of the product's logo at 32 x 32, drawn rather than stored.
std::vector<std::uint8_t> default_icon() {
    static constexpr std::uint8_t PALETTE[4][3] = {{47, 93, 80}, {214, 140, 69}, {96, 130, 182}, {190, 82, 72}};
    std::vector<std::uint8_t> rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            int cx = (x - 1) / 10, cy = (y - 1) / 10;
            bool inside = x >= 1 && y >= 1 && (x - 1) % 10 < 9 && (y - 1) % 10 < 9 && cx < 3 && cy < 3;
            if (!inside) continue;
            const auto* c = PALETTE[(cx + cy * 2) % 4];
            auto* p = &rgba[static_cast<size_t>((y * 32 + x) * 4)];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return rgba;
}
}  // namespace

Result<Context> build_context() {
    Context ctx;
    ctx.config = config();
    auto version = parse_semver(ctx.config.version);
    if (!version) return std::unexpected(version.error());
    ctx.version = *version;
    if (!ctx.config.dev_url.starts_with("http://")) return fail("invalid development server address");
    ctx.package = PackageInfo{ctx.config.product_name, "Alder+ desktop app", "Fernwick", "app", *version};
    ctx.default_icon_rgba = default_icon();
    return ctx;
}

}  // namespace tessel::manifest
