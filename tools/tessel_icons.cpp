// tessel-icons FOLDER: writes the application's icon as
// FOLDER/<size>x<size>/apps/<identifier>.png at the sizes desktops look for,
// drawn from the same mosaic as the window icon. `make install` runs it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "manifest/config.hpp"

int main(int argc, char** argv) {
    // Status 2 marks a usage error, kept apart from status 1 for a folder or file that could not
    // be made.
    if (argc != 2) {
        std::cerr << "usage: tessel-icons FOLDER\n";
        return 2;
    }
    const std::string identifier = tessel::manifest::config().identifier;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const auto folder = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        // The error_code overload reports failure instead of throwing, and a folder that already
        // exists is not an error.
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            std::cerr << "The icon folder " << folder << " could not be made: " << ec.message() << "\n";
            return 1;
        }
        auto rgba = tessel::manifest::icon_rgba(size);
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        // Rows are read as size*4 bytes, four 8-bit channels with alpha, so size 16 gives 64-byte
        // rows. The pixbuf keeps its own reference to the bytes, so ours is dropped next.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
        g_bytes_unref(bytes);
        GError* error = nullptr;
        const auto file = folder / (identifier + ".png");
        // Short-circuiting skips the save when no pixbuf was made. In that case error stays null,
        // so the message gains no reason.
        const bool saved = pixbuf != nullptr && gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (!saved) {
            std::cerr << "The icon " << file << " could not be written" << (error ? std::string(": ") + error->message : "")
                      << "\n";
            if (error) g_error_free(error);
            // The tool stops at the first failing size, and the sizes already written stay on
            // disk.
            return 1;
        }
    }
    return 0;
}
