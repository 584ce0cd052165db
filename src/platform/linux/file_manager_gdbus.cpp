#include <gio/gio.h>

#include <memory>

#include "core/glib_ptr.hpp"
#include "platform/file_manager.hpp"

namespace tessel::platform {
namespace {

// org.freedesktop.FileManager1.ShowItems on the session bus: Nautilus, Dolphin,
// Nemo, Caja and Thunar answer it; without a bus or a service the caller opens
// the containing folder instead.
class FreedesktopFileManager final : public FileManager {
public:
    ShowOutcome show_items(const std::vector<std::string>& paths, std::chrono::milliseconds limit) override {
        glib::ErrorPtr error;
        glib::Obj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
        if (!bus) return ShowOutcome::unavailable;

        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& path : paths) {
            glib::Obj<GFile> file(g_file_new_for_path(path.c_str()));
            glib::Chars uri(g_file_get_uri(file.get()));
            g_variant_builder_add(&uris, "s", uri.get());
        }
        // The bus may start an installed file manager on demand; a name nobody
        // provides fails at once, so the fallback is not held up.
        glib::Variant reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, glib::out(error)));
        if (reply) return ShowOutcome::shown;
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return ShowOutcome::timed_out;
        return ShowOutcome::unavailable;
    }
};

}  // namespace

std::shared_ptr<FileManager> desktop_file_manager() { return std::make_shared<FreedesktopFileManager>(); }

}  // namespace tessel::platform
