// Our StatusNotifierItem against a fake watcher and host on a private bus of
// its own: registering under either watcher name, giving way to the XEmbed
// icon when no watcher takes it or the watcher has no host, and a host's left
// click and menu reaching the persona as the XEmbed icon's do.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "companion/placement.hpp"
#include "core/glib_ptr.hpp"
#include "fake_watcher.hpp"
#include "platform/shortcut.hpp"
#include "platform/status_notifier.hpp"
#include "support/fake_windows.hpp"

using namespace tessel;
using platform::TrayButton;
using platform::TrayClick;
using platform::TrayIconEvent;

namespace {

GTestDBus* g_bus = nullptr;

using test::Announce;
using test::spin_until;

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

// The watcher on the test's private bus, and the host's side of it: calls on
// the last item registered.
class FakeWatcher : public test::FakeWatcher {
public:
    explicit FakeWatcher(const char* name, test::WatcherOptions options = {})
        : test::FakeWatcher(g_test_dbus_get_bus_address(g_bus), name, options) {}

    Reply item(const char* iface, const char* method, GVariant* args) const {
        return call(bus(), items().back(), "/StatusNotifierItem", iface, method, args);
    }
    Reply menu(const char* method, GVariant* args) const {
        return call(bus(), items().back(), "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", method, args);
    }
    glib::Variant property(const char* iface, const char* name) const {
        Reply r = call(bus(), items().back(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", iface, name));
        EXPECT_EQ(r.error, "") << name;
        if (!r.value) return {};
        glib::Variant boxed(g_variant_get_child_value(r.value.get(), 0));
        return glib::Variant(g_variant_get_variant(boxed.get()));
    }
    // A round trip to the item: whatever the item sent this watcher before
    // answering has been handled once this returns.
    void round_trip() const {
        const Reply r = call(bus(), caller(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                             g_variant_new("(is)", 0, "vertical"));
        EXPECT_EQ(r.error, "");
    }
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
        hooks.on_shown = [this](bool r) { shown.push_back(r); };
        hooks.on_context_menu = [this](int x, int y) { context_menus.push_back({x, y}); };
        auto item = platform::export_status_notifier_item(spec(), std::move(hooks));
        EXPECT_TRUE(item) << item.error().message;
        return item ? std::move(*item) : nullptr;
    }

    FakeWindows windows;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> clicks;
    std::vector<bool> shown;  // what the item told of being shown, in order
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
    ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<bool>{true});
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
    // No watcher on the bus: not shown.
    {
        auto item = start();
        ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));

        // A panel started later takes it; one that restarts takes it again;
        // one that goes away leaves the XEmbed icon to show. Each answer is
        // waited for in turn, so a stray one would stand out in the list.
        auto host = std::make_optional<FakeWatcher>("org.freedesktop.StatusNotifierWatcher");
        ASSERT_TRUE(spin_until([&] { return shown.size() == 2; }));
        EXPECT_EQ(host->items().size(), 1u);
        host.reset();
        ASSERT_TRUE(spin_until([&] { return shown.size() == 3; }));
        host.emplace("org.freedesktop.StatusNotifierWatcher");
        ASSERT_TRUE(spin_until([&] { return shown.size() == 4; }));
        EXPECT_EQ(host->items().size(), 1u);
        EXPECT_EQ(shown, (std::vector<bool>{false, true, false, true}));
    }

    // A watcher that refuses the item: the XEmbed icon shows, and the item
    // does not ask it again and again. The refusal is answered before the
    // report, and a round trip to the item brings in anything it sent after.
    shown.clear();
    FakeWatcher refusing("org.kde.StatusNotifierWatcher", {.refuse = true});
    auto item = start();
    ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
    ASSERT_EQ(refusing.registrations(), 1);
    refusing.round_trip();
    EXPECT_EQ(refusing.registrations(), 1);
    EXPECT_EQ(shown, std::vector<bool>{false});
}

// A watcher that owns its name with no host behind it shows nothing: the item
// registers there all the same, yet counts as shown only while a host is, as
// each kind of watcher tells it.
TEST_F(StatusNotifier, IsShownOnlyWhileTheWatcherHasAHost) {
    for (const auto& c : test::ANNOUNCE_CASES) {
        SCOPED_TRACE(c.what);
        shown.clear();
        FakeWatcher watcher("org.kde.StatusNotifierWatcher", {.host = false});
        auto item = start();
        ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
        EXPECT_EQ(watcher.items().size(), 1u);
        EXPECT_EQ(shown, std::vector<bool>{false});

        // A host arriving late takes the item; going, it leaves it unseen.
        watcher.set_host(true, c.how);
        ASSERT_TRUE(spin_until([&] { return shown.size() == 2; }));
        watcher.set_host(false, c.how);
        ASSERT_TRUE(spin_until([&] { return shown.size() == 3; }));
        watcher.set_host(true, c.how);
        ASSERT_TRUE(spin_until([&] { return shown.size() == 4; }));
        EXPECT_EQ(shown, (std::vector<bool>{false, true, false, true}));
        // Registered once: the host finds the item at the watcher.
        EXPECT_EQ(watcher.registrations(), 1);
    }
}

TEST_F(StatusNotifier, OneHostLeavingWhileAnotherStaysKeepsTheItemShown) {
    FakeWatcher watcher("org.kde.StatusNotifierWatcher");
    auto item = start();
    ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
    const int reads = watcher.host_reads();
    // "A host left" while the watcher still has another: the item asks, and stays.
    g_dbus_connection_emit_signal(watcher.bus(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostUnregistered", nullptr, nullptr);
    ASSERT_TRUE(spin_until([&] { return watcher.host_reads() > reads; }));
    watcher.round_trip();
    EXPECT_EQ(shown, std::vector<bool>{true});
}

TEST_F(StatusNotifier, AWatcherThatCannotSayItHasAHostIsNotTrusted) {
    FakeWatcher watcher("org.kde.StatusNotifierWatcher", {.host_property = false});
    auto item = start();
    ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
    EXPECT_EQ(watcher.items().size(), 1u);
    EXPECT_EQ(shown, std::vector<bool>{false});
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
