/*
 * Test doubles for the tray and the global shortcut. Each keeps the callbacks it was given so a
 * test can fire them. Each can be armed with fail_with to fail building or registering; the
 * message then stays for every later call, as there is no way to clear it.
 */
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/shortcut.hpp"
#include "platform/tray.hpp"

namespace tessel::platform::fake {

// Keeps the TraySpec of the last item built so tests can click it.
class TrayFactory final : public platform::TrayFactory {
public:
    Result<std::unique_ptr<Tray>> build(TraySpec spec) override {
        // A failed build leaves the previous spec in place, so clicks still reach the last item
        // that was built.
        if (m_failure) return fail(*m_failure);
        m_spec = std::move(spec);
        return std::make_unique<Tray>();
    }
    const std::optional<TraySpec>& spec() const { return m_spec; }
    void click_menu(const std::string& id) const {
        // A click before any build, or on a spec with no handler for it, does nothing.
        if (m_spec && m_spec->on_menu) m_spec->on_menu(id);
    }
    void click_icon(const TrayIconEvent& event) const {
        if (m_spec && m_spec->on_icon) m_spec->on_icon(event);
    }
    void fail_with(std::string message) { m_failure = std::move(message); }

private:
    std::optional<TraySpec> m_spec;
    std::optional<std::string> m_failure;
};

class Shortcuts final : public platform::Shortcuts {
public:
    Result<void> register_shortcut(const std::string& accelerator, std::function<void()> on_press) override {
        // A failed registration keeps the earlier accelerator and handler, so press() still fires
        // the old one.
        if (m_failure) return fail(*m_failure);
        m_accelerator = accelerator;
        m_on_press = std::move(on_press);
        return {};
    }
    void press() const {
        if (m_on_press) m_on_press();
    }
    const std::string& accelerator() const { return m_accelerator; }
    void fail_with(std::string message) { m_failure = std::move(message); }

private:
    std::string m_accelerator;
    std::function<void()> m_on_press;
    std::optional<std::string> m_failure;
};

}  // namespace tessel::platform::fake
