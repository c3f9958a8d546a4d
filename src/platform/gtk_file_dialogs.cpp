#include "platform/gtk_file_dialogs.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/shell.hpp"

namespace ossel::image_export {

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    DialogAnswer answer;

    void finish(DialogAnswer a) {
        {
            std::lock_guard lock(mutex);
            answer = std::move(a);
            done = true;
        }
        done_cv.notify_all();
    }
};

struct Shown {
    std::shared_ptr<Pending> pending;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer.path = name;
            g_free(name);
        } else {
            answer.error = "Choose a file on this computer.";
        }
    }
    shown->pending->finish(std::move(answer));
    delete shown;
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
}

void show(const DialogSpec& spec, GtkWidget* parent, std::shared_ptr<Pending> pending) {
    const bool save = spec.kind == DialogSpec::Kind::Save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, spec.initial_name.c_str());
    }
    for (const auto& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Shown{std::move(pending)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

GtkFileDialogs::GtkFileDialogs(std::function<GtkWidget*(const std::string&)> window_of)
    : window_of_(std::move(window_of)) {}

DialogAnswer GtkFileDialogs::run(const DialogSpec& spec, const std::string& window_label) {
    auto pending = std::make_shared<Pending>();
    platform::post_to_main([spec, window_label, pending, window_of = window_of_] {
        try {
            show(spec, window_of ? window_of(window_label) : nullptr, pending);
        } catch (...) {
            pending->finish({std::nullopt, "The file dialog could not be shown."});
        }
    });
    std::unique_lock lock(pending->mutex);
    pending->done_cv.wait(lock, [&] { return pending->done; });
    return std::move(pending->answer);
}

std::optional<std::string> open_uri_with_default_handler(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error && error->message ? error->message : "The address could not be opened.";
    if (error) g_error_free(error);
    return text;
}

}  // namespace ossel::image_export
