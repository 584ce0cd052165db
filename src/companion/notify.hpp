#pragma once
// Pim's desktop notifications: whether one may be posted now (switched on,
// outside the quiet hours, not posted before), and posting it with the orb's
// and the notch's nudge. The candidates come from the workspace.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/notifier.hpp"

namespace tessel::companion {

// "H:MM" or "HH:MM" (spaces around either side allowed, one leading "+" per
// side) as minutes of the day 0..1439; nothing for anything else.
std::optional<std::uint32_t> parse_hm(std::string_view text);

// True when `now` (minutes of the day) lies inside the quiet hours. Quiet hours
// hold only when both times read and differ; a window with from >= to runs
// across midnight.
bool in_quiet_hours(std::string_view from, std::string_view to, std::uint32_t now);

// The three settings read at every call.
struct NotifySettings {
    std::string notify = "on";  // "pimNotify": on only when exactly "on"
    std::string quiet_from = "22:00";
    std::string quiet_to = "07:00";
};

// Where a posted notification goes.
struct NotifySinks {
    std::function<Result<void>(const std::string& title, const std::string& body)> post;  // the desktop service
    std::function<void()> nudge;                                                         // "pim://nudge" to every window
    std::function<void(const std::string& title)> said;                                  // the notch's persona line
};

// What one offer of a candidate came to.
enum class NotifyOutcome { posted, refused_by_desktop, off, quiet, blank, already, no_record };

// The body of "pim_notify": decides, records the id before posting, posts,
// nudges the orb and the notch. Only `posted` answers true; a notification the
// desktop refused stays recorded and still nudges, so it is never posted twice.
NotifyOutcome notify(const std::optional<std::filesystem::path>& app_data, const NotifySettings& settings,
                     const std::string& id, const std::string& title, const std::string& body, std::uint32_t now,
                     const NotifySinks& sinks);

// The desktop service the "pim_notify" command posts through; start-up installs
// platform::desktop_notifier(). With none installed, nothing is shown.
void use_notifier(std::shared_ptr<platform::Notifier> notifier);
std::shared_ptr<platform::Notifier> notifier();

}  // namespace tessel::companion
