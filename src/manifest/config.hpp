#pragma once
// The program's fixed description of itself, compiled in. Nothing here is read
// from disk, and no setting of the student changes it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessel::manifest {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    bool operator==(const SemVer&) const = default;
};
Result<SemVer> parse_semver(std::string_view text);
// Precedence: negative, zero or positive. The build part takes no part, and a
// pre-release comes before its plain release.
int compare(const SemVer& a, const SemVer& b);
// The text of the running program's version (one source file holds it, so a
// test build can carry a different one).
std::string version_text();

struct WindowEntry {
    std::string label = "main";
    std::string url = "index.html";
    bool create = false;
    std::string title = "Tessel";
    double width = 1440, height = 900;
    double min_width = 1100, min_height = 700;
    bool center = true;
    bool drag_drop_enabled = false;
    bool hidden_title = true;
    // "Overlay" has no GTK counterpart: the system frame stays and the page's
    // drag regions move the window.
    std::string title_bar_style = "Overlay";
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool visible = true, focus = true, decorations = true, shadow = true;
    bool transparent = false, always_on_top = false, visible_on_all_workspaces = false, skip_taskbar = false;
    bool incognito = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
};

struct Config {
    std::string product_name = "Tessel";
    std::string version = "0.6.0";
    std::string identifier = "com.fernwick.tessel";
    std::string dev_url = "http://localhost:5173/";
    std::string frontend_dist = "../dist";
    std::vector<WindowEntry> windows;
    std::string csp;
    UpdaterConfig updater;
};

struct PackageInfo {
    std::string name, description, authors, crate_name;
    SemVer version;
};

// The assembled, read-only context the shell is built from.
struct Context {
    Config config;
    PackageInfo package;
    SemVer version;
    std::vector<std::uint8_t> default_icon_rgba;  // 32 x 32 RGBA
    const WindowEntry* window(std::string_view label) const;
};

inline constexpr std::string_view CSP =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob: asset: "
    "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'";
inline constexpr std::string_view UPDATE_ENDPOINT = "https://tessel.fernwick.app/latest.json";
inline constexpr std::string_view UPDATE_PUBKEY = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkZCMDY0NjgxQUMwMkZGQwpSV1Q4TDhBYWFHU3diMGFuSThpTjlWa2x3TVliUWNYWFBHQlVma2tVc002MElRdnk3SVExaTc1Ugo=";

Config config();
// The application's icon drawn at `size` x `size` pixels as RGBA (empty for a
// size out of range); at 32 it is the default window icon.
std::vector<std::uint8_t> icon_rgba(int size);
// Builds the context; a failure here is a fault of the build, not of the student's data.
Result<Context> build_context();

}  // namespace tessel::manifest
