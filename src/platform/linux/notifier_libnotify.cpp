/*
 * Posts one desktop notification at a time and waits for the answer. The library is started on the
 * first post and kept. The notification is built from the title and body, shown, and released. A
 * failure returns the library's message, or a fixed reason when it gave none.
 */
#include <libnotify/notify.h>

#include "platform/notifier.hpp"

namespace tessel::platform {
namespace {

// The freedesktop notification service over the session bus, through libnotify.
class LibnotifyNotifier final : public Notifier {
public:
    Result<void> post(const std::string& title, const std::string& body) override {
        if (!notify_is_initted() && !notify_init("Tessel"))
            return fail("the notification library could not start");
        NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        if (n == nullptr) return fail("the notification could not be made");
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error) != FALSE;
        // Released before the outcome is checked; only the error and the saved flag are read after
        // this.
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
