#include <gtk/gtk.h>

#include "core/glib_ptr.hpp"
#include "platform/clipboard.hpp"

namespace tessel::platform {
namespace {

// The CLIPBOARD selection (what Ctrl+C and Ctrl+V use). Callers are on the
// main thread; reading may spin the main loop briefly while the owner answers.
class GtkClipboardText final : public Clipboard {
public:
    std::optional<std::string> read_text() override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) return std::nullopt;
        glib::Chars text(gtk_clipboard_wait_for_text(clipboard));
        if (!text) return std::nullopt;
        return std::string(text.get());
    }
    bool write_text(const std::string& text) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (clipboard == nullptr) return false;
        gtk_clipboard_clear(clipboard);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Let the text outlive the application when a clipboard manager runs.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return true;
    }
};

}  // namespace

std::shared_ptr<Clipboard> desktop_clipboard() { return std::make_shared<GtkClipboardText>(); }

}  // namespace tessel::platform
