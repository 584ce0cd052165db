// The menu-bar item on Linux, in one of two forms. Where a
// StatusNotifierWatcher takes our own StatusNotifierItem and has a host that
// shows it (KDE, GNOME's AppIndicator extension, most Wayland-era panels),
// that item is the tray item: its host calls Activate on a left click. Everywhere else it is a
// GtkStatusIcon in an XEmbed system tray, which reports left clicks as well as
// right clicks ("popup-menu"). Only one of the two shows at a time, so a
// desktop that bridges XEmbed icons into its host never shows two.
#include <gtk/gtk.h>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "platform/shortcut.hpp"
#include "platform/status_notifier.hpp"
#include "platform/tray.hpp"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tessel::platform {
namespace {

class StatusIconTray final : public Tray {
public:
    explicit StatusIconTray(TraySpec spec) : m_spec(std::move(spec)) {}
    ~StatusIconTray() override {
        m_item.reset();
        m_icon.reset();
        if (m_menu != nullptr) gtk_widget_destroy(m_menu);
    }

    Result<void> build() {
        m_menu = gtk_menu_new();
        g_object_ref_sink(m_menu);
        for (const auto& item : m_spec.menu) {
            GtkWidget* widget = nullptr;
            if (item.id.empty()) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
                if (!item.accelerator.empty()) {
                    // Shown only: the accelerator text beside the label.
                    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
                    auto keys = to_keybinder(item.accelerator);
                    if (GTK_IS_ACCEL_LABEL(label) && keys) {
                        guint key = 0;
                        GdkModifierType mods{};
                        gtk_accelerator_parse(keys->c_str(), &key, &mods);
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), gdk_keyval_to_lower(key), mods);
                    }
                }
                g_object_set_data_full(G_OBJECT(widget), "tessel-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
        }
        gtk_widget_show_all(m_menu);

        if (!m_spec.icon_rgba.empty()) {
            glib::Bytes bytes(g_bytes_new(m_spec.icon_rgba.data(), m_spec.icon_rgba.size()));
            glib::Obj<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                  m_spec.icon_width, m_spec.icon_height,
                                                                  m_spec.icon_width * 4));
            m_icon.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
        } else {
            m_icon.reset(gtk_status_icon_new());
        }
        if (!m_icon) return fail("The tray item could not be created.");
        gtk_status_icon_set_name(m_icon.get(), m_spec.id.c_str());
        gtk_status_icon_set_tooltip_text(m_icon.get(), m_spec.tooltip.c_str());
        gtk_status_icon_set_title(m_icon.get(), m_spec.tooltip.c_str());
        g_signal_connect(m_icon.get(), "button-release-event", G_CALLBACK(on_release), this);
        // The menu opens on a right click only.
        g_signal_connect(m_icon.get(), "popup-menu", G_CALLBACK(on_popup), this);
        // An XEmbed tray taking or dropping the icon.
        g_signal_connect(m_icon.get(), "notify::embedded", G_CALLBACK(on_embedded), this);
        // Hidden until we know whether a StatusNotifier host shows the item:
        // an XEmbed icon shown meanwhile would reach such a host's bridge.
        gtk_status_icon_set_visible(m_icon.get(), FALSE);
        StatusNotifierHooks hooks;
        hooks.on_shown = [this](bool shown) { gtk_status_icon_set_visible(m_icon.get(), shown ? FALSE : TRUE); };
        hooks.on_context_menu = [this](int, int) { popup_menu(); };
        auto item = export_status_notifier_item(m_spec, std::move(hooks));
        if (item) {
            m_item = std::move(*item);
        } else {
            log::warn("tray", item.error().message);
            gtk_status_icon_set_visible(m_icon.get(), TRUE);
        }
        return {};
    }

private:
    static void on_item(GtkMenuItem* item, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessel-id"));
        if (tray->m_spec.on_menu && id != nullptr) tray->m_spec.on_menu(id);
    }

    static gboolean on_release(GtkStatusIcon* icon, GdkEventButton* ev, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        if (ev->button != 1 || !tray->m_spec.on_icon) return FALSE;
        TrayIconEvent event;
        event.button = TrayButton::left;
        event.kind = TrayClick::release;
        GdkRectangle area{};
        GtkOrientation orientation{};
        if (gtk_status_icon_get_geometry(icon, nullptr, &area, &orientation))
            event.rect = {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                          static_cast<double>(area.height), true};
        tray->m_spec.on_icon(event);
        return TRUE;
    }

    static void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer self) {
        auto* tray = static_cast<StatusIconTray*>(self);
        if (tray->m_spec.on_embedded) tray->m_spec.on_embedded(gtk_status_icon_is_embedded(icon) == TRUE);
    }

    static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) { static_cast<StatusIconTray*>(self)->popup_menu(); }

    void popup_menu() { gtk_menu_popup_at_pointer(GTK_MENU(m_menu), nullptr); }

    TraySpec m_spec;
    glib::Obj<GtkStatusIcon> m_icon;
    std::unique_ptr<StatusNotifierItem> m_item;
    GtkWidget* m_menu = nullptr;
};

class StatusIconFactory final : public TrayFactory {
public:
    Result<std::unique_ptr<Tray>> build(TraySpec spec) override {
        auto tray = std::make_unique<StatusIconTray>(std::move(spec));
        if (auto ok = tray->build(); !ok) return std::unexpected(ok.error());
        return std::unique_ptr<Tray>(std::move(tray));
    }
};

}  // namespace

TrayFactory& desktop_tray() {
    static StatusIconFactory factory;
    return factory;
}

}  // namespace tessel::platform

G_GNUC_END_IGNORE_DEPRECATIONS
