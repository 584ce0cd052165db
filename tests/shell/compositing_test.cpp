/*
 * Checks use_compositing, which decides from GlFacts whether the view composites, and
 * rendering_script, which tells the page that answer. Each table row starts from a hardware X11
 * setup and changes only the facts it names.
 */
#include "shell/compositing.hpp"

#include <gtest/gtest.h>

namespace {

using tessel::shell::GlFacts;

// Every fact that allows compositing is set, so this baseline answers true.
GlFacts hardware_x11() {
    GlFacts f;
    f.has_render_node = true;
    f.x11 = true;
    f.x11_direct_rendering = true;
    return f;
}

struct Case {
    const char* name;
    GlFacts facts;
    bool compositing;
};

TEST(Compositing, FollowsTheRenderer) {
    auto with = [](auto change) {
        GlFacts f = hardware_x11();
        change(f);
        return f;
    };
    // An always_software of "0" or empty does not count. Software driver names match regardless of
    // case. An on or off override wins whichever way the renderer points and also ignores case. An
    // unrecognized override leaves the renderer's answer. On Wayland, direct rendering is not
    // needed.
    const Case cases[] = {
        {"GPU with direct rendering on X11", hardware_x11(), true},
        {"GPU on Wayland", with([](GlFacts& f) { f.x11 = false; f.x11_direct_rendering = false; }), true},
        {"virtual X server without direct rendering", with([](GlFacts& f) { f.x11_direct_rendering = false; }), false},
        {"no GPU device", with([](GlFacts& f) { f.has_render_node = false; }), false},
        {"no GPU device on Wayland", with([](GlFacts& f) { f.has_render_node = false; f.x11 = false; }), false},
        {"software GL forced", with([](GlFacts& f) { f.always_software = "1"; }), false},
        {"software GL flag set to 0", with([](GlFacts& f) { f.always_software = "0"; }), true},
        {"software GL flag empty", with([](GlFacts& f) { f.always_software = ""; }), true},
        {"llvmpipe driver", with([](GlFacts& f) { f.gallium_driver = "LLVMpipe"; }), false},
        {"softpipe driver", with([](GlFacts& f) { f.gallium_driver = "softpipe"; }), false},
        {"hardware gallium driver", with([](GlFacts& f) { f.gallium_driver = "radeonsi"; }), true},
        {"asked off on a GPU", with([](GlFacts& f) { f.override_choice = "off"; }), false},
        {"asked on under software GL", with([](GlFacts& f) { f.override_choice = "ON"; f.has_render_node = false; }), true},
        {"an unknown choice follows the renderer", with([](GlFacts& f) { f.override_choice = "maybe"; f.has_render_node = false; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(tessel::shell::use_compositing(c.facts), c.compositing) << c.name;
}

}  // namespace

namespace {

// The page reads window.__tesselRendering.compositing, and takes only a plain
// false as "no blur can be drawn".
TEST(Compositing, ThePageIsToldWhetherTheViewComposites) {
    using tessel::shell::rendering_script;
    EXPECT_NE(rendering_script(false).find("'__tesselRendering',{value:Object.freeze({compositing:false})"),
              std::string::npos);
    EXPECT_NE(rendering_script(true).find("'__tesselRendering',{value:Object.freeze({compositing:true})"),
              std::string::npos);
    // Set once, before the page's own scripts: nothing on the page can change it.
    EXPECT_NE(rendering_script(false).find("writable:false"), std::string::npos);
    // Together with writable:false, this fixes the property once it is defined.
    EXPECT_NE(rendering_script(false).find("configurable:false"), std::string::npos);
}

}  // namespace
