#include "shell/identity.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "core/ascii.hpp"
#include "core/glib_ptr.hpp"

namespace tessel::shell {

WindowClass window_class(const manifest::Config& config) {
    WindowClass c;
    c.instance = ascii::lower(config.product_name);
    c.klass = config.product_name;
    return c;
}

void name_program(const manifest::Config& config) {
    // GTK derives the class from the program file's name otherwise, so a copy
    // renamed (or the test build "tessel-next") would group apart.
    const WindowClass c = window_class(config);
    g_set_prgname(c.instance.c_str());
    g_set_application_name(config.product_name.c_str());
    gdk_set_program_class(c.klass.c_str());
}

void set_default_window_icon() {
    std::vector<glib::Obj<GdkPixbuf>> pixbufs;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        auto rgba = manifest::icon_rgba(size);
        if (rgba.empty()) continue;
        glib::Bytes bytes(g_bytes_new(rgba.data(), rgba.size()));
        glib::Obj<GdkPixbuf> pixbuf(
            gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
        if (pixbuf) pixbufs.push_back(std::move(pixbuf));
    }
    // GTK takes its own references to the pictures in the list.
    GList* icons = nullptr;
    for (const auto& pixbuf : pixbufs) icons = g_list_append(icons, pixbuf.get());
    glib::Ptr<GList, g_list_free> list(icons);
    gtk_window_set_default_icon_list(list.get());
}

}  // namespace tessel::shell
