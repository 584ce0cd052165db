#include "shell/addons/install.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "platform/fake/dialogs.hpp"

namespace tessel::shell::addons {
namespace {

class ShellWindows final : public WindowHost {
public:
    explicit ShellWindows(Shell& shell) : m_shell(shell) {}
    bool is_fullscreen(const std::string& label) override { return m_shell.is_fullscreen(label); }
    bool is_maximized(const std::string& label) override { return m_shell.is_maximized(label); }
    void toggle_maximize(const std::string& label) override { m_shell.toggle_maximize(label); }
    void start_dragging(const std::string& label) override { m_shell.start_dragging(label); }

private:
    Shell& m_shell;
};

}  // namespace

Result<void> install(Shell& shell, InstallOptions options) {
    static std::unique_ptr<ShellWindows> windows;
    static std::unique_ptr<platform::fake::Dialogs> scripted;
    windows = std::make_unique<ShellWindows>(shell);

    Environment env;
    env.folders = system_folders();
    const auto& ctx = shell.context();
    env.identity = Identity{ctx.config.product_name, ctx.config.version, ctx.config.identifier};
    env.opener = &platform::system_opener();
    env.dialogs = &platform::system_dialogs();
    const char* answer = std::getenv("TESSEL_FAKE_DIALOG");
    if (answer != nullptr && *answer != '\0') {
        if (options.automation) {
            scripted = std::make_unique<platform::fake::Dialogs>(answer);
            env.dialogs = scripted.get();
        } else {
            log::warn("addons", "TESSEL_FAKE_DIALOG is ignored outside a driven run");
        }
    }
    env.windows = windows.get();
    set_installed(std::make_unique<Addons>(std::move(env)));
    return {};
}

}  // namespace tessel::shell::addons
