/*
 * Asks the user a yes-or-no question with a modal warning dialog. The dialog is built and run on
 * the main thread while the calling thread blocks until it is answered. The result is true only
 * for the confirm button; cancel or closing the dialog gives false. Failing to reach the main
 * thread or to make the dialog comes back as an error.
 */
#include <gtk/gtk.h>

#include "core/main_thread.hpp"
#include "platform/confirm.hpp"

namespace tessel::platform {
namespace {

// A GtkMessageDialog without a parent, run on the main thread while the
// asking thread waits.
class GtkConfirmer final : public Confirmer {
public:
    Result<bool> confirm(const Confirmation& c) override {
        // Refused on the main thread, because the dialog has to run there while this call waits
        // for it.
        if (main_thread::is_main()) return fail("the confirmation dialog cannot wait on the main thread");
        auto answer = main_thread::call<Result<bool>>([&](auto done) {
            GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                                       "%s", c.title.c_str());
            if (dialog == nullptr) return done(fail("the confirmation dialog could not be made"));
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", c.message.c_str());
            gtk_dialog_add_button(GTK_DIALOG(dialog), c.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), c.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
            // Cancel is the default response, so pressing Enter declines.
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
            gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
            // gtk_dialog_run spins a nested main loop until a response arrives; the dialog is
            // destroyed before the answer is handed back.
            const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            done(response == GTK_RESPONSE_ACCEPT);
        });
        if (!answer) return fail(answer.error());
        return *answer;
    }
};

}  // namespace

std::shared_ptr<Confirmer> desktop_confirmer() { return std::make_shared<GtkConfirmer>(); }

}  // namespace tessel::platform
