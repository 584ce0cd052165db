#pragma once
// The notch panel behind the entry points: builds the chassis on first use,
// falls back to the floating orb for good when it cannot be built, and hands
// every request to the chassis through its door.
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "notch/chassis.hpp"
#include "notch/entry.hpp"

namespace tessel::notch {

inline constexpr const char* BUILD_FAILED = "the pill could not be built, so Pim stays on the floating orb";

class ChassisPanel final : public Panel {
public:
    using Installer = std::function<Result<std::unique_ptr<Chassis>>()>;
    // prefs and set_orb drive the orb alone once the fallback is in force.
    ChassisPanel(Installer install, std::function<PersonaPrefs()> prefs, std::function<void(bool)> set_orb);

    void install();
    void apply() override;
    void input(Input input) override;
    void closed(bool explicit_close) override;
    void drop(std::vector<std::filesystem::path> paths, DropSide side) override;
    void filed(Result<std::string> result) override;
    // New content was published.
    void refresh();

private:
    Installer m_install;
    std::function<PersonaPrefs()> m_prefs;
    std::function<void(bool)> m_set_orb;
};

}  // namespace tessel::notch
