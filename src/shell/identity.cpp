#include "shell/identity.hpp"

#include <gtk/gtk.h>

#include <cctype>

namespace tessel::shell {

WindowClass window_class(const manifest::Config& config) {
    WindowClass c;
    for (char ch : config.product_name) c.instance += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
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
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        auto rgba = manifest::icon_rgba(size);
        if (rgba.empty()) continue;
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
        g_bytes_unref(bytes);
        if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace tessel::shell
