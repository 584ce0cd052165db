#pragma once
// The persona's menu-bar item: an icon with a menu on right click, and icon
// clicks reported to the program. On Linux it is a status icon in the panel's
// system tray, which reports left and right clicks alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tessel::platform {

struct TrayMenuItem {
    std::string id;  // empty: a separator
    std::string text;
    bool enabled = true;
    std::string accelerator;  // shown only
};

struct TrayRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool in_pixels = false;  // pixels must be divided by the scale factor to give points
};

enum class TrayButton { left, right, middle };
enum class TrayClick { press, release, double_click, enter, move, leave };

struct TrayIconEvent {
    TrayButton button = TrayButton::left;
    TrayClick kind = TrayClick::release;
    TrayRect rect;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::vector<std::uint8_t> icon_rgba;  // empty: no icon
    int icon_width = 0, icon_height = 0;
    bool icon_is_template = false;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
    // Whether a system tray shows the item now; called with each change.
    std::function<void(bool embedded)> on_embedded;
};

class Tray {
public:
    virtual ~Tray() = default;
};

class TrayFactory {
public:
    virtual ~TrayFactory() = default;
    // Builds the item; it lives as long as the returned handle.
    virtual Result<std::unique_ptr<Tray>> build(TraySpec spec) = 0;
};

TrayFactory& desktop_tray();

}  // namespace tessel::platform
