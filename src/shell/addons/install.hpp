#pragma once
// Adds the add-ons to the running shell, in start-up order: file access,
// persistence of granted scopes, the opener, the key-value store, dialogs.
#include "core/result.hpp"
#include "shell/addons/addons.hpp"
#include "shell/shell.hpp"

namespace tessel::shell::addons {

struct InstallOptions {
    // Only a driven run may swap the dialogs for scripted ones
    // (TESSEL_FAKE_DIALOG names a file holding the path to answer;
    // TESSEL_FAKE_DIALOG_ASKED a file that records what they were asked).
    bool automation = false;
};

Result<void> install(Shell& shell, InstallOptions options);

}  // namespace tessel::shell::addons
