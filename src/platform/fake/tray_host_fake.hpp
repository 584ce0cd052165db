/*
 * A test tray host. watch reports the current presence at once and then every change made through
 * set; setting the value it already has reports nothing. A later watch replaces the earlier
 * callback.
 */
#pragma once
// A tray host that tests bring and take away by hand.
#include <functional>
#include <memory>

#include "platform/tray_host.hpp"

namespace tessel::platform::fake {

class TrayHost {
public:
    std::unique_ptr<TrayHostWatch> watch(std::function<void(bool)> on_change) {
        m_on_change = std::move(on_change);
        if (m_on_change) m_on_change(m_present);
        return std::make_unique<TrayHostWatch>();
    }
    void set(bool present) {
        if (present == m_present) return;
        m_present = present;
        if (m_on_change) m_on_change(present);
    }
    bool present() const { return m_present; }

private:
    bool m_present = false;
    std::function<void(bool)> m_on_change;
};

}  // namespace tessel::platform::fake
