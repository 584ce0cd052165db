#include <gio/gio.h>

#include <memory>

#include "platform/file_manager.hpp"

namespace tessel::platform {
namespace {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct CharFree {
    void operator()(gchar* s) const { g_free(s); }
};

// org.freedesktop.FileManager1.ShowItems on the session bus: Nautilus, Dolphin,
// Nemo, Caja and Thunar answer it; without a bus or a service the caller opens
// the containing folder instead.
class FreedesktopFileManager final : public FileManager {
public:
    ShowOutcome show_items(const std::vector<std::string>& paths, std::chrono::milliseconds limit) override {
        GError* raw = nullptr;
        std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!bus) return ShowOutcome::unavailable;

        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& path : paths) {
            std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
            std::unique_ptr<gchar, CharFree> uri(g_file_get_uri(file.get()));
            g_variant_builder_add(&uris, "s", uri.get());
        }
        raw = nullptr;
        // The bus may start an installed file manager on demand; a name nobody
        // provides fails at once, so the fallback is not held up.
        std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &raw));
        error.reset(raw);
        if (reply) return ShowOutcome::shown;
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return ShowOutcome::timed_out;
        return ShowOutcome::unavailable;
    }
};

}  // namespace

std::shared_ptr<FileManager> desktop_file_manager() { return std::make_shared<FreedesktopFileManager>(); }

}  // namespace tessel::platform
