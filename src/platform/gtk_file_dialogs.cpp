/*
 * Runs a GtkFileChooserNative for a caller that is on another thread. run lists an Asked entry,
 * posts the showing of the dialog to the main loop, and blocks on that entry's Pending until an
 * answer arrives. The answer comes from on_response when the person closes the dialog, from cancel
 * when a window's dialogs are closed for it, or from the catch when showing fails, and
 * Pending::finish keeps only the first of these. Open is shared by run, the posted task,
 * on_response and cancel; whichever of on_response and cancel takes an entry out of it is the one
 * that ends that dialog.
 */
#include "platform/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/shell.hpp"

namespace ossel::image_export {

namespace {

// Shared by the thread that waits in run and the main thread that answers; mutex guards both done
// and answer.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    DialogAnswer answer;

    // The first answer counts.
    void finish(DialogAnswer a) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            answer = std::move(a);
            done = true;
        }
        // The notification is sent after the lock is released, so the woken waiter does not block
        // on it again at once.
        done_cv.notify_all();
    }
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }
};

}  // namespace

// One dialog a window asked for, from the request until its answer.
struct GtkFileDialogs::Asked {
    std::shared_ptr<Pending> pending;
    std::string label;
    GtkFileChooserNative* dialog = nullptr;  // main thread; null until shown
};

// The dialogs asked for and not yet answered: added on the pool thread that waits for one, the
// rest on the main thread.
struct GtkFileDialogs::Open {
    std::mutex mutex;
    std::vector<std::shared_ptr<Asked>> asked;

    void add(std::shared_ptr<Asked> a) {
        std::lock_guard lock(mutex);
        asked.push_back(std::move(a));
    }
    // False when it was no longer listed (closed for its window already).
    bool remove(const Asked* a) {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(asked.begin(), asked.end(), [a](const auto& x) { return x.get() == a; });
        if (it == asked.end()) return false;
        asked.erase(it);
        return true;
    }
    std::vector<std::shared_ptr<Asked>> take(const std::string& label) {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Asked>> out;
        std::erase_if(asked, [&](const auto& a) {
            if (a->label != label) return false;
            out.push_back(a);
            return true;
        });
        return out;
    }
};

namespace {

using Asked = GtkFileDialogs::Asked;
using Open = GtkFileDialogs::Open;

// Data for the dialog's response signal; it holds shared references so that Asked and Open outlive
// the return from run, and forget_shown deletes it when the handler goes with the destroyed
// dialog.
struct Shown {
    std::shared_ptr<Asked> asked;
    std::shared_ptr<Open> open;
};

void forget_shown(gpointer data, GClosure*) { delete static_cast<Shown*>(data); }

// Destroy closes the native dialog; the unref then drops the reference taken by
// gtk_file_chooser_native_new.
void end_dialog(GtkFileChooserNative* dialog) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    // A dialog closed for its window has answered already and is gone.
    if (!shown->open->remove(shown->asked.get())) return;
    DialogAnswer answer;
    // Any response but accept, such as Cancel or closing the dialog, leaves both path and error
    // empty. An accepted choice that has no local file name gets the error text instead.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer.path = name;
            g_free(name);
        } else {
            answer.error = "Choose a file on this computer.";
        }
    }
    shown->asked->pending->finish(std::move(answer));
    // The answer is given before the dialog is ended, so the waiting thread is released even if
    // ending it takes time.
    end_dialog(GTK_FILE_CHOOSER_NATIVE(dialog));
}

void show(const DialogSpec& spec, GtkWidget* parent, std::shared_ptr<Asked> asked, std::shared_ptr<Open> open) {
    const bool save = spec.kind == DialogSpec::Kind::Save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        // Overwrite confirmation, the starting folder and the suggested name only apply to Save;
        // an empty initial folder leaves GTK's own choice.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!spec.initial_folder.empty()) gtk_file_chooser_set_current_folder(chooser, spec.initial_folder.c_str());
        gtk_file_chooser_set_current_name(chooser, spec.initial_name.c_str());
    }
    for (const auto& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Stored before showing so that cancel, which takes this entry, can hide and end a dialog
    // already on screen.
    asked->dialog = dialog;
    // Shown takes over the shared pointers; forget_shown is its destroy notify.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Shown{std::move(asked), std::move(open)},
                          forget_shown, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// open_ is made once and shared by value with every posted task and shown dialog.
GtkFileDialogs::GtkFileDialogs(std::function<GtkWidget*(const std::string&)> window_of)
    : window_of_(std::move(window_of)), open_(std::make_shared<Open>()) {}

DialogAnswer GtkFileDialogs::run(const DialogSpec& spec, const std::string& window_label) {
    auto pending = std::make_shared<Pending>();
    auto asked = std::make_shared<Asked>(Asked{pending, window_label});
    // Listed before it is shown, so that a close asked for meanwhile reaches it too.
    open_->add(asked);
    // The task copies spec and label because run can return, after cancel answers, before this
    // task has run.
    platform::post_to_main([spec, window_label, asked, open = open_, window_of = window_of_] {
        // cancel has already taken and answered this entry, so nothing is shown.
        if (asked->pending->finished()) return;  // closed before it could be shown
        try {
            show(spec, window_of ? window_of(window_label) : nullptr, asked, open);
        } catch (...) {
            // Taken out of the list before it is answered, so a later cancel for the window no
            // longer finds it.
            open->remove(asked.get());
            asked->pending->finish({std::nullopt, "The file dialog could not be shown."});
        }
    });
    std::unique_lock lock(pending->mutex);
    // The predicate covers an answer given before the wait starts as well as spurious wakeups.
    pending->done_cv.wait(lock, [&] { return pending->done; });
    // Moving the answer out is sound because finish never writes it again once done is set.
    return std::move(pending->answer);
}

int GtkFileDialogs::cancel(const std::string& window_label) {
    // take removes the entries under the lock, so a response arriving meanwhile finds its entry
    // gone in remove and returns without answering or ending the dialog.
    const auto closing = open_->take(window_label);
    for (const auto& asked : closing) {
        // An empty answer, the same as a cancelled dialog.
        asked->pending->finish({});
        // A null dialog means it was never shown; its posted task will see it finished and skip
        // it.
        if (asked->dialog) {
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(asked->dialog));
            end_dialog(asked->dialog);
        }
    }
    // The count of dialogs closed for this window, 0 when none was open.
    return static_cast<int>(closing.size());
}

std::optional<std::string> open_uri_with_default_handler(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    // GLib's message when there is one, else a fixed text; the error is freed in either case.
    std::string text = error && error->message ? error->message : "The address could not be opened.";
    if (error) g_error_free(error);
    return text;
}

}  // namespace ossel::image_export
