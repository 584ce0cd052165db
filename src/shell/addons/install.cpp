/*
 * Builds the add-ons' environment for the running shell and installs it: system folders, an
 * identity taken from the shell's configuration, the system opener and dialogs, a window host that
 * forwards to the shell, and an updater. Environment variables can swap the dialogs for scripted
 * ones and redirect the updater, but only when `options.automation` is set; otherwise each is
 * logged and ignored. The window host and scripted dialogs live in function statics, so the raw
 * pointers handed to the environment stay valid after `install` returns.
 */
#include "shell/addons/install.hpp"

#include <cstdlib>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/fake/dialogs.hpp"

namespace tessel::shell::addons {
namespace {

// Forwards each window query or action to the shell by label; it keeps only a reference, so the
// shell must outlive it.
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

// An unset variable and an empty one both give null, so setting a variable to "" turns its
// override off.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// The updater reads its endpoint and key from the configuration. Only a driven
// run may point it at a local stand-in, trust that stand-in's authority and
// take the stand-in's signing key.
std::shared_ptr<Updater> make_updater(const manifest::Context& ctx, bool automation) {
    UpdaterOptions o;
    o.endpoints = ctx.config.updater.endpoints;
    o.pubkey = ctx.config.updater.pubkey;
    o.current_version = ctx.config.version;
    if (auto file = paths::program_file()) o.target = *file;
    const char* endpoint = env_text("TESSEL_E2E_UPDATE_ENDPOINT");
    const char* ca = env_text("TESSEL_E2E_UPDATE_CA");
    const char* pubkey = env_text("TESSEL_E2E_UPDATE_PUBKEY");
    // Any one of the three variables leads here; in a driven run each one that is set replaces
    // only its own option, so setting just the endpoint keeps the configured key.
    if (endpoint != nullptr || ca != nullptr || pubkey != nullptr) {
        if (automation) {
            if (endpoint != nullptr) o.endpoints = {endpoint};
            if (ca != nullptr) o.trust_only_ca = std::filesystem::path(ca);
            if (pubkey != nullptr) o.pubkey = pubkey;
        } else {
            log::warn("addons", "the test update endpoint, authority and key are ignored outside a driven run");
        }
    }
    return std::make_shared<Updater>(std::move(o));
}

}  // namespace

Result<void> install(Shell& shell, InstallOptions options) {
    // Statics because the environment gets raw pointers to these; a later call replaces, and so
    // destroys, the previous window host.
    static std::unique_ptr<ShellWindows> windows;
    static std::unique_ptr<platform::fake::Dialogs> scripted;
    windows = std::make_unique<ShellWindows>(shell);

    Environment env;
    env.folders = system_folders();
    const auto& ctx = shell.context();
    env.identity = Identity{ctx.config.product_name, ctx.config.version, ctx.config.identifier};
    env.opener = &platform::system_opener();
    env.dialogs = &platform::system_dialogs();
    // The system dialogs stay the default unless the scripted branch below replaces them.
    const char* answer = std::getenv("TESSEL_FAKE_DIALOG");
    if (answer != nullptr && *answer != '\0') {
        if (options.automation) {
            // TESSEL_FAKE_DIALOG_ASKED names a file that receives each question the dialogs were asked.
            const char* asked = std::getenv("TESSEL_FAKE_DIALOG_ASKED");
            std::optional<std::filesystem::path> asked_file;
            if (asked != nullptr && *asked != '\0') asked_file = std::filesystem::path(asked);
            scripted = std::make_unique<platform::fake::Dialogs>(answer, asked_file);
            env.dialogs = scripted.get();
        } else {
            log::warn("addons", "TESSEL_FAKE_DIALOG is ignored outside a driven run");
        }
    }
    env.windows = windows.get();
    env.updater = make_updater(ctx, options.automation);
    set_installed(std::make_unique<Addons>(std::move(env)));
    return {};
}

}  // namespace tessel::shell::addons
