#include <gio/gio.h>

#include <string_view>

#include "core/glib_ptr.hpp"
#include "core/log.hpp"
#include "platform/notifier.hpp"

namespace tessel::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

std::string reason_of(const glib::ErrorPtr& error) { return glib::message_or(error, "no reason given"); }

// One notification on its way: asked for the service's capabilities, then
// shown. Owned by the call in flight and freed when the last answer is in.
struct Posting {
    glib::Obj<GDBusConnection> bus;
    std::string title;
    std::string body;
    Notifier::Outcome outcome;

    void finish(Result<void> result) {
        if (outcome) outcome(result);
        delete this;
    }
};

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    auto* posting = static_cast<Posting*>(data);
    glib::ErrorPtr error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
    if (!reply) return posting->finish(fail(reason_of(error)));
    posting->finish({});
}

void show(Posting* posting, bool markup) {
    std::string text = posting->body;
    // An assessment named "Q&A <draft>" is text, not markup: a service that
    // reads markup would garble it or refuse the notification.
    if (markup) {
        glib::Chars escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
        text = escaped.get();
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(posting->bus.get(), SERVICE, OBJECT, INTERFACE, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Tessel", 0u, "", posting->title.c_str(), text.c_str(),
                                         &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(NOTIFY_LIMIT.count()),
                           nullptr, on_shown, posting);
}

// Asked at each post, as the service may be replaced while Tessel runs.
void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* posting = static_cast<Posting*>(data);
    glib::ErrorPtr error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, glib::out(error)));
    if (!reply) {
        // A service that is there but silent would keep the next call waiting
        // just as long: give up now. Any other refusal leaves plain text.
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return posting->finish(fail(reason_of(error)));
        return show(posting, false);
    }
    bool markup = false;
    {
        // Through "..." a handle passes only as a plain pointer.
        GVariantIter* raw = nullptr;
        g_variant_get(reply.get(), "(as)", &raw);
        glib::VariantIter caps(raw);
        const gchar* cap = nullptr;
        while (g_variant_iter_next(caps.get(), "&s", &cap))
            if (std::string_view(cap) == "body-markup") markup = true;
    }
    reply.reset();
    show(posting, markup);
}

gboolean start(gpointer data) {
    auto* posting = static_cast<Posting*>(data);
    g_dbus_connection_call(posting->bus.get(), SERVICE, OBJECT, INTERFACE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(NOTIFY_LIMIT.count()), nullptr, on_capabilities,
                           posting);
    return G_SOURCE_REMOVE;
}

// The freedesktop notification service over the session bus. Nothing here
// waits for the service: a service that takes a call and never answers would
// otherwise hold every window until D-Bus gave up (about 25 s). Each call is
// made without blocking, its answer arrives on the main loop, and each has a
// short limit of its own.
class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(Outcome outcome) : m_outcome(std::move(outcome)) {}

    Result<void> post(const std::string& title, const std::string& body) override {
        glib::ErrorPtr error;
        // The bus connection is made once per process and then shared.
        glib::Obj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, glib::out(error)));
        if (!bus) return fail(reason_of(error));
        auto* posting = new Posting{std::move(bus), title, body, m_outcome};
        // Answers are delivered where the calls start: on the main loop, even
        // when a post comes from another thread.
        g_main_context_invoke(nullptr, start, posting);
        return {};
    }

private:
    Outcome m_outcome;
};

}  // namespace

std::shared_ptr<Notifier> desktop_notifier(Notifier::Outcome outcome) {
    if (!outcome) {
        outcome = [](const Result<void>& result) {
            if (!result) log::warn("companion", "the desktop did not show a notification (" + result.error().message + ")");
        };
    }
    return std::make_shared<DesktopNotifier>(std::move(outcome));
}

}  // namespace tessel::platform
