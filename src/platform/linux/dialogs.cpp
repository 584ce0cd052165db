/*
 * Shows native GTK file choosers for picking a folder or a path to save to. Each request is posted
 * to the main thread. There, show builds the chooser, lets the caller's prepare step configure it,
 * and gives the chooser and the completion to a heap Pending record. The response handler deletes
 * that record and then calls done once, with the chosen path, with no path on cancel, or with an
 * error when no chooser could be made.
 */
#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include "core/glib_ptr.hpp"
#include "core/main_thread.hpp"

namespace tessel::platform {
namespace {

// Lives from the moment the chooser is shown until its response; its reference keeps the chooser
// alive while it is open.
struct Pending {
    glib::Obj<GtkFileChooserNative> dialog;
    PickedFn done;
};

// Pending owns done, so done is moved out before the record is deleted and is called last.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::optional<std::filesystem::path> picked;
    // Any response other than accept, such as cancel or closing the chooser, gives no path.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (glib::Chars name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))})
            picked = std::filesystem::path(name.get());
    }
    PickedFn done = std::move(pending->done);
    delete pending;
    done(Picked(std::move(picked)));
}

void show(GtkFileChooserAction action, std::string title, std::function<void(GtkFileChooser*)> prepare,
          PickedFn done) {
    main_thread::post([action, title = std::move(title), prepare = std::move(prepare), done = std::move(done)]() mutable {
        // The accept button reads _Save for saves and _Choose otherwise; the underscore marks its
        // mnemonic letter.
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Choose";
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, action, accept, "_Cancel");
        if (dialog == nullptr) {
            done(fail("Tessel could not open the file dialog."));
            return;
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        prepare(GTK_FILE_CHOOSER(dialog));
        // From here on the response handler owns this record and frees it.
        auto* pending = new Pending{glib::Obj<GtkFileChooserNative>(dialog), std::move(done)};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

class GtkDialogs final : public Dialogs {
public:
    void pick_folder(const FolderRequest& request, PickedFn done) override {
        // The prepare lambda runs later on the main thread, so it captures copies instead of
        // referring to the caller's request.
        auto start = request.start_folder;
        show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request.title,
             [start](GtkFileChooser* chooser) {
                 gtk_file_chooser_set_select_multiple(chooser, FALSE);
                 if (start) gtk_file_chooser_set_current_folder(chooser, start->c_str());
             },
             std::move(done));
    }

    void pick_save_path(const SaveRequest& request, PickedFn done) override {
        auto path = request.default_path;
        auto filters = request.filters;
        show(GTK_FILE_CHOOSER_ACTION_SAVE, request.title,
             [path, filters](GtkFileChooser* chooser) {
                 gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                 if (path) {
                     std::error_code ec;
                     // A default path that is an existing folder opens in that folder. Any other
                     // path opens its parent, if it has one, with its file name filled in:
                     // "/home/u/notes.txt" opens /home/u with notes.txt. If the check fails, ec is
                     // set and the path is treated as a file.
                     if (std::filesystem::is_directory(*path, ec)) {
                         gtk_file_chooser_set_current_folder(chooser, path->c_str());
                     } else {
                         if (path->has_parent_path())
                             gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
                         gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
                     }
                 }
                 for (const auto& f : filters) {
                     GtkFileFilter* filter = gtk_file_filter_new();
                     gtk_file_filter_set_name(filter, f.name.c_str());
                     // Each extension becomes a glob pattern, so "png" gives "*.png".
                     for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                     gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
                 }
             },
             std::move(done));
    }
};

}  // namespace

// One function-local instance, built on first use and shared by every caller.
Dialogs& system_dialogs() {
    static GtkDialogs dialogs;
    return dialogs;
}

}  // namespace tessel::platform
