// The tray item as a StatusNotifierItem over GDBus: the item object (under
// both the KDE and the freedesktop interface names, as hosts ask for either),
// its menu as a com.canonical.dbusmenu object, the registration with
// whichever StatusNotifierWatcher owns its name on the session bus, and
// whether that watcher has a host that shows it.
#include <gio/gio.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "platform/linux/status_notifier_watcher.hpp"
#include "platform/shortcut.hpp"
#include "platform/status_notifier.hpp"

namespace tessel::platform {
namespace {

constexpr std::string_view MODULE = "tray";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/StatusNotifierItem/Menu";
// The order of these names is the order of preference: update takes the first one that has an
// owner, and m_slots, m_watches and m_with all index into this list.
constexpr const char* const* WATCHERS = STATUS_NOTIFIER_WATCHERS;
constexpr std::size_t WATCHER_COUNT = std::size(STATUS_NOTIFIER_WATCHERS);
// Both names are exported at ITEM_PATH with one vtable, so a host reaching either interface sees
// the same properties and gets the same calls.
constexpr std::array<const char*, 2> ITEM_INTERFACES = {"org.kde.StatusNotifierItem",
                                                        "org.freedesktop.StatusNotifierItem"};

// The '@' stands for the interface name and is filled in by with_interface once for each entry of
// ITEM_INTERFACES before the text is parsed.
constexpr const char* ITEM_XML = R"(<node><interface name='@'>
<property name='Category' type='s' access='read'/>
<property name='Id' type='s' access='read'/>
<property name='Title' type='s' access='read'/>
<property name='Status' type='s' access='read'/>
<property name='WindowId' type='i' access='read'/>
<property name='IconThemePath' type='s' access='read'/>
<property name='IconName' type='s' access='read'/>
<property name='IconPixmap' type='a(iiay)' access='read'/>
<property name='OverlayIconName' type='s' access='read'/>
<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>
<property name='AttentionIconName' type='s' access='read'/>
<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>
<property name='AttentionMovieName' type='s' access='read'/>
<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>
<property name='ItemIsMenu' type='b' access='read'/>
<property name='Menu' type='o' access='read'/>
<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>
<method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>
<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/><signal name='NewOverlayIcon'/>
<signal name='NewToolTip'/><signal name='NewStatus'><arg name='status' type='s'/></signal>
</interface></node>)";

// Every method declared here has a branch in on_menu_call, and every property has a branch in
// on_menu_property.
constexpr const char* MENU_XML = R"(<node><interface name='com.canonical.dbusmenu'>
<property name='Version' type='u' access='read'/>
<property name='TextDirection' type='s' access='read'/>
<property name='Status' type='s' access='read'/>
<property name='IconThemePath' type='as' access='read'/>
<method name='GetLayout'><arg type='i' name='parentId' direction='in'/><arg type='i' name='recursionDepth' direction='in'/>
<arg type='as' name='propertyNames' direction='in'/><arg type='u' name='revision' direction='out'/>
<arg type='(ia{sv}av)' name='layout' direction='out'/></method>
<method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/><arg type='as' name='propertyNames' direction='in'/>
<arg type='a(ia{sv})' name='properties' direction='out'/></method>
<method name='GetProperty'><arg type='i' name='id' direction='in'/><arg type='s' name='name' direction='in'/>
<arg type='v' name='value' direction='out'/></method>
<method name='Event'><arg type='i' name='id' direction='in'/><arg type='s' name='eventId' direction='in'/>
<arg type='v' name='data' direction='in'/><arg type='u' name='timestamp' direction='in'/></method>
<method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/><arg type='ai' name='idErrors' direction='out'/></method>
<method name='AboutToShow'><arg type='i' name='id' direction='in'/><arg type='b' name='needUpdate' direction='out'/></method>
<method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/><arg type='ai' name='updatesNeeded' direction='out'/>
<arg type='ai' name='idErrors' direction='out'/></method>
<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/><arg type='a(ias)' name='removedProps'/></signal>
<signal name='LayoutUpdated'><arg type='u' name='revision'/><arg type='i' name='parent'/></signal>
<signal name='ItemActivationRequested'><arg type='i' name='id'/><arg type='u' name='timestamp'/></signal>
</interface></node>)";

using NodeInfo = glib::Ptr<GDBusNodeInfo, g_dbus_node_info_unref>;
// A list of texts borrowed from a message ("^a&s"): only the list is ours.
using Names = glib::Ptr<const gchar*, g_free>;

// Parses the introspection text into a node that owns its interface infos; callers take
// interfaces[0], so the text must declare at least one interface. A parse failure becomes a failed
// Result carrying GLib's message, or "unknown" when no error was set.
Result<NodeInfo> parse_node(std::string xml) {
    glib::ErrorPtr error;
    NodeInfo node(g_dbus_node_info_new_for_xml(xml.c_str(), glib::out(error)));
    if (!node) return fail("The tray item's bus interface could not be read: " + glib::message_or(error, "unknown") + ".");
    return node;
}

// Copies the text and swaps its first '@' for the name; with no '@', find returns npos and replace
// throws, so the text must hold one.
std::string with_interface(std::string_view xml, const char* name) {
    std::string out(xml);
    out.replace(out.find('@'), 1, name);
    return out;
}

// Keeps its own copy of the spec's data, so property reads and clicks never go back to the
// TraySpec. It is created by make_unique and never moved, which keeps the Slot addresses handed to
// GLib valid.
class Item final : public StatusNotifierItem {
public:
    // The icon is converted to ARGB once, here; a size that does not match the pixel buffer leaves
    // m_argb empty, and the item then offers no pixmap.
    Item(const TraySpec& spec, StatusNotifierHooks hooks)
        : m_id(spec.id),
          m_title(spec.tooltip),
          m_menu(spec.menu),
          m_argb(to_status_notifier_argb(spec.icon_rgba, spec.icon_width, spec.icon_height)),
          m_icon_width(spec.icon_width),
          m_icon_height(spec.icon_height),
          m_on_menu(spec.on_menu),
          m_on_icon(spec.on_icon),
          m_hooks(std::move(hooks)) {}

    // Teardown goes from the outside in. Watches are dropped first, so no appear or vanish
    // callback reaches update during destruction. The pending registration call is cancelled next,
    // so on_registered returns before touching this. The exported objects go last, so no host call
    // lands on freed members. Zero ids belong to steps that start never reached.
    ~Item() override {
        for (guint id : m_watches)
            if (id != 0) g_bus_unwatch_name(id);
        stop_call();
        for (guint id : m_objects)
            if (id != 0) g_dbus_connection_unregister_object(m_bus.get(), id);
    }

    // Connects, exports the item under both interface names and then the menu, and finally starts
    // watching each watcher name. Any failure returns at once; objects already exported stay in
    // m_objects and are unregistered by the destructor when the caller drops the item.
    Result<void> start() {
        glib::ErrorPtr error;
        m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
        if (!m_bus) return fail("The session bus could not be reached: " + glib::message_or(error, "unknown") + ".");

        // The vtables are static so they outlive every registration; this is passed as user data,
        // and the static callbacks cast it back.
        static const GDBusInterfaceVTable item_vtable{on_item_call, on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable{on_menu_call, on_menu_property, nullptr, {}};
        for (std::size_t i = 0; i < ITEM_INTERFACES.size(); ++i) {
            auto node = parse_node(with_interface(ITEM_XML, ITEM_INTERFACES[i]));
            if (!node) return std::unexpected(node.error());
            if (auto ok = export_object(ITEM_PATH, node->get()->interfaces[0], &item_vtable); !ok) return ok;
        }
        auto menu = parse_node(MENU_XML);
        if (!menu) return std::unexpected(menu.error());
        if (auto ok = export_object(MENU_PATH, menu->get()->interfaces[0], &menu_vtable); !ok) return ok;

        // Both first answers come from the main loop; the item reports once
        // it knows where it stands.
        for (std::size_t i = 0; i < WATCHER_COUNT; ++i)
            m_watches[i] = g_bus_watch_name_on_connection(m_bus.get(), WATCHERS[i], G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                          on_appeared, on_vanished, &m_slots[i], nullptr);
        // Success here means only that the objects are on the bus; whether the item is shown
        // arrives later through m_hooks.on_shown.
        return {};
    }

private:
    // Per-watcher-name state, set only by that name's watch callbacks: answered turns true at the
    // first callback and stays true, and owner holds the name's current unique owner.
    struct Slot {
        Item* self = nullptr;
        std::size_t index = 0;
        bool answered = false;
        std::string owner;  // empty: no watcher under this name
    };
    // none: not registered with anyone; pending: the register call is out; registered: the watcher
    // took the item; refused: the call failed or timed out, and the item waits until the chosen
    // watcher or its owner changes.
    enum class State { none, pending, registered, refused };

    // Registers one object with this as user data and records its id for the destructor; GDBus
    // returns 0 on failure, and a 0 is never recorded.
    Result<void> export_object(const char* path, GDBusInterfaceInfo* info, const GDBusInterfaceVTable* vtable) {
        glib::ErrorPtr error;
        const guint id = g_dbus_connection_register_object(m_bus.get(), path, info, vtable, this, nullptr,
                                                           glib::out(error));
        if (id == 0)
            return fail("The tray item could not be put on the session bus: " + glib::message_or(error, "unknown") +
                        ".");
        m_objects.push_back(id);
        return {};
    }

    // ---- registration --------------------------------------------------

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        // The first answer when the name has an owner, and again whenever a new owner appears;
        // owner is that owner's unique name, kept so that a restarted watcher can be told apart
        // from the same one.
        auto* slot = static_cast<Slot*>(data);
        slot->answered = true;
        slot->owner = owner;
        slot->self->update();
    }
    static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
        // This is also the first answer when the name has no owner at all.
        auto* slot = static_cast<Slot*>(data);
        slot->answered = true;
        slot->owner.clear();
        slot->self->update();
    }

    // Cancelling makes the pending reply arrive as G_IO_ERROR_CANCELLED, which on_registered
    // ignores; dropping m_host stops host reports about the old watcher.
    void stop_call() {
        if (m_call) g_cancellable_cancel(m_call.get());
        m_call.reset();
        m_host.reset();
    }

    // Nothing is decided until every name has answered, so a preferred watcher that is slow to
    // answer is not passed over for a later one. Example: slot 0 has no owner and slot 1 has
    // ":1.42", so the item registers with index 1. If slot 0 later gets an owner, chosen becomes
    // 0, the registration with 1 is dropped, and the item registers with 0.
    void update() {
        for (const Slot& s : m_slots)
            if (!s.answered) return;
        std::optional<std::size_t> chosen;
        for (const Slot& s : m_slots)
            if (!s.owner.empty()) {
                chosen = s.index;
                break;
            }
        // The watcher we were with went away or was replaced: a new one knows
        // nothing of the item.
        if (m_state != State::none && (!chosen || *chosen != m_with || m_slots[*chosen].owner != m_with_owner)) {
            stop_call();
            m_state = State::none;
        }
        // A refused state blocks a new attempt here until the check above resets it to none.
        if (m_state == State::none && chosen) register_with(*chosen);
        // Reports even when nothing changed; report itself suppresses repeats.
        report();
    }

    void register_with(std::size_t index) {
        m_state = State::pending;
        m_with = index;
        m_with_owner = m_slots[index].owner;
        // A watcher with no host shows nothing: the item is registered all the
        // same, for a host that comes later finds it there, but it counts as
        // shown only while the watcher says a host is registered.
        m_host = std::make_unique<WatcherHost>(m_bus.get(), WATCHERS[index], m_with_owner, [this](bool host) {
            log::info(MODULE, std::string(WATCHERS[m_with]) +
                                  (host ? " has a host that shows items" : " has no host that shows items"));
            report();
        });
        // A fresh cancellable per attempt, so stop_call cancels only this call.
        m_call.reset(g_cancellable_new());
        // The item is named by this connection's unique name, the same connection its objects were
        // exported on at ITEM_PATH; an empty string is sent if there is none.
        const char* me = g_dbus_connection_get_unique_name(m_bus.get());
        // NO_AUTO_START keeps the bus from launching a watcher for this call. A call still
        // unanswered after STATUS_NOTIFIER_CALL_LIMIT_MS fails, and that failure counts as a
        // refusal below.
        g_dbus_connection_call(m_bus.get(), WATCHERS[index], STATUS_NOTIFIER_WATCHER_PATH, WATCHERS[index],
                               "RegisterStatusNotifierItem", g_variant_new("(s)", me != nullptr ? me : ""), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, STATUS_NOTIFIER_CALL_LIMIT_MS, m_call.get(), on_registered, this);
    }

    // data may point at an item already destroyed once the call was cancelled, so the cancel check
    // must come before any use of it.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        glib::ErrorPtr error;
        glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
        // A cancelled call belongs to an item that moved on or is gone.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* self = static_cast<Item*>(data);
        // The call is over; clearing m_call keeps a later stop_call from cancelling a finished
        // call.
        self->m_call.reset();
        if (reply) {
            self->m_state = State::registered;
            log::info(MODULE, std::string("the tray item is registered with ") + WATCHERS[self->m_with]);
        } else {
            // Tried once per watcher: it is asked again only when it restarts.
            self->m_state = State::refused;
            self->m_host.reset();
            log::warn(MODULE, std::string(WATCHERS[self->m_with]) + " did not take the tray item (" +
                                  glib::message_or(error, "no answer") + ")");
        }
        self->report();
    }

    // Shown: registered with a watcher that has a host. Told once both
    // answers are in, and again with each change.
    void report() {
        // While the register call is out, the last reported value stands.
        if (m_state == State::pending) return;
        // The registered state implies m_host is set. host() stays empty until the watcher's
        // answer about its host has arrived, and the report waits for that answer.
        if (m_state == State::registered && !m_host->host()) return;
        // Every other state (none or refused) counts as not shown.
        const int now = m_state == State::registered && *m_host->host() ? 1 : 0;
        // m_reported starts at -1, so the first settled state is always told, even a hidden one:
        // with no watcher at all, the hook gets false once both names have answered.
        if (now == m_reported) return;
        m_reported = now;
        if (m_hooks.on_shown) m_hooks.on_shown(now == 1);
    }

    // ---- the item ------------------------------------------------------

    GVariant* pixmaps() const {
        // At most one pixmap: the whole icon at its own size, with m_argb's bytes copied into the
        // variant. An empty m_argb gives an empty list.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        if (!m_argb.empty()) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, m_argb.data(), m_argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", m_icon_width, m_icon_height, bytes);
        }
        return g_variant_builder_end(&list);
    }

    static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

    // Returns a floating variant that GDBus consumes, or nullptr for a name the item does not
    // answer. Only the pixmap carries a picture: every name-based icon property is an empty
    // string, and Status is always Active.
    GVariant* item_property(std::string_view name) const {
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(m_id.c_str());
        if (name == "Title") return g_variant_new_string(m_title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return pixmaps();
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        // The tooltip's fields are icon name, icon pixmaps, title and body; only the title is
        // filled, with the same text as Title.
        if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), m_title.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Points the host at the dbusmenu object exported in start at MENU_PATH.
        if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
        return nullptr;
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError** error, gpointer data) {
        GVariant* value = static_cast<Item*>(data)->item_property(name);
        if (value == nullptr)
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "The tray item has no property %s.", name);
        return value;
    }

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Item*>(data);
        const std::string_view name(method);
        gint32 x = 0;
        gint32 y = 0;
        // Scroll carries (is), not (ii), so it is not read as two ints; x and y stay 0 for it.
        if (name != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
        // Answered first: what a click sets off may take a while, and the host
        // waits for nothing.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate" || name == "SecondaryActivate") {
            if (!self->m_on_icon) return;
            TrayIconEvent event;
            // Activate maps to the left button and SecondaryActivate to the middle one; both
            // arrive as a release with no press before it.
            event.button = name == "Activate" ? TrayButton::left : TrayButton::middle;
            event.kind = TrayClick::release;
            // Hosts give the point of the click on the screen, in pixels.
            event.rect = {static_cast<double>(x), static_cast<double>(y), 0, 0, true};
            self->m_on_icon(event);
        } else if (name == "ContextMenu") {
            // Scroll, and any other method, is answered and otherwise ignored.
            if (self->m_hooks.on_context_menu) self->m_hooks.on_context_menu(x, y);
        }
    }

    // ---- the menu ------------------------------------------------------
    // Item ids: 0 is the root, n + 1 the menu's entry n.

    bool known(gint32 id) const { return id >= 0 && static_cast<std::size_t>(id) <= m_menu.size(); }
    // known accepts the root and every entry, ids 0 to size; entry maps an id to its TrayMenuItem,
    // or to nullptr for the root and for anything out of range. With three entries, ids 0 to 3 are
    // known, and id 2 is m_menu[1].
    const TrayMenuItem* entry(gint32 id) const {
        return id > 0 && static_cast<std::size_t>(id) <= m_menu.size() ? &m_menu[id - 1] : nullptr;
    }

    // A null or empty list asks for every property.
    static bool wanted(const char* const* names, const char* name) {
        if (names == nullptr || names[0] == nullptr) return true;
        for (const char* const* n = names; *n != nullptr; ++n)
            if (std::string_view(*n) == name) return true;
        return false;
    }

    // Builds the property dict for one id, keeping only the names that pass wanted. The root gets
    // only children-display; an entry with an empty id is a separator; any other entry gets label,
    // enabled, visible and, when the accelerator converts to keys, shortcut.
    GVariant* menu_properties(gint32 id, const char* const* names) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // Values are built floating; one that is not wanted is sunk and then dropped, so it does
        // not leak.
        const auto add = [&](const char* name, GVariant* value) {
            if (wanted(names, name))
                g_variant_builder_add(&props, "{sv}", name, value);
            else
                g_variant_unref(g_variant_ref_sink(value));
        };
        const TrayMenuItem* item = entry(id);
        if (item == nullptr) {
            add("children-display", g_variant_new_string("submenu"));
        } else if (item->id.empty()) {
            add("type", g_variant_new_string("separator"));
        } else {
            add("label", g_variant_new_string(item->text.c_str()));
            add("enabled", g_variant_new_boolean(item->enabled ? TRUE : FALSE));
            add("visible", g_variant_new_boolean(TRUE));
            // shortcut is a list of key combinations; this menu always gives exactly one
            // combination, made of the converted keys in order.
            const auto keys = to_dbusmenu_shortcut(item->accelerator);
            if (!keys.empty()) {
                GVariantBuilder one;
                g_variant_builder_init(&one, G_VARIANT_TYPE("as"));
                for (const auto& k : keys) g_variant_builder_add(&one, "s", k.c_str());
                GVariantBuilder all;
                g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
                g_variant_builder_add_value(&all, g_variant_builder_end(&one));
                add("shortcut", g_variant_builder_end(&all));
            }
        }
        return g_variant_builder_end(&props);
    }

    // The menu is one level deep: only the root has children.
    GVariant* layout(gint32 id, gint32 depth, const char* const* names) const {
        // Each node is (id, properties, children as variants). At the root, any depth other than 0
        // (including -1) lists every entry with depth 0, so entries carry no children. With two
        // entries, GetLayout(0, -1) yields (0, {children-display}, [<(1, {...}, [])>, <(2, {...},
        // [])>]), while asking for id 1 gives its properties and no children.
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0)
            for (std::size_t i = 0; i < m_menu.size(); ++i)
                g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i + 1), 0, names));
        return g_variant_new("(i@a{sv}@av)", id, menu_properties(id, names), g_variant_builder_end(&children));
    }

    // A click on an entry, after the host has had its answer.
    void clicked(gint32 id) const {
        // Separators, disabled entries and the root never reach m_on_menu; any other entry passes
        // its own id string.
        const TrayMenuItem* item = entry(id);
        if (item != nullptr && !item->id.empty() && item->enabled && m_on_menu) m_on_menu(item->id);
    }

    static void unknown_item(GDBusMethodInvocation* invocation, gint32 id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "The tray menu has no item %d.", id);
    }

    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // Nothing in these branches changes the item, so the handler works through a const
        // pointer.
        const auto* self = static_cast<const Item*>(data);
        const std::string_view name(method);
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = 0;
            const gchar** raw = nullptr;
            // The names are borrowed from parameters and live as long as it does; Names frees only
            // the array when the branch ends.
            g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &raw);
            const Names names(raw);
            if (!self->known(parent)) return unknown_item(invocation, parent);
            // The revision is always 1, because m_menu is never changed after construction and so
            // the layout never changes.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth, names.get())));
        } else if (name == "GetGroupProperties") {
            // ids owns the child value; list points into it and is valid only while ids lives.
            glib::Variant ids(g_variant_get_child_value(parameters, 0));
            const gchar** raw = nullptr;
            g_variant_get_child(parameters, 1, "^a&s", &raw);
            const Names names(raw);
            gsize count = 0;
            const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            const auto add = [&](gint32 id) {
                if (self->known(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, self->menu_properties(id, names.get()));
            };
            // No ids asks for every item.
            if (count == 0)
                for (std::size_t i = 0; i <= self->m_menu.size(); ++i) add(static_cast<gint32>(i));
            // Unknown ids are left out of the answer rather than failing the call. With an empty
            // request, the loop above has already added ids 0 to size, and this loop does nothing.
            for (gsize i = 0; i < count; ++i) add(list[i]);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* property = nullptr;
            // &s borrows the property name from parameters, which lives through this call.
            g_variant_get(parameters, "(i&s)", &id, &property);
            if (!self->known(id)) return unknown_item(invocation, id);
            // A one-name list, so that menu_properties builds only the asked property.
            const char* names[] = {property, nullptr};
            // menu_properties returns a floating dict; sinking it gives props the reference that
            // it later drops.
            glib::Variant props(g_variant_ref_sink(self->menu_properties(id, names)));
            glib::Variant value(g_variant_lookup_value(props.get(), property, nullptr));
            // A property the entry lacks, such as shortcut on an entry with no accelerator or
            // label on the root, is an error rather than an empty value.
            if (!value)
                return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                             "The tray menu's item %d has no property %s.", id,
                                                             property);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            // The event's data and timestamp are skipped by passing nullptr.
            g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
            if (!self->known(id)) return unknown_item(invocation, id);
            const bool click = std::string_view(event) == "clicked";
            // The reply goes first, as in on_item_call; any event other than clicked is accepted
            // and ignored.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (click) self->clicked(id);
        } else if (name == "EventGroup") {
            std::vector<gint32> clicks;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            glib::VariantIter iter;
            g_variant_get(parameters, "(a(isvu))", glib::out(iter));
            gint32 id = 0;
            const gchar* event = nullptr;
            // g_variant_iter_loop frees each round's values itself, so event points into the
            // current child only.
            while (g_variant_iter_loop(iter.get(), "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (!self->known(id))
                    g_variant_builder_add(&errors, "i", id);
                else if (std::string_view(event) == "clicked")
                    clicks.push_back(id);
            }
            // Unknown ids are returned in idErrors while the rest still apply; clicks run after
            // the reply, in the order they were sent.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (gint32 c : clicks) self->clicked(c);
        } else if (name == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(parameters, "(i)", &id);
            if (!self->known(id)) return unknown_item(invocation, id);
            // FALSE because the menu never needs an update before showing.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            glib::Variant ids(g_variant_get_child_value(parameters, 0));
            gsize count = 0;
            const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            for (gsize i = 0; i < count; ++i)
                if (!self->known(list[i])) g_variant_builder_add(&errors, "i", list[i]);
            // updatesNeeded is always empty for the same reason; only unknown ids are returned.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                          g_variant_builder_end(&errors)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "The tray menu has no method %s.", method);
        }
    }

    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError** error, gpointer) {
        const std::string_view n(name);
        // Fixed values, none of which depends on the item.
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "The tray menu has no property %s.", name);
        return nullptr;
    }

    // Copies taken from the TraySpec at construction; nothing in this class changes them
    // afterwards.
    std::string m_id;
    std::string m_title;
    std::vector<TrayMenuItem> m_menu;
    // Pixel data in ARGB order, width*height*4 bytes, or empty when the spec's size did not match
    // its buffer.
    std::vector<std::uint8_t> m_argb;
    int m_icon_width = 0;
    int m_icon_height = 0;
    std::function<void(const std::string&)> m_on_menu;
    std::function<void(const TrayIconEvent&)> m_on_icon;
    StatusNotifierHooks m_hooks;

    glib::Obj<GDBusConnection> m_bus;
    // Ids of the exported objects, unregistered by the destructor.
    std::vector<guint> m_objects;
    // One Slot per watcher name, each listed by hand with its own index; the list must match
    // WATCHER_COUNT, and each Slot's address is the user data of that name's watch.
    std::array<Slot, WATCHER_COUNT> m_slots{Slot{this, 0, false, {}}, Slot{this, 1, false, {}}};
    // Zero until start sets them; the destructor skips zeros.
    std::array<guint, WATCHER_COUNT> m_watches{};
    // The cancellable of the register call in flight, or null when no call is out.
    glib::Obj<GCancellable> m_call;
    std::unique_ptr<WatcherHost> m_host;  // the chosen watcher's host, while registering or registered
    State m_state = State::none;
    // Index into WATCHERS of the watcher last registered with; it means something only while
    // m_state is not none.
    std::size_t m_with = 0;
    // The owner seen at registration; a different owner under the same name means the watcher
    // restarted.
    std::string m_with_owner;
    // -1 before the first report, then 0 or 1 for the last value given to on_shown.
    int m_reported = -1;
};

}  // namespace

// Reorders each 4-byte pixel from R,G,B,A to A,R,G,B and leaves the byte values unchanged.
// Example: bytes 10,20,30,255 become 255,10,20,30. A non-positive size, or a buffer not exactly
// width*height*4 bytes long, gives an empty result.
std::vector<std::uint8_t> to_status_notifier_argb(const std::vector<std::uint8_t>& rgba, int width, int height) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return {};
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

Result<std::unique_ptr<StatusNotifierItem>> export_status_notifier_item(const TraySpec& spec,
                                                                        StatusNotifierHooks hooks) {
    // Building and starting are separate steps so that start can fail with a message. On failure,
    // item is destroyed when this returns, which unregisters whatever start had already exported.
    auto item = std::make_unique<Item>(spec, std::move(hooks));
    if (auto ok = item->start(); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<StatusNotifierItem>(std::move(item));
}

}  // namespace tessel::platform
