// Our StatusNotifierItem against a fake watcher and host on a private bus of
// its own: registering under either watcher name, giving way to the XEmbed
// icon when no watcher takes it, and a host's left click and menu reaching
// the persona as the XEmbed icon's do.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "companion/placement.hpp"
#include "core/glib_ptr.hpp"
#include "platform/shortcut.hpp"
#include "platform/status_notifier.hpp"
#include "support/fake_windows.hpp"

using namespace tessel;
using platform::TrayButton;
using platform::TrayClick;
using platform::TrayIconEvent;

namespace {

GTestDBus* g_bus = nullptr;

// Runs the default main context until `done` holds or ten seconds pass.
template <class Done>
bool spin_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Lets the loop run a moment longer, for answers that must not come.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

glib::Obj<GDBusConnection> connect() {
    glib::ErrorPtr error;
    glib::Obj<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(g_bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, glib::out(error)));
    EXPECT_TRUE(bus) << glib::message_or(error, "no bus");
    return bus;
}

struct Reply {
    glib::Variant value;
    std::string error;
};

// A call through the main loop: the item answers from the same loop.
Reply call(GDBusConnection* bus, const std::string& dest, const char* path, const char* iface, const char* method,
           GVariant* args) {
    struct Pending {
        bool done = false;
        Reply reply;
    } pending;
    g_dbus_connection_call(
        bus, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            glib::ErrorPtr error;
            p->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
            if (error) p->reply.error = error->message;
            p->done = true;
        },
        &pending);
    EXPECT_TRUE(spin_until([&] { return pending.done; })) << method << " got no answer";
    return std::move(pending.reply);
}

// A StatusNotifierWatcher and host in one, on a connection of its own.
class FakeWatcher {
public:
    explicit FakeWatcher(const char* name, bool refuse = false) : m_name(name), m_refuse(refuse) {
        m_bus = connect();
        glib::ErrorPtr error;
        const std::string xml = std::string("<node><interface name='") + name +
                                "'><method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
                                "direction='in'/></method></interface></node>";
        m_node.reset(g_dbus_node_info_new_for_xml(xml.c_str(), glib::out(error)));
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        m_object = g_dbus_connection_register_object(m_bus.get(), "/StatusNotifierWatcher", m_node->interfaces[0],
                                                     &vtable, this, nullptr, glib::out(error));
        EXPECT_NE(m_object, 0u) << glib::message_or(error, "not exported");
        m_own = g_bus_own_name_on_connection(
            m_bus.get(), name, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->m_owned = true; },
            nullptr, this, nullptr);
        EXPECT_TRUE(spin_until([&] { return m_owned; })) << name;
    }
    ~FakeWatcher() {
        g_bus_unown_name(m_own);
        g_dbus_connection_unregister_object(m_bus.get(), m_object);
        g_dbus_connection_close_sync(m_bus.get(), nullptr, nullptr);
    }

    const std::vector<std::string>& items() const { return m_items; }
    GDBusConnection* bus() const { return m_bus.get(); }

    // The host's side: a call on the last item registered.
    Reply item(const char* iface, const char* method, GVariant* args) const {
        return call(m_bus.get(), m_items.back(), "/StatusNotifierItem", iface, method, args);
    }
    Reply menu(const char* method, GVariant* args) const {
        return call(m_bus.get(), m_items.back(), "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", method, args);
    }
    glib::Variant property(const char* iface, const char* name) const {
        Reply r = call(m_bus.get(), m_items.back(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", iface, name));
        EXPECT_EQ(r.error, "") << name;
        if (!r.value) return {};
        glib::Variant boxed(g_variant_get_child_value(r.value.get(), 0));
        return glib::Variant(g_variant_get_variant(boxed.get()));
    }

private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (self->m_refuse)
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "no items here");
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // The item names itself by its unique bus name, as the sender is.
        EXPECT_STREQ(service, sender);
        self->m_items.emplace_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string m_name;
    bool m_refuse = false;
    glib::Obj<GDBusConnection> m_bus;
    glib::Ptr<GDBusNodeInfo, g_dbus_node_info_unref> m_node;
    guint m_object = 0;
    guint m_own = 0;
    bool m_owned = false;
    std::vector<std::string> m_items;
};

class StatusNotifier : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(g_bus);
    }
    static void TearDownTestSuite() {
        g_test_dbus_down(g_bus);
        g_object_unref(g_bus);
        g_bus = nullptr;
    }

    // The persona's tray item, wired to the persona's windows as start-up wires it.
    platform::TraySpec spec() {
        platform::TraySpec s;
        s.id = "pim";
        s.tooltip = "Pim";
        s.menu = {{"pim-open", "Open Tessel", true, ""}, {"", "", true, ""}, {"pim-quit", "Quit Tessel", true, "Cmd+Q"}};
        s.icon_rgba = {10, 20, 30, 255, 40, 50, 60, 128};
        s.icon_width = 2;
        s.icon_height = 1;
        s.on_menu = [this](const std::string& id) { chosen.push_back(id); };
        s.on_icon = [this](const TrayIconEvent& e) {
            clicks.push_back(e);
            companion::on_tray_icon(windows, {}, e);
        };
        return s;
    }
    std::unique_ptr<platform::StatusNotifierItem> start() {
        platform::StatusNotifierHooks hooks;
        hooks.on_registered = [this](bool r) { registered.push_back(r); };
        hooks.on_context_menu = [this](int x, int y) { context_menus.push_back({x, y}); };
        auto item = platform::export_status_notifier_item(spec(), std::move(hooks));
        EXPECT_TRUE(item) << item.error().message;
        return item ? std::move(*item) : nullptr;
    }

    FakeWindows windows;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    std::vector<bool> registered;
    std::vector<std::pair<int, int>> context_menus;
};

std::vector<std::string> strings(GVariant* v) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, v);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

}  // namespace

TEST_F(StatusNotifier, AHostsLeftClickOpensPimAndItsMenuHoldsTheTwoItems) {
    FakeWatcher host("org.kde.StatusNotifierWatcher");
    auto item = start();
    ASSERT_TRUE(spin_until([&] { return !registered.empty(); }));
    EXPECT_EQ(registered, std::vector<bool>{true});
    ASSERT_EQ(host.items().size(), 1u);

    // What a host draws: title, icon (ARGB, network order), and a menu it reads itself.
    const char* kde = "org.kde.StatusNotifierItem";
    EXPECT_STREQ(g_variant_get_string(host.property(kde, "Id").get(), nullptr), "pim");
    EXPECT_STREQ(g_variant_get_string(host.property(kde, "Title").get(), nullptr), "Pim");
    EXPECT_FALSE(g_variant_get_boolean(host.property(kde, "ItemIsMenu").get()));
    EXPECT_STREQ(g_variant_get_string(host.property(kde, "Menu").get(), nullptr), "/StatusNotifierItem/Menu");
    glib::Variant icons = host.property(kde, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(icons.get()), 1u);
    gint32 w = 0;
    gint32 h = 0;
    GVariant* raw = nullptr;
    g_variant_get_child(icons.get(), 0, "(ii@ay)", &w, &h, &raw);
    glib::Variant pixels(raw);
    gsize n = 0;
    const auto* bytes = static_cast<const guint8*>(g_variant_get_fixed_array(pixels.get(), &n, 1));
    EXPECT_EQ(std::vector<guint8>(bytes, bytes + n), (std::vector<guint8>{255, 10, 20, 30, 128, 40, 50, 60}));
    EXPECT_EQ((std::pair{w, h}), (std::pair{2, 1}));
    // The same object answers under the freedesktop name, for hosts that ask so.
    EXPECT_STREQ(g_variant_get_string(host.property("org.freedesktop.StatusNotifierItem", "Id").get(), nullptr), "pim");

    // Activate is the left click: the popover opens under the point, and the
    // next one closes it. A middle click does nothing.
    ASSERT_EQ(host.item(kde, "Activate", g_variant_new("(ii)", 1500, 30)).error, "");
    ASSERT_TRUE(spin_until([&] { return windows.is_visible(companion::POPOVER); }));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].button, TrayButton::left);
    EXPECT_EQ(clicks[0].kind, TrayClick::release);
    EXPECT_EQ(windows.windows[companion::POPOVER].at, (companion::Point{1320, 38}));
    ASSERT_EQ(host.item(kde, "SecondaryActivate", g_variant_new("(ii)", 1500, 30)).error, "");
    EXPECT_TRUE(windows.is_visible(companion::POPOVER));
    ASSERT_EQ(host.item(kde, "Activate", g_variant_new("(ii)", 1500, 30)).error, "");
    EXPECT_FALSE(windows.is_visible(companion::POPOVER));

    // A host that wants us to draw the menu gets it at its point.
    ASSERT_EQ(host.item(kde, "ContextMenu", g_variant_new("(ii)", 7, 9)).error, "");
    EXPECT_EQ(context_menus, (std::vector<std::pair<int, int>>{{7, 9}}));

    // The menu: "Open Tessel", a separator, "Quit Tessel" with its shortcut.
    const gchar* every[] = {nullptr};  // no names: every property
    Reply layout = host.menu("GetLayout", g_variant_new("(ii^as)", 0, -1, every));
    ASSERT_EQ(layout.error, "");
    glib::Variant root(g_variant_get_child_value(layout.value.get(), 1));
    glib::Variant children(g_variant_get_child_value(root.get(), 2));
    ASSERT_EQ(g_variant_n_children(children.get()), 3u);
    std::vector<std::string> seen;
    for (gsize i = 0; i < 3; ++i) {
        glib::Variant boxed(g_variant_get_child_value(children.get(), i));
        glib::Variant child(g_variant_get_variant(boxed.get()));
        glib::Variant props(g_variant_get_child_value(child.get(), 1));
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        std::string line;
        if (g_variant_lookup(props.get(), "label", "&s", &label)) line = label;
        if (g_variant_lookup(props.get(), "type", "&s", &type)) line = type;
        glib::Variant shortcut(g_variant_lookup_value(props.get(), "shortcut", G_VARIANT_TYPE("aas")));
        if (shortcut) {
            glib::Variant keys(g_variant_get_child_value(shortcut.get(), 0));
            for (const auto& k : strings(keys.get())) line += " " + k;
        }
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Open Tessel", "separator", "Quit Tessel Control q"}));

    // Clicks on the entries reach the menu handler by id; the separator and
    // other events do nothing, and an id the menu lacks is an error.
    for (gint32 id : {2, 1, 3})
        ASSERT_EQ(host.menu("Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)).error, "");
    ASSERT_EQ(host.menu("Event", g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u)).error, "");
    EXPECT_EQ(chosen, (std::vector<std::string>{"pim-open", "pim-quit"}));
    EXPECT_NE(host.menu("Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u)).error, "");
    Reply label = host.menu("GetProperty", g_variant_new("(is)", 3, "label"));
    ASSERT_EQ(label.error, "");
    glib::Variant value(g_variant_get_child_value(label.value.get(), 0));
    glib::Variant text(g_variant_get_variant(value.get()));
    EXPECT_STREQ(g_variant_get_string(text.get(), nullptr), "Quit Tessel");
}

TEST_F(StatusNotifier, GivesWayToTheXEmbedIconWhenNoWatcherTakesIt) {
    // No watcher on the bus: one answer, not shown.
    {
        auto item = start();
        ASSERT_TRUE(spin_until([&] { return !registered.empty(); }));
        settle();
        EXPECT_EQ(registered, std::vector<bool>{false});

        // A panel started later takes it; one that restarts takes it again;
        // one that goes away leaves the XEmbed icon to show.
        auto host = std::make_optional<FakeWatcher>("org.freedesktop.StatusNotifierWatcher");
        ASSERT_TRUE(spin_until([&] { return registered.size() == 2; }));
        EXPECT_EQ(host->items().size(), 1u);
        host.reset();
        ASSERT_TRUE(spin_until([&] { return registered.size() == 3; }));
        host.emplace("org.freedesktop.StatusNotifierWatcher");
        ASSERT_TRUE(spin_until([&] { return registered.size() == 4; }));
        EXPECT_EQ(host->items().size(), 1u);
        EXPECT_EQ(registered, (std::vector<bool>{false, true, false, true}));
    }

    // A watcher that refuses the item: the XEmbed icon shows, and the item
    // does not ask it again and again.
    registered.clear();
    FakeWatcher refusing("org.kde.StatusNotifierWatcher", true);
    auto item = start();
    ASSERT_TRUE(spin_until([&] { return !registered.empty(); }));
    settle();
    EXPECT_EQ(registered, std::vector<bool>{false});
}

TEST(TrayAccelerators, ReadAsTheGlobalShortcutAndAsAMenuShortcut) {
    struct Case {
        const char* accelerator;
        const char* keybinder;  // nullptr: unreadable
        std::vector<std::string> dbusmenu;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+O", "<Ctrl><Shift>O", {"Control", "Shift", "o"}},
        {"Cmd+Q", "<Ctrl>Q", {"Control", "q"}},
        {"Alt+F4", "<Alt>F4", {"Alt", "F4"}},
        {"Super+Space", "<Super>Space", {"Super", "Space"}},
        {"", nullptr, {}},
        {"Ctrl+", nullptr, {}},
        {"Ctrl+A+B", nullptr, {}},
        {"Shift", nullptr, {}},
    };
    for (const auto& c : cases) {
        auto keys = platform::to_keybinder(c.accelerator);
        if (c.keybinder == nullptr)
            EXPECT_FALSE(keys) << c.accelerator;
        else
            EXPECT_EQ(keys.value_or("?"), c.keybinder) << c.accelerator;
        EXPECT_EQ(platform::to_dbusmenu_shortcut(c.accelerator), c.dbusmenu) << c.accelerator;
    }
}
