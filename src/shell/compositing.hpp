#pragma once
// Whether the web views composite their layers on the GPU. On a software GL
// renderer (a virtual display, a machine without a GPU driver) compositing
// costs far more memory and start-up time than the pages gain, so it is off
// there and left on where rendering is done in hardware.
#include <optional>
#include <string>

namespace tessel::shell {

struct GlFacts {
    std::optional<std::string> override_choice;  // TESSEL_COMPOSITING: "on" or "off"
    std::optional<std::string> always_software;  // LIBGL_ALWAYS_SOFTWARE
    std::optional<std::string> gallium_driver;   // GALLIUM_DRIVER
    bool has_render_node = false;                // a /dev/dri render node can be opened
    bool x11 = false;                            // the display is an X11 one
    bool x11_direct_rendering = false;           // that X server offers DRI2 or DRI3
};

/** True when the GL that the web views would get renders in software. */
bool software_gl(const GlFacts& facts);

/** True when the web views should composite on the GPU. */
bool use_compositing(const GlFacts& facts);

/**
 * The script every page runs before its own: it tells the page whether its
 * view composites. Without compositing WebKit draws no backdrop blur, so the
 * page draws its translucent surfaces solid instead of letting text show through.
 */
std::string rendering_script(bool compositing);

/** True when a GPU render node (/dev/dri/renderD*) can be opened. */
bool render_node_opens();

}  // namespace tessel::shell
