#pragma once
// A native confirmation dialog with two buttons, warning style, no parent window.
#include <memory>
#include <string>

#include "core/result.hpp"

namespace tessel::platform {

struct Confirmation {
    std::string title;
    std::string message;
    std::string confirm_label;  // the confirming button
    std::string cancel_label;   // the cancelling button
};

class Confirmer {
public:
    virtual ~Confirmer() = default;
    // Shows the dialog on the main thread and blocks the calling thread (never
    // the main thread itself) until the student answers. True only for the
    // confirming button; an error when the dialog cannot be shown.
    virtual Result<bool> confirm(const Confirmation& confirmation) = 0;
};

// GtkMessageDialog on Linux.
std::shared_ptr<Confirmer> desktop_confirmer();

}  // namespace tessel::platform
