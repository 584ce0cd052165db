/*
 * Decides whether Pim may post a notification, and posts it through a desktop notifier that is
 * shared across threads. notify checks the on switch, then the quiet hours read by parse_hm, then
 * the id, then the saved record of posted ids. It records and saves the id before calling the
 * post, nudge and said sinks. use_notifier and notifier share one mutex-guarded pointer, so
 * start-up can install the notifier while commands read it.
 */
#include "companion/notify.hpp"

#include <algorithm>
#include <mutex>

#include "companion/state.hpp"
#include "core/log.hpp"

namespace tessel::companion {
namespace {

constexpr const char* MODULE = "companion";
constexpr std::string_view SPACE = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(SPACE);
    return text.substr(first, last - first + 1);
}

// Digits only, one optional leading "+"; the value is capped while reading so a
// long run of digits cannot wrap round to a valid hour.
std::optional<std::uint32_t> whole(std::string_view text) {
    // Example: " +07 " trims to "+07", drops the plus and reads 7; "7a" or "" give nothing.
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping at 100000 keeps value*10+9 well inside 32 bits; "99999999" ends at 100000, which
        // parse_hm then rejects as an hour.
        value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 100000);
    }
    return value;
}

std::mutex g_notifier_mutex;
std::shared_ptr<platform::Notifier> g_notifier;

}  // namespace

void use_notifier(std::shared_ptr<platform::Notifier> n) {
    std::lock_guard lock(g_notifier_mutex);
    g_notifier = std::move(n);
}

std::shared_ptr<platform::Notifier> notifier() {
    std::lock_guard lock(g_notifier_mutex);
    // Returns a copy of the pointer, so the caller keeps its notifier alive even if another one is
    // installed meanwhile.
    return g_notifier;
}

std::optional<std::uint32_t> parse_hm(std::string_view text) {
    text = trim(text);
    const auto colon = text.find(':');
    // Only the first colon splits, so "1:2:3" fails on its minutes.
    if (colon == std::string_view::npos) return std::nullopt;
    auto hours = whole(text.substr(0, colon));
    auto minutes = whole(text.substr(colon + 1));
    if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
    // Example: "7:05" gives 425, "23:59" gives 1439.
    return *hours * 60 + *minutes;
}

bool in_quiet_hours(std::string_view from_text, std::string_view to_text, std::uint32_t now) {
    auto from = parse_hm(from_text);
    auto to = parse_hm(to_text);
    if (!from || !to || *from == *to) return false;
    // Across midnight, from "22:00" (1320) to "07:00" (420): now 1380 or 300 is quiet, now 600 is
    // not.
    if (*from >= *to) return !(now < *from && now >= *to);
    // Same-day window, from 60 to 120: quiet from 60 up to 119.
    return !(now < *from || now >= *to);
}

NotifyOutcome notify(const std::optional<std::filesystem::path>& app_data, const NotifySettings& settings,
                     const std::string& id, const std::string& title, const std::string& body, std::uint32_t now,
                     const NotifySinks& sinks) {
    if (settings.notify != "on") return NotifyOutcome::off;
    if (in_quiet_hours(settings.quiet_from, settings.quiet_to, now)) return NotifyOutcome::quiet;
    if (trim(id).empty()) return NotifyOutcome::blank;
    auto loaded = read_state(app_data);
    // A record that is there but cannot be read cannot take the id either, so
    // the same notification would come back every minute: hold it back.
    if (!loaded.may_save()) return NotifyOutcome::no_record;
    auto& state = loaded.state;
    if (std::find(state.notified.begin(), state.notified.end(), id) != state.notified.end())
        return NotifyOutcome::already;
    // Recorded and saved before posting, so a failed post is never retried for this id.
    remember_notified(state, id);
    save_state(app_data, state);

    // With no post sink, shown stays true.
    bool shown = true;
    if (sinks.post) {
        if (auto posted = sinks.post(title, body); !posted) {
            shown = false;
            log::warn(MODULE, "the desktop did not show a notification (" + posted.error().message + ")");
        }
    }
    if (sinks.nudge) sinks.nudge();
    if (sinks.said) sinks.said(title);
    log::info(MODULE, "notified: " + id);
    return shown ? NotifyOutcome::posted : NotifyOutcome::refused_by_desktop;
}

}  // namespace tessel::companion
