#pragma once
// The notch's entry points for the rest of the application: the persona's
// status as the workspace sees it, re-placing the persona, Pim's lines, and
// the toggle and close requests of the shortcut, the orb and the popover.
// Callable from any thread: whatever touches the panel is posted to the main
// thread, where the installed panel consumes it in order.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "notch/machine.hpp"
#include "notch/shared.hpp"

namespace tessel::notch {

// What the status is built from, read fresh on every call.
struct StatusFacts {
    PersonaPrefs prefs;
    bool notch_exists = false;
    bool docked = false;
    std::string pim_home_setting;  // "pimHome" as the settings give it
    bool offer_open = false;       // the one-time offer in "pim.json"
    bool tray_host = true;         // a tray host shows the tray item
};

struct NotchStatus {
    Home home = Home::Orb;
    Placement placement = Placement::Orb;
    bool notch = false;
    bool offer = false;
    bool docked = false;
    bool tray = true;  // a tray host shows the tray item, so "menu bar only" can be offered
    bool operator==(const NotchStatus&) const = default;
};

NotchStatus status_from(const StatusFacts& facts);
// "pim_notch_status": the preferences, the shared record, the settings and
// "pim.json" as they stand now. Never fails.
NotchStatus status(const std::optional<std::filesystem::path>& app_data);
OrderedJson to_json(const NotchStatus& status);

// The panel's side of the entry points, run on the main thread. The notch
// panel installs itself here; without one, the requests go nowhere.
class Panel {
public:
    virtual ~Panel() = default;
    virtual void apply() = 0;                              // a forced placement pass
    virtual void input(Input input) = 0;                   // Toggle, Said, ...
    virtual void closed(bool explicit_close) = 0;          // Dismiss, or the checked BodyClosed
    virtual void drop(std::vector<std::filesystem::path> paths, DropSide side) = 0;
    virtual void filed(Result<std::string> result) = 0;    // a filing thread's outcome
};
void set_panel(std::shared_ptr<Panel> panel);
std::shared_ptr<Panel> panel();

// Each posts its request to the main thread and returns at once.
void apply();
void toggle();
void body_closed(bool explicit_close);
void drop_paths(std::vector<std::filesystem::path> paths, DropSide side);
void filed(Result<std::string> result);

// A line from Pim: kept as the waiting line and shown by the notch, only while
// the persona lives in the notch.
void said(std::string_view text);

// What the desktop's watchers found about tray hosts. The item counts as
// shown when either host is there; a change of that re-places the persona.
enum class TraySource { StatusNotifier, XEmbed };
void tray_host_seen(TraySource source, bool present);

bool is_live();
bool is_docked();

}  // namespace tessel::notch
