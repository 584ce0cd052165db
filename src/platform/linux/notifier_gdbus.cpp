#include <libnotify/notify.h>

#include <string_view>

#include "platform/notifier.hpp"

namespace tessel::platform {
namespace {

// True when the running service reads markup in bodies; asked at each post, as
// the service may be replaced while Tessel runs.
bool reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next)
        if (c->data != nullptr && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// The freedesktop notification service over the session bus, through libnotify.
class LibnotifyNotifier final : public Notifier {
public:
    Result<void> post(const std::string& title, const std::string& body) override {
        if (!notify_is_initted() && !notify_init("Tessel"))
            return fail("the notification library could not start");
        // An assessment named "Q&A <draft>" is text, not markup: a service
        // that reads markup would garble it or refuse the notification.
        std::string text = body;
        if (reads_markup()) {
            gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            text = escaped;
            g_free(escaped);
        }
        NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
        if (n == nullptr) return fail("the notification could not be made");
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error) != FALSE;
        g_object_unref(n);
        if (shown) return {};
        std::string reason = error != nullptr && error->message != nullptr ? error->message : "no reason given";
        if (error != nullptr) g_error_free(error);
        return fail(reason);
    }
};

}  // namespace

std::shared_ptr<Notifier> desktop_notifier() { return std::make_shared<LibnotifyNotifier>(); }

}  // namespace tessel::platform
