/*
 * Builds the chassis on first need through the injected installer and hands each request to it
 * through with. When building fails, the shared orb_fallback flag is set for good: install then
 * returns at once, and apply only switches the orb from the current preferences and tray host.
 */
#include "notch/panel.hpp"

#include "core/log.hpp"

namespace tessel::notch {

ChassisPanel::ChassisPanel(Installer install, std::function<PersonaPrefs()> prefs, std::function<void(bool)> set_orb)
    : m_install(std::move(install)), m_prefs(std::move(prefs)), m_set_orb(std::move(set_orb)) {}

void ChassisPanel::install() {
    // A failed build is never retried, because the fallback flag keeps this early return in force.
    if (has_chassis() || with_shared([](Shared& s) { return s.orb_fallback; })) return;
    Result<std::unique_ptr<Chassis>> built = m_install ? m_install() : fail("no panel to build");
    // A missing installer, an error and a null chassis all count as failure.
    if (!built || !*built) {
        log::error("notch", BUILD_FAILED);
        with_shared([](Shared& s) { s.give_up_notch(); });
        return;
    }
    install_chassis(std::move(*built));
}

void ChassisPanel::apply() {
    if (!has_chassis()) install();
    // Read after install, which may have set the flag just now.
    if (with_shared([](Shared& s) { return s.orb_fallback; })) {
        const PersonaPrefs p = m_prefs();
        const bool tray = with_shared([](Shared& s) { return s.tray_host; });
        // As in place(): with no tray host, a home that shows nothing keeps the orb, so MenuBar
        // without a tray turns the orb on.
        const bool nothing = p.home == Home::MenuBar || (p.home == Home::Notch && p.no_notch == NoNotch::Nothing);
        m_set_orb(p.home == Home::Orb || (p.home == Home::Notch && p.no_notch == NoNotch::Orb) || (nothing && !tray));
        return;
    }
    with([](Chassis& c) { c.apply(true); });
}

void ChassisPanel::input(Input in) {
    with([in = std::move(in)](Chassis& c) { c.input(in); });
}

void ChassisPanel::closed(bool explicit_close) {
    with([explicit_close](Chassis& c) { c.closed(explicit_close); });
}

void ChassisPanel::drop(std::vector<std::filesystem::path> paths, DropSide side) {
    with([paths = std::move(paths), side](Chassis& c) { c.popover_drop(paths, side); });
}

void ChassisPanel::filed(Result<std::string> result) {
    with([result = std::move(result)](Chassis& c) { c.filed(result); });
}

void ChassisPanel::refresh() {
    with([](Chassis& c) { c.render(); });
}

}  // namespace tessel::notch
