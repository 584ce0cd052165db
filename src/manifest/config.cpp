/*
 * Builds the application's startup context: the fixed configuration, its parsed version, package
 * details and a default icon. parse_semver splits off build metadata, then the pre-release, then
 * reads three numbers, rejecting leading zeros. compare orders versions by semantic-version
 * precedence and ignores build metadata. icon_rgba renders the logo mosaic at sizes from 1 to 4096
 * pixels by supersampling. build_context runs these in order and fails if the version text or the
 * development server address is invalid.
 */
#include "manifest/config.hpp"

#include <charconv>

namespace tessel::manifest {

namespace {
bool parse_number(std::string_view text, std::uint64_t& out) {
    // "0" is allowed but "01" is not. A sign is rejected by from_chars, and a value beyond 64 bits
    // gives an error.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; in a pre-release a
// numeric identifier has no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
        // Build identifiers may keep leading zeros, for example "b.007"; pre-release numbers may
        // not.
        if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // For example, "9" against "10" is decided by length, so 9 < 10 without converting to
        // integers.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers come first
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    const std::string whole(text);
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        // The build part is split first, so a '-' inside it never counts as the pre-release dash;
        // "1.2.3+" fails because its build part is empty.
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
        if (!valid_identifiers(v.build, false)) return fail("invalid version: bad build part in " + whole);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        // Splits at the first '-', so "1.2.3-a-b" has pre-release "a-b".
        v.pre = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (!valid_identifiers(v.pre, true)) return fail("invalid version: bad pre-release part in " + whole);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        std::string_view piece = i < 2 ? text.substr(0, dot) : text;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, *parts[i]))
            return fail("invalid version: " + whole);
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return v;
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a pre-release ranks higher, so 1.0.0-rc.1 < 1.0.0.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        size_t dx = x.find('.'), dy = y.find('.');
        if (int c = compare_identifier(x.substr(0, dx), y.substr(0, dy)); c != 0) return c;
        bool xe = dx == std::string_view::npos, ye = dy == std::string_view::npos;
        // For example, 1.0.0-alpha < 1.0.0-alpha.1, because the identifiers agree until "alpha"
        // runs out.
        if (xe || ye) return xe == ye ? 0 : (xe ? -1 : 1);  // fewer identifiers come first
        x.remove_prefix(dx + 1);
        y.remove_prefix(dy + 1);
    }
}

const WindowEntry* Context::window(std::string_view label) const {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    // The returned pointer points into config.windows and stays valid only while that vector is
    // unchanged.
    return nullptr;
}

Config config() {
    Config c;
    c.version = version_text();
    // A single default window entry.
    c.windows.push_back(WindowEntry{});
    c.csp = std::string(CSP);
    c.updater.endpoints = {std::string(UPDATE_ENDPOINT)};
    c.updater.pubkey = std::string(UPDATE_PUBKEY);
    return c;
}

std::vector<std::uint8_t> icon_rgba(int size) {
    // The logo's mosaic on a 32-unit grid: three rows of three 9-unit tiles
    // with 1-unit gaps from (1, 1). Each pixel is sampled 4 x 4 times, so at
    // 32 pixels every pixel is wholly in or out and at other sizes the edges
    // are smoothed rather than the 32-pixel picture stretched.
    static constexpr std::uint8_t PALETTE[4][3] = {{47, 93, 80}, {214, 140, 69}, {96, 130, 182}, {190, 82, 72}};
    if (size <= 0 || size > 4096) return {};
    constexpr int SAMPLES = 4;
    const auto n = static_cast<std::size_t>(size);
    std::vector<std::uint8_t> rgba(n * n * 4, 0);
    // unit is grid units per pixel: 1.0 at 32 pixels and 0.5 at 64. The "- 1.0" shifts the grid so
    // tiles start at (1, 1).
    const double unit = 32.0 / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int hits = 0, tile = -1;
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx) {
                    double u = (x + (sx + 0.5) / SAMPLES) * unit - 1.0;
                    double v = (y + (sy + 0.5) / SAMPLES) * unit - 1.0;
                    if (u < 0 || v < 0) continue;
                    int cx = static_cast<int>(u / 10), cy = static_cast<int>(v / 10);
                    // Tile cx covers [10cx, 10cx + 9); a sample in the 1-unit gap or past the
                    // third tile counts as a miss.
                    if (cx > 2 || cy > 2 || u - cx * 10 >= 9 || v - cy * 10 >= 9) continue;
                    ++hits;
                    tile = cx + cy * 2;
                }
            if (hits == 0) continue;
            // The colour is that of the last sample that hit, so a pixel straddling two tiles
            // takes the later one's colour.
            const auto* c = PALETTE[tile % 4];
            auto* p = &rgba[(static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
            // Alpha is the hit fraction rounded to nearest: 8 of 16 hits gives (2040 + 8) / 16 =
            // 128.
            p[3] = static_cast<std::uint8_t>((255 * hits + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
        }
    return rgba;
}

Result<Context> build_context() {
    Context ctx;
    ctx.config = config();
    auto version = parse_semver(ctx.config.version);
    if (!version) return std::unexpected(version.error());
    ctx.version = *version;
    if (!ctx.config.dev_url.starts_with("http://")) return fail("invalid development server address");
    ctx.package = PackageInfo{ctx.config.product_name, "Alder+ desktop app", "Fernwick", "app", *version};
    ctx.default_icon_rgba = icon_rgba(32);
    return ctx;
}

}  // namespace tessel::manifest
