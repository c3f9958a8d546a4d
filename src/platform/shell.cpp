/*
 * Wraps GTK and WebKitGTK into the Shell. build makes the private data folders, the web context
 * with its extension and schemes, the user scripts and message handlers, the view and the window;
 * run then turns the main loop until window_destroyed or exit quits it. Callbacks in the anonymous
 * namespaces catch every exception and forward to Shell members, which keep the close handshake
 * with the page, the responsiveness watch built on watch_ and ping_page, and the navigation policy
 * that keeps the view on the program's own pages. Scheme requests and extension command messages
 * are each answered once, through finish_scheme_request or answer_command.
 */
#include "platform/shell.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/assets.hpp"
#include "lib/private_folder.hpp"
#include "lib/window_rules.hpp"
#include "platform/navigation_test_hooks.hpp"
#include "router/command_message.hpp"
#include "web_extension/channel_rules.hpp"
#include "web_extension/sealed_file.hpp"

namespace ossel::platform {

namespace {

// Keeps a WebKit request alive until it is answered.
WebKitURISchemeRequest* as_request(void* p) { return static_cast<WebKitURISchemeRequest*>(p); }

// Each read asks for at most this much, so that the loop runs between the pieces of a large body.
constexpr std::size_t kBodyPiece = 4 << 20;

// One body read in progress, on the heap; it owns a reference to the stream and is deleted by
// finish_body.
struct BodyJob {
    GInputStream* stream;
    std::size_t limit;
    std::function<void(BodyRead)> done;
    BodyRead result;
};

// Closes and releases the stream, moves done and the result out, deletes the job, and only then
// calls done, so done may start anything without touching the freed job. The close is asynchronous
// and nobody waits for it.
void finish_body(BodyJob* job, BodyRead::Outcome outcome, std::string error = {}) {
    job->result.outcome = outcome;
    job->result.error = std::move(error);
    g_input_stream_close_async(job->stream, G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(job->stream);
    auto done = std::move(job->done);
    BodyRead result = std::move(job->result);
    delete job;
    done(std::move(result));
}

void read_next_piece(BodyJob* job);

void on_body_piece(GObject* source, GAsyncResult* async, gpointer data) {
    auto* job = static_cast<BodyJob*>(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), async, &error);
    if (n < 0) {
        // A body cut short is a failure, never a shorter body.
        std::string why = error && error->message ? error->message : "unknown error";
        if (error) g_error_free(error);
        finish_body(job, BodyRead::Outcome::Failed, std::move(why));
        return;
    }
    // A read of zero bytes is the end of the stream, so a body that was never given any bytes is
    // Whole and empty.
    if (n == 0) {
        finish_body(job, BodyRead::Outcome::Whole);
        return;
    }
    // The n bytes the read wrote at end() become part of the body.
    job->result.body.grow(static_cast<std::size_t>(n));
    // Since read_next_piece never asks beyond limit + 1 in all, a size over the limit is exactly
    // limit + 1 bytes.
    if (job->result.body.size() > job->limit) {
        finish_body(job, BodyRead::Outcome::OverLimit);
        return;
    }
    read_next_piece(job);
}

void read_next_piece(BodyJob* job) {
    // Never more than limit + 1 bytes in all: one byte past the limit is proof enough.
    const std::size_t want = std::min(kBodyPiece, job->limit + 1 - job->result.body.size());
    if (!job->result.body.reserve_more(want)) {
        finish_body(job, BodyRead::Outcome::Failed, "out of memory");
        return;
    }
    // The read writes straight into the spare capacity at end(); on_body_piece continues with the
    // same job.
    g_input_stream_read_async(job->stream, job->result.body.end(), want, G_PRIORITY_DEFAULT, nullptr, on_body_piece,
                              job);
}

void read_body_async(WebKitURISchemeRequest* request, std::size_t limit, std::function<void(BodyRead)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) {
        // Without a stream the callback runs at once, with a default-constructed BodyRead.
        done(BodyRead{});
        return;
    }
    // The job deletes itself in finish_body, whatever the outcome.
    read_next_piece(new BodyJob{stream, limit, std::move(done), {}});
}

std::optional<std::string> header_value(SoupMessageHeaders* headers, const char* name) {
    // nullopt for a missing header list or a missing header; otherwise an owned copy of the first
    // value.
    if (!headers) return std::nullopt;
    const char* v = soup_message_headers_get_one(headers, name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The function belongs to the idle source, which frees it through delete_posted once the source is
// removed.
void run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (...) {
        // Work posted to the loop reports its own failures; nothing may unwind into GLib.
    }
}

// Runs once: returning G_SOURCE_REMOVE drops the source, which then frees the function.
gboolean posted_once(gpointer data) {
    run_posted(data);
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::optional<std::string> init_gtk() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        // The message names the DISPLAY it tried, or says that DISPLAY is unset.
        return std::string("cannot open the display") + (display ? std::string(" \"") + display + "\"" : " (DISPLAY is not set)");
    }
    return std::nullopt;
}

void post_to_main(std::function<void()> fn) {
    // The function is heap-owned by the idle source and runs at default priority among the loop's
    // other events, on the thread running the main loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, posted_once, new std::function<void()>(std::move(fn)), delete_posted);
}

SchemeRequest read_scheme_request(void* p) {
    auto* request = as_request(p);
    SchemeRequest r;
    r.uri = webkit_uri_scheme_request_get_uri(request);
    // The path and query come from the URI parsed with G_URI_FLAGS_ENCODED, so percent-escapes
    // stay as sent; if parsing fails, WebKit's own path is used and the query stays empty.
    if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        r.path = g_uri_get_path(uri);
        if (const char* q = g_uri_get_query(uri)) r.query = q;
        g_uri_unref(uri);
    } else {
        r.path = webkit_uri_scheme_request_get_path(request);
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request without a method counts as GET.
    r.method = method ? method : "GET";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    r.origin = header_value(headers, "Origin");
    r.referer = header_value(headers, "Referer");
    // The caller keeps the request alive until it is answered, and answers only after the read.
    r.read_body = [request](std::size_t limit, std::function<void(BodyRead)> done) {
        read_body_async(request, limit, std::move(done));
    };
    return r;
}

// The storage comes from realloc, so free is the matching release.
BodyBytes::~BodyBytes() { std::free(data_); }

// The moved-from body is left empty: null data, no size, no capacity.
BodyBytes::BodyBytes(BodyBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BodyBytes& BodyBytes::operator=(BodyBytes&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool BodyBytes::reserve_more(std::size_t more) {
    // Example: size 6 MiB, capacity 8 MiB and more 4 MiB leaves 2 MiB spare, too little, so wanted
    // = max(10 MiB, 16 MiB) = 16 MiB.
    if (capacity_ - size_ >= more) return true;
    // Doubling keeps the copies few; realloc moves large blocks by remapping, not copying.
    const std::size_t wanted = std::max(size_ + more, capacity_ * 2);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, wanted));
    // On failure realloc leaves the old block and its bytes in place, and the sizes stay as they
    // were.
    if (!grown) return false;
    data_ = grown;
    capacity_ = wanted;
    return true;
}

// Answers a scheme request with reply. A static body is wrapped without a copy, so its bytes must
// outlive the response; an owned body moves into a heap vector that the GBytes frees when WebKit
// is done with it.
void finish_scheme_request(void* p, SchemeReply reply) {
    auto* request = as_request(p);
    GBytes* bytes;
    if (reply.use_static_body) {
        bytes = g_bytes_new_static(reply.static_body.data(), reply.static_body.size());
    } else {
        auto* owned = new std::vector<std::uint8_t>(std::move(reply.body));
        bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); }, owned);
    }
    // The length is read before the stream takes over the bytes and the local reference is
    // dropped.
    const gsize length = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_type = false;
    for (const auto& [name, value] : reply.headers) {
        // The header check ignores case. When reply.headers holds no Content-Type, content_type is
        // added as one, so a text_reply, which has no headers, still sends "text/plain;
        // charset=utf-8".
        has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (!has_type) soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // After the request is finished, only WebKit's own reference to the response remains.
    g_object_unref(response);
}

namespace {

SchemeReply text_reply(int status, std::string_view text) {
    SchemeReply r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body.assign(text.begin(), text.end());
    return r;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
    // Every failure inside comes before the request is answered (the command path answers its own).
    try {
        static_cast<Shell*>(self)->handle_app_scheme(request);
    } catch (...) {
        // The program's own scheme never lets an exception escape; a throw there is answered 500
        // instead.
        finish_scheme_request(request, text_reply(500, "Internal error"));
    }
}

// The user data for one registered scheme: its position in schemes_, freed by the destroy notify
// given at registration.
struct SchemeSlot {
    Shell* shell;
    std::size_t index;
};

void on_custom_scheme(WebKitURISchemeRequest* request, gpointer slot) {
    auto* s = static_cast<SchemeSlot*>(slot);
    try {
        s->shell->handle_custom_scheme(s->index, request);
    } catch (...) {
        // handle_custom_scheme answers its own failures; nothing may unwind into WebKit.
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    // Requests for a new window are always ignored; on_create refuses the view such a window would
    // need as well.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Subresources and responses for inner frames pass untouched; only the main frame's main
        // resource is judged.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // Refused when in doubt: the page on show stays.
        bool kept = false;
        try {
            kept = shell->main_frame_answered(uri ? uri : "");
        } catch (...) {
        }
        // FALSE leaves WebKit's own decision, which goes on with the load; TRUE follows an ignore.
        if (kept) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        const auto type = webkit_navigation_action_get_navigation_type(action);
        // Form submissions and resubmissions are flagged, so navigation_allowed can refuse a
        // form's answer.
        const bool form = type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED || type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        // A navigation without an address is refused as well; navigation_refused then reports the
        // page kept.
        if (!uri || !shell->navigation_decided(uri, form)) {
            webkit_policy_decision_ignore(decision);
            shell->navigation_refused(uri ? uri : "");
            return TRUE;
        }
    }
    // Every other decision type, and every allowed navigation, is left to WebKit.
    return FALSE;
}

// Only the clipboard may be granted, and only to our own page; everything else is refused without asking.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    // The address judged is the one the view shows when the request comes.
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && uri && static_cast<Shell*>(self)->clipboard_allowed(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// Returning null means no new view is made, so window.open opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Used when the options ask for answered dialogs: it shows nothing, writes the dialog to standard
// error, and answers each confirm and before-unload as declined; returning TRUE marks the dialog
// handled.
gboolean on_script_dialog_answered(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    const char* kind = type == WEBKIT_SCRIPT_DIALOG_ALERT     ? "alert"
                       : type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "confirm"
                       : type == WEBKIT_SCRIPT_DIALOG_PROMPT  ? "prompt"
                                                              : "before-unload";
    // For example a confirm asking "Leave?" is written as "dialog.confirm: Leave?".
    g_printerr("dialog.%s: %s\n", kind, webkit_script_dialog_get_message(dialog));
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

// The page's alert, confirm and prompt, in a dialog of our own over the window: titled with the
// product's name (not the page's address) and themed like the rest. It answers when the user
// does, without a nested loop: WebKit waits for webkit_script_dialog_close.
struct PageDialog {
    // The extra reference, taken in on_script_dialog, keeps WebKit waiting until the response
    // handler closes the dialog.
    WebKitScriptDialog* script;
    GtkWidget* entry;  // prompt only
};

void on_page_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* d = static_cast<PageDialog*>(data);
    // Only OK accepts; Cancel, Escape or closing the window all count as declined.
    const bool accepted = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(d->script)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(d->script, accepted); break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A prompt that is cancelled answers null: its text is left unset.
            if (accepted) webkit_script_dialog_prompt_set_text(d->script, gtk_entry_get_text(GTK_ENTRY(d->entry)));
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT: break;
    }
    // The dialog is closed before its reference is dropped, and the holder is freed before the GTK
    // dialog is destroyed.
    webkit_script_dialog_close(d->script);
    webkit_script_dialog_unref(d->script);
    delete d;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer title) {
    const auto type = webkit_script_dialog_get_dialog_type(script);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The title comes from the Shell's dialog_title_, passed as user data at connection, so it
    // lives as long as the Shell.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        static_cast<const std::string*>(title)->c_str(), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
    // An alert offers OK alone; the others add Cancel.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 10);
    GtkWidget* label = gtk_label_new(webkit_script_dialog_get_message(script));
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        // Enter in the entry presses OK, the default response.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    }
    // Returning TRUE with the reference held tells WebKit the dialog is handled and still open.
    auto* d = new PageDialog{webkit_script_dialog_ref(script), entry};
    g_signal_connect(dialog, "response", G_CALLBACK(on_page_dialog_response), d);
    gtk_widget_show_all(dialog);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer self) { static_cast<Shell*>(self)->window_destroyed(); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    try {
        // TRUE keeps the window while the shell asks the page; a throw falls back to FALSE, so GTK
        // goes on and destroys the window.
        return static_cast<Shell*>(self)->close_requested() ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

void on_close_answer(GObject* view, GAsyncResult* result, gpointer self) {
    std::optional<std::string> answer;
    GError* error = nullptr;
    // The answer stays nullopt when evaluation failed or the result has no text; close_answered
    // treats that as a failed answer.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        gchar* text = jsc_value_to_string(value);
        if (text) answer = text;
        g_free(text);
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    try {
        static_cast<Shell*>(self)->close_answered(std::move(answer));
    } catch (...) {
    }
}

gboolean on_close_timeout(gpointer self) {
    try {
        static_cast<Shell*>(self)->close_unanswered();
    } catch (...) {
    }
    // One shot: the timer is removed after it fires, and close_unanswered clears the stored source
    // id.
    return G_SOURCE_REMOVE;
}

// The page's own window.close(), once the person answered its question.
void on_view_close(WebKitWebView*, gpointer self) {
    try {
        static_cast<Shell*>(self)->close_window();
    } catch (...) {
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    try {
        const char* uri = webkit_web_view_get_uri(view);
        // The test hook sees every load event; any event other than started, committed or finished
        // is reported as "redirected".
        if (const auto told = navigation_test_hooks().load_event)
            told(event == WEBKIT_LOAD_STARTED     ? "started"
                 : event == WEBKIT_LOAD_COMMITTED ? "committed"
                 : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                  : "redirected",
                 uri ? uri : "");
        // Only the commit is passed to the shell, which decides whether the page now on show is
        // still the program's.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->main_frame_committed(uri ? uri : "");
    } catch (...) {
    }
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    try {
        const char* title = webkit_web_view_get_title(view);
        static_cast<Shell*>(self)->page_title_changed(title ? title : "");
    } catch (...) {
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // The reason becomes the end of a sentence, for example "the web process exceeded its memory
    // limit".
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                       : "was terminated";
    try {
        static_cast<Shell*>(self)->web_process_gone(std::string("the web process ") + why);
    } catch (...) {
    }
}

// The web view's own report comes after 3 s without an answer, which a loaded machine reaches
// while a page starts: it only starts the shell's own, longer check.
void on_responsive_notify(WebKitWebView* view, GParamSpec*, gpointer self) {
    try {
        if (!webkit_web_view_get_is_web_process_responsive(view)) static_cast<Shell*>(self)->ping_page();
    } catch (...) {
    }
}

gboolean on_view_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    // A load the shell stopped itself (one that would have left our page) failed nothing.
    if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    try {
        // An interruption for the address that main_frame_answered has just refused is the shell's
        // own stop, so it is not reported; any other failure reaches the load-failed hook.
        if (error && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
            static_cast<Shell*>(self)->main_frame_refused(uri ? uri : ""))
            return FALSE;
        std::string message = std::string("loading ") + (uri ? uri : "the page") + " failed";
        if (error && error->message) message += std::string(": ") + error->message;
        static_cast<Shell*>(self)->load_failed(std::move(message));
    } catch (...) {
    }
    return FALSE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    const char* name = webkit_user_message_get_name(message);
    // Only the invoke message is taken; any other name is left unhandled by returning FALSE.
    if (!name || name != web_extension::kInvokeMessage) return FALSE;
    // Any command message counts as a sign of life before it is handled.
    static_cast<Shell*>(self)->page_alive();
    static_cast<Shell*>(self)->handle_invoke_message(message);  // answers its own failures
    return TRUE;
}

// The user data for one script message handler; it holds a copy of the name, freed by the
// closure's destroy notify.
struct MessageSlot {
    Shell* shell;
    std::string name;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer slot) {
    auto* s = static_cast<MessageSlot*>(slot);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    try {
        // A value without text is passed on as an empty string; the text is freed even if the
        // handler throws.
        s->shell->script_message(s->name, text ? text : "");
    } catch (...) {
        // A message handler's failure stays with that message.
    }
    g_free(text);
}

// A person's input while they wait on a page that does not respond puts the question again.
gboolean on_person_input(GtkWidget*, GdkEvent*, gpointer self) {
    try {
        static_cast<Shell*>(self)->ask_again_if_waiting();
    } catch (...) {
    }
    // FALSE lets the input go on to the view as usual.
    return FALSE;
}

gboolean on_ready_idle(gpointer data) {
    run_posted(data);
    return G_SOURCE_REMOVE;
}

}  // namespace

Shell::Shell(ShellOptions options) : options_(std::move(options)) {
    // Honoured only while the page holds a close request it answered with "asking".
    add_script_message_handler(std::string(host::kCloseMessageHandler), [this](std::string) {
        if (close_held_) close_window();
    });
    // A page that reports itself gone is treated as left, with kWrittenOverPage as what replaced
    // it.
    add_script_message_handler(std::string(host::kPageGoneMessageHandler),
                               [this](std::string) { page_left(host::kWrittenOverPage); });
}

Shell::~Shell() {
    // The Shell owns the default icon it was given and releases it here.
    if (options_.default_icon) g_object_unref(options_.default_icon);
    if (loop_) g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void Shell::register_scheme(std::string name, bool secure, SchemeHandler handler) {
    // The index is the position the scheme takes in schemes_; build turns it into the slot that
    // leads back to this entry. Schemes must be registered before build, which registers only
    // those listed at that time.
    schemes_.push_back(std::make_unique<CustomScheme>(
        CustomScheme{std::move(name), secure, std::move(handler), this, schemes_.size()}));
}

void Shell::set_assets(AssetSource source) { assets_ = std::move(source); }
void Shell::set_command_sink(CommandSink sink) { commands_ = std::move(sink); }
void Shell::add_script_message_handler(std::string name, std::function<void(std::string)> handler) {
    // Handlers must be added before build, which connects and registers only those listed at that
    // time.
    message_handlers_.push_back(std::make_unique<MessageHandler>(MessageHandler{std::move(name), std::move(handler), this}));
}
// Each hook setter replaces any hook set before; there is one of each.
void Shell::on_ready(std::function<void()> hook) { ready_hook_ = std::move(hook); }
void Shell::on_web_process_gone(std::function<void(std::string)> hook) { gone_hook_ = std::move(hook); }
void Shell::on_responsiveness(std::function<void(bool)> hook) { responsive_hook_ = std::move(hook); }
void Shell::on_load_failed(std::function<void(std::string)> hook) { load_failed_hook_ = std::move(hook); }
void Shell::on_page_left(std::function<void(std::string)> hook) { page_left_hook_ = std::move(hook); }
void Shell::on_page_kept(std::function<void(std::string)> hook) { page_kept_hook_ = std::move(hook); }
void Shell::on_person_asked(std::function<void(bool)> hook) { person_asked_hook_ = std::move(hook); }
void Shell::on_page_committed(std::function<void()> hook) { committed_hook_ = std::move(hook); }
void Shell::on_window_closed(std::function<void()> hook) { closed_hook_ = std::move(hook); }

std::optional<std::string> Shell::build() {
    // The page's storage is this user's alone: create the folders private before WebKit makes
    // them with its own, wider mode.
    for (const std::string* dir : {&options_.data_dir, &options_.cache_dir}) {
        // An empty folder setting is skipped here.
        if (dir->empty()) continue;
        // 0700 gives only the owner access; the error text pairs the folder with the system's
        // reason.
        if (g_mkdir_with_parents(dir->c_str(), 0700) != 0) return "cannot create " + *dir + ": " + std::strerror(errno);
        // A folder an earlier build left open to others is closed; failing that is no reason not to start.
        if (auto error = host::tighten_own_folder(*dir)) g_warning("%s", error->c_str());
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.data_dir.c_str(), "base-cache-directory", options_.cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!context_) return std::string("the web context could not be created");
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The native core's fast channel inside the web process; without it the page uses the endpoint.
    // It also carries the command bridge, so the page cannot work without it.
    const std::string extensions = web_extension::extension_directory(web_extension::running_executable_directory(),
                                                                      OSSEL_WEB_EXTENSION_BUILD_DIR);
    // An empty result means no extension directory was found.
    if (extensions.empty())
        return "the web extension " + std::string(web_extension::kExtensionFile) + " was not found in web-extensions beside the executable";
    if (auto error = web_extension::extension_load_error(extensions)) return *error;
    webkit_web_context_set_web_extensions_directory(context_, extensions.c_str());

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // The app scheme is always registered as secure and CORS-enabled; custom schemes are always
    // CORS-enabled and secure only when they were registered with secure set.
    webkit_web_context_register_uri_scheme(context_, options_.app_scheme.c_str(), on_app_scheme, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, options_.app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.app_scheme.c_str());
    for (auto& scheme : schemes_) {
        // One slot per scheme; WebKit frees it through the destroy notify when the scheme goes.
        auto* slot = new SchemeSlot{this, scheme->index};
        webkit_web_context_register_uri_scheme(context_, scheme->name.c_str(), on_custom_scheme, slot,
                                               [](gpointer s) { delete static_cast<SchemeSlot*>(s); });
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->name.c_str());
        if (scheme->secure) webkit_security_manager_register_uri_scheme_as_secure(security, scheme->name.c_str());
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = options_.page_origin + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    for (const auto& source : options_.start_scripts) {
        WebKitUserScript* extra = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }
    for (auto& h : message_handlers_) {
        auto* slot = new MessageSlot{this, h->name};
        // Each handler listens on its own detailed signal, named after the handler, and is
        // registered under the same name after its signal is connected.
        const std::string signal = "script-message-received::" + h->name;
        g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message), slot,
                              [](gpointer s, GClosure*) { delete static_cast<MessageSlot*>(s); }, GConnectFlags(0));
        webkit_user_content_manager_register_script_message_handler(content, h->name.c_str());
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content, "settings", settings, nullptr));
    // The view holds its own references to the content manager and settings, so the local ones are
    // dropped.
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
    // answer_dialogs picks the answerer that only writes to standard error; otherwise the page's
    // dialogs are shown in the shell's own windows.
    if (options_.answer_dialogs)
        g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog_answered), nullptr);
    else
        g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), &dialog_title_);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_notify), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_view_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title_changed), this);
    // Mouse presses on the view and key presses on the window both go to ask_again_if_waiting.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_person_input), this);
    // Dropped files must never reach the page or navigate the view.
    gtk_drag_dest_unset(GTK_WIDGET(view_));

    if (options_.default_icon) gtk_window_set_default_icon(options_.default_icon);
    // The page is dark: GTK's own parts (select popups, dialogs) follow it.
    if (GtkSettings* gtk_settings = gtk_settings_get_default())
        g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.window.width, options_.window.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    // Minimum size hints are set only when a minimum width or height is given.
    if (options_.window.min_width > 0 || options_.window.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.window.min_width;
        hints.min_height = options_.window.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_person_input), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    // Set before the first load, so that has_window already holds while the page starts.
    window_open_ = true;

    // load_page records the address as the program's own, so the first navigation to it passes.
    if (!options_.window.url.empty()) load_page(options_.window.url);
    gtk_widget_show_all(window_);
    return std::nullopt;
}

int Shell::run() {
    auto* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    if (ready_hook_) {
        // The ready hook runs once, at high priority, as soon as the loop starts turning.
        g_idle_add_full(G_PRIORITY_HIGH, on_ready_idle, new std::function<void()>(std::move(ready_hook_)),
                        delete_posted);
    }
    // A window destroyed before run has already set exit_requested_, so the loop is not entered
    // and the stored code is returned.
    if (!exit_requested_) g_main_loop_run(loop);
    return exit_code_;
}

void Shell::load_page(const std::string& uri) {
    if (!view_) return;
    // own_load_ lets navigation_decided accept this address once, as the program's own load.
    own_load_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

namespace {

// A response id of the shell's own; GTK's predefined responses are all negative.
constexpr int kReloadResponse = 1;

// A message beside the window whose answers are `stay` (the default) or "Reload the page".
GtkWidget* reload_question(GtkWindow* parent, const std::string& title, GtkMessageType kind, const std::string& text,
                           const char* stay) {
    // The text goes through "%s", so any % in it is shown as written.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, kind, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), stay, GTK_RESPONSE_CLOSE, "_Reload the page", kReloadResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return dialog;
}

// The answer goes to handler with on_reload, which lives as long as the dialog.
void connect_reload_answer(GtkWidget* dialog, GCallback handler, std::function<void()> on_reload) {
    // The function is heap-owned by the signal handler and freed when the handler goes, that is,
    // when the dialog is destroyed.
    g_signal_connect_data(dialog, "response", handler, new std::function<void()>(std::move(on_reload)),
                          [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); },
                          GConnectFlags(0));
}

void on_page_stopped_response(GtkDialog* dialog, gint response, gpointer data) {
    try {
        // Taken out first: destroying the dialog lets go of the handler's data.
        auto on_reload = std::move(*static_cast<std::function<void()>*>(data));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (response == kReloadResponse && on_reload) on_reload();
    } catch (...) {
    }
}

}  // namespace

void Shell::show_page_stopped(const std::string& text, std::function<void()> on_reload) {
    // Without a window nothing is shown and on_reload is dropped.
    if (!window_) return;
    GtkWidget* dialog = reload_question(GTK_WINDOW(window_), dialog_title_, GTK_MESSAGE_ERROR, text, "_Close");
    connect_reload_answer(dialog, G_CALLBACK(on_page_stopped_response), std::move(on_reload));
    gtk_widget_show_all(dialog);
}

namespace {

void on_not_responding_response(GtkDialog* dialog, gint response, gpointer data) {
    try {
        // The shell comes from object data set in show_page_not_responding; Reload calls
        // on_reload, while any other answer, Wait or closing the dialog, tells the shell the
        // person waits.
        auto* shell = static_cast<Shell*>(g_object_get_data(G_OBJECT(dialog), "ossel-shell"));
        auto on_reload = std::move(*static_cast<std::function<void()>*>(data));
        if (shell) shell->hide_page_not_responding();
        if (response == kReloadResponse) {
            if (on_reload) on_reload();
        } else if (shell) {
            shell->person_waits();
        }
    } catch (...) {
    }
}

constexpr int kCloseAnywayResponse = 2;

void on_close_question_response(GtkDialog* dialog, gint response, gpointer self) {
    try {
        gtk_widget_destroy(GTK_WIDGET(dialog));
        // Only "Close without saving" closes the window; Wait or closing the dialog keeps it.
        static_cast<Shell*>(self)->close_question_answered(response == kCloseAnywayResponse);
    } catch (...) {
    }
}

}  // namespace

void Shell::show_page_not_responding(const std::string& text, std::function<void()> on_reload) {
    // At most one such dialog at a time; text and reload are kept so ask_again can show the same
    // question again.
    if (!window_ || not_responding_) return;
    not_responding_text_ = text;
    not_responding_reload_ = on_reload;
    GtkWidget* dialog = reload_question(GTK_WINDOW(window_), dialog_title_, GTK_MESSAGE_WARNING, text, "_Wait");
    g_object_set_data(G_OBJECT(dialog), "ossel-shell", this);
    connect_reload_answer(dialog, G_CALLBACK(on_not_responding_response), std::move(on_reload));
    not_responding_ = dialog;
    // The watch learns of the question before the hook hears that the person was asked.
    watch_.person_asked();
    gtk_widget_show_all(dialog);
    if (person_asked_hook_) person_asked_hook_(true);
}

void Shell::hide_page_not_responding() {
    // The exchange makes a second call do nothing.
    GtkWidget* dialog = std::exchange(not_responding_, nullptr);
    if (dialog) gtk_widget_destroy(dialog);
}

void Shell::person_waits() {
    watch_.person_waits(std::chrono::steady_clock::now());
    // The hook hears false only when the page is still unresponsive after the person chose to
    // wait.
    if (person_asked_hook_ && watch_.unresponsive()) person_asked_hook_(false);
}

void Shell::ask_again_if_waiting() {
    if (watch_.person_waiting()) ask_again();
}

void Shell::ask_again() {
    // The question is shown again only while the page is still unresponsive and neither it nor the
    // close question is on screen.
    if (!watch_.unresponsive() || not_responding_ || close_question_) return;
    show_page_not_responding(not_responding_text_, not_responding_reload_);
}

void Shell::set_busy_cursor(bool busy) {
    GdkWindow* target = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
    if (!target) return;
    // The web view sets its own cursors again once its page runs.
    GdkCursor* cursor = busy ? gdk_cursor_new_from_name(gdk_window_get_display(target), "wait") : nullptr;
    gdk_window_set_cursor(target, cursor);
    if (cursor) g_object_unref(cursor);
}

void Shell::end_web_process() {
    if (view_) webkit_web_view_terminate_web_process(view_);
}

void Shell::load_html(const std::string& html, const std::string& base_uri) {
    webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
}

void Shell::present_window(std::string_view activation) {
    if (!window_) return;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_deiconify(window);
    gtk_widget_show(window_);
    // A window manager that prevents focus stealing judges the raise by the launch's token or
    // time; without one, the server's current time stands for the launch.
    guint32 time = host::startup_time_of(activation).value_or(GDK_CURRENT_TIME);
    if (!activation.empty()) gtk_window_set_startup_id(window, std::string(activation).c_str());
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (time == GDK_CURRENT_TIME && gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        time = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(window, time);
}

void Shell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

bool Shell::has_window(std::string_view window_label) const {
    // The shell has one window; the label must match it and the window must still be open.
    return window_open_ && window_label == options_.window.label;
}

bool Shell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::optional<std::string> Shell::evaluate_script(std::string_view window_label, std::string script,
                                                  std::function<void(std::string)> unreachable) {
    // The check runs on the caller's thread; the window can still close before the posted task
    // runs, which then reports through unreachable.
    if (!has_window(window_label)) return std::string("the window is closed");
    // The posted task holds the Shell alive until it has run.
    auto self = shared_from_this();
    post_to_main([self, script = std::move(script), unreachable = std::move(unreachable)] {
        if (!self->view_) {
            if (unreachable) unreachable("the window was closed");
            return;
        }
        // The script's result is not awaited; nullopt only means the script was posted.
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    return std::nullopt;
}

void Shell::exit(int code) {
    auto self = shared_from_this();
    // The flags are written on the main thread; if the loop is not running yet, run sees
    // exit_requested_ and does not enter it.
    post_to_main([self, code] {
        self->exit_code_ = code;
        self->exit_requested_ = true;
        if (self->loop_) g_main_loop_quit(static_cast<GMainLoop*>(self->loop_));
    });
}

// TRUE from here stops GTK from destroying the window; the window goes later, through
// close_window.
bool Shell::close_requested() {
    if (!view_) return false;
    // A close question already on screen is only raised again.
    if (close_question_) {
        gtk_window_present(GTK_WINDOW(close_question_));
        return true;
    }
    // A request already waits for its answer (or its timeout).
    if (close_timeout_) return true;
    // A page that does not respond could not answer in time either: the person decides at once.
    if (watch_.unresponsive()) {
        close_unanswered();
        return true;
    }
    // A fresh request: the hold from any earlier answer is dropped, and the timer gives the page
    // host::kCloseAnswerTimeoutMs to answer before the person is asked.
    close_held_ = false;
    close_pending_ = true;
    close_timeout_ = g_timeout_add(host::kCloseAnswerTimeoutMs, on_close_timeout, this);
    const auto script = host::kCloseRequestScript;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_close_answer, this);
    return true;
}

void Shell::close_answered(std::optional<std::string> answer) {
    // An answer without a close pending, such as a late second one, is ignored.
    if (!close_pending_) return;
    close_pending_ = false;
    // The timer still being set means the page answered in time, so the timer is cancelled.
    if (close_timeout_) {
        g_source_remove(close_timeout_);
        close_timeout_ = 0;
    } else {
        // A page that was only slow answers after all: the person was asked meanwhile (and may
        // have chosen to wait); the page's answer settles the close unless it failed.
        if (!answer) return;
        if (GtkWidget* question = close_question_) {
            close_question_ = nullptr;
            gtk_widget_destroy(question);
        }
    }
    // A held close keeps the window; it closes later only when the page sends the close message
    // while close_held_ is set.
    close_held_ = host::page_keeps_window_open(answer);
    if (!close_held_) close_window();
}

// Reached from the timer or, for an unresponsive page, at once; the timer is cleared in either
// case, and only one question is ever on screen.
void Shell::close_unanswered() {
    if (close_timeout_) {
        g_source_remove(close_timeout_);
        close_timeout_ = 0;
    }
    if (!window_ || close_question_) return;
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
        "Ossel Paint's page is not responding, so it cannot save your picture or ask about it.\n\nIf you close "
        "now, the picture's unsaved changes and its undo history are lost.");
    gtk_window_set_title(GTK_WINDOW(dialog), dialog_title_.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Wait", GTK_RESPONSE_CLOSE, "_Close without saving",
                           kCloseAnywayResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_close_question_response), this);
    close_question_ = dialog;
    gtk_widget_show_all(dialog);
}

// The dialog has already been destroyed by its response handler; only the stored pointer is
// cleared.
void Shell::close_question_answered(bool close) {
    close_question_ = nullptr;
    if (close) close_window();
}

void Shell::close_window() {
    // The timer is cleared so it cannot fire after the window is gone; destroying the window leads
    // to window_destroyed.
    if (close_timeout_) {
        g_source_remove(close_timeout_);
        close_timeout_ = 0;
    }
    if (window_) gtk_widget_destroy(window_);
}

// Every pointer into the destroyed widget tree is cleared, the closed hook runs, and the loop
// quits with exit code 0 unless exit had set one.
void Shell::window_destroyed() {
    window_open_ = false;
    window_ = nullptr;
    view_ = nullptr;
    not_responding_ = nullptr;  // went with its parent
    close_question_ = nullptr;
    if (closed_hook_) closed_hook_();
    if (!exit_requested_) exit_code_ = 0;
    exit_requested_ = true;
    if (loop_) g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

void Shell::page_title_changed(std::string_view page_title) {
    if (!window_) return;
    const std::string title = host::window_title_for(page_title, options_.window.title);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void Shell::web_process_gone(std::string reason) {
    // The busy cursor is reset only when an unresponsive page had set it.
    if (watch_.unresponsive()) set_busy_cursor(false);
    watch_.page_replaced();
    if (gone_hook_) gone_hook_(std::move(reason));
}

void Shell::responsiveness_changed(bool responsive) {
    set_busy_cursor(!responsive);
    if (responsive_hook_) responsive_hook_(responsive);
    // A close the person was asked about because the page was silent: the page answers it now.
    if (responsive && close_question_) {
        gtk_widget_destroy(std::exchange(close_question_, nullptr));
        // The close is put to the page again, now that it answers.
        close_requested();
    }
}

namespace {

// Ties a ping's answer to the watch's generation when it was sent, so the watch can set aside
// answers meant for a page since replaced.
struct PingSlot {
    Shell* shell;
    std::uint64_t generation;
};

void on_ping_answer(GObject* view, GAsyncResult* result, gpointer data) {
    // The slot is freed on every path, thrown or not.
    std::unique_ptr<PingSlot> slot(static_cast<PingSlot*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    try {
        // A check that failed (its web process ended under it) is no answer from the page.
        if (value) slot->shell->ping_answered(slot->generation);
        else slot->shell->ping_failed(slot->generation);
    } catch (...) {
    }
}

gboolean on_ping_tick(gpointer self) {
    try {
        static_cast<Shell*>(self)->ping_tick();
    } catch (...) {
    }
    // The tick repeats every second; watch_page starts another such timer each time it is called.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void Shell::watch_page(std::function<bool()> should_check, std::chrono::milliseconds limit) {
    should_ping_ = std::move(should_check);
    watch_.set_limit(limit);
    g_timeout_add(1000, on_ping_tick, this);
}

void Shell::ping_tick() {
    if (!view_) return;
    using Step = host::PageWatch::Step;
    // The watch decides the step from the time and from whether should_check asks for a ping now;
    // no should_check counts as no.
    switch (watch_.tick(std::chrono::steady_clock::now(), should_ping_ && should_ping_())) {
        case Step::Nothing: break;
        case Step::Ping: ping_page(); break;
        case Step::NowUnresponsive: responsiveness_changed(false); break;
        case Step::AskAgain: ask_again(); break;
        case Step::OwnWorkHolds:
            if (own_work_held_hook_) own_work_held_hook_();
            break;
    }
}

void Shell::own_work(std::chrono::milliseconds at_most) { watch_.own_work(std::chrono::steady_clock::now(), at_most); }

void Shell::on_own_work_held(std::function<void()> hook) { own_work_held_hook_ = std::move(hook); }

// At most one ping is outstanding; the script "0" only needs the web process to run script.
void Shell::ping_page() {
    if (!view_ || watch_.ping_outstanding()) return;
    watch_.ping_sent(std::chrono::steady_clock::now());
    static constexpr char kPing[] = "0";
    webkit_web_view_evaluate_javascript(view_, kPing, -1, nullptr, nullptr, nullptr, on_ping_answer,
                                        new PingSlot{this, watch_.generation()});
}

void Shell::page_alive() {
    if (watch_.page_alive(std::chrono::steady_clock::now())) responsiveness_changed(true);
}

void Shell::ping_answered(std::uint64_t generation) {
    if (watch_.ping_answered(generation)) responsiveness_changed(true);
}

void Shell::ping_failed(std::uint64_t generation) { watch_.ping_failed(generation); }

bool Shell::main_frame_allowed(std::string_view uri) const {
    // Without pages of its own, a main frame follows the ordinary navigation rule, judged as not a
    // form.
    if (options_.main_frame_pages.empty()) return navigation_allowed(uri, false);
    return host::is_program_page(uri, options_.main_frame_pages);
}

bool Shell::main_frame_answered(std::string_view uri) {
    // The policy check cannot tell the main frame from an empty inner frame: a main frame whose
    // answer comes from anything but our page is stopped here, before its document replaces the
    // page. (When such a load starts, the view still names the page on show.)
    if (main_frame_allowed(uri)) return true;
    // Remembered so that the load failure which follows this stop is recognised in
    // main_frame_refused.
    refused_answer_ = uri;
    navigation_refused(uri);
    return false;
}

bool Shell::main_frame_refused(std::string_view uri) {
    // Only the last refused address matches, and only once, since it is cleared on a match.
    if (uri.empty() || uri != refused_answer_) return false;
    refused_answer_.clear();
    return true;
}

void Shell::main_frame_committed(std::string_view uri) {
    // A commit of an allowed page starts fresh; any other commit means the page was left, and the
    // hook names it, or "an empty page" when no address is known.
    if (main_frame_allowed(uri)) {
        page_committed();
        return;
    }
    page_left(uri.empty() ? "an empty page" : uri);
}

void Shell::page_left(std::string_view what) {
    if (watch_.unresponsive()) set_busy_cursor(false);
    // The old page's pings and questions no longer count, and its not-responding dialog goes.
    watch_.page_replaced();
    hide_page_not_responding();
    if (page_left_hook_) page_left_hook_(std::string(what));
}

void Shell::page_committed() {
    // A new page: what was asked of the old one no longer counts.
    if (watch_.unresponsive()) set_busy_cursor(false);
    watch_.page_replaced();
    if (committed_hook_) committed_hook_();
}

void Shell::load_failed(std::string message) {
    if (load_failed_hook_) load_failed_hook_(std::move(message));
}

void Shell::script_message(const std::string& name, std::string text) {
    // A script message counts as a sign of life before its handlers run.
    page_alive();
    for (auto& h : message_handlers_)
        if (h->name == name && h->handler) h->handler(std::move(text));
}

bool Shell::navigation_allowed(std::string_view uri, bool form) const {
    // The policy cannot tell the main frame from an inner one. A shell with pages of its own has
    // no inner frames: any frame may show only those, and never as a form's answer (a POST would
    // show the scheme's refusal in the page's place).
    if (!options_.main_frame_pages.empty()) {
        // A test's way past this check to the stop of the main-frame load behind it.
        if (const auto let_through = navigation_test_hooks().let_through; let_through && let_through(uri)) return true;
        const char* showing = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        // The rule gets the address now on show, the pending own load, the form flag and the
        // program's pages.
        return host::window_navigation_allowed(uri, showing ? showing : "", own_load_, form, options_.main_frame_pages);
    }
    // Empty frames of test pages inherit the page's origin and load nothing.
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    // Otherwise only addresses starting with one of the configured prefixes pass.
    for (const auto& prefix : options_.navigation_prefixes)
        if (uri.starts_with(prefix)) return true;
    return false;
}

bool Shell::navigation_decided(std::string_view uri, bool form) {
    const bool allowed = navigation_allowed(uri, form);
    // The program's own load is let through once: a script asking for the same address later is not the program.
    if (allowed && uri == own_load_) own_load_.clear();
    return allowed;
}

void Shell::navigation_refused(std::string_view uri) {
    // The hook receives the address, or "an empty page" when there is none.
    if (page_kept_hook_) page_kept_hook_(std::string(uri.empty() ? "an empty page" : uri));
}

void Shell::handle_custom_scheme(std::size_t index, void* request) {
    // An index outside schemes_ is returned from at once.
    if (index >= schemes_.size()) return;
    // The extra reference keeps the request alive until reply finishes it; reply drops the
    // reference once, along with its single answer.
    g_object_ref(as_request(request));
    // Exactly one answer, even when a handler throws after it has answered.
    auto answered = std::make_shared<bool>(false);
    auto reply = [request, answered](SchemeReply r) {
        if (*answered) return;
        *answered = true;
        finish_scheme_request(request, std::move(r));
        g_object_unref(as_request(request));
    };
    try {
        SchemeRequest r = read_scheme_request(request);
        // A handler that fails after the body arrived still answers.
        r.read_body = [inner = std::move(r.read_body), reply](std::size_t limit, std::function<void(BodyRead)> done) {
            inner(limit, [done = std::move(done), reply](BodyRead body) {
                try {
                    done(std::move(body));
                } catch (...) {
                    reply(text_reply(500, "Internal error"));
                }
            });
        };
        // The handler may reply before it returns or later, from its body callback.
        schemes_[index]->handler(std::move(r), reply);
    } catch (...) {
        reply(text_reply(500, "Internal error"));
    }
}

void Shell::handle_app_scheme(void* request) {
    // No body is ever read here: a page's POST body may hold parts the web view cannot hand over
    // safely. Commands come as messages from the web extension (handle_invoke_message).
    SchemeRequest r = read_scheme_request(request);
    // Only GET and HEAD are served; every other method is answered 405 and its body is never read.
    if (r.method != "GET" && r.method != "HEAD") {
        finish_scheme_request(request, text_reply(405, "Method not allowed"));
        return;
    }
    const std::string path = host::asset_path_of(r.path);
    std::optional<AssetBytes> asset = assets_ ? assets_(path) : std::nullopt;
    if (!asset) {
        finish_scheme_request(request, text_reply(404, "Not found"));
        return;
    }
    SchemeReply reply;
    reply.content_type = std::string(host::content_type_for(path));
    reply.headers.emplace_back("Cache-Control", "no-cache");
    // An asset with an owner is copied into the reply; one without is sent from its view in place,
    // without a copy, as a static body.
    if (asset->owner) {
        reply.body.assign(asset->view.begin(), asset->view.end());
    } else {
        reply.static_body = asset->view;
        reply.use_static_body = true;
    }
    finish_scheme_request(request, std::move(reply));
}

namespace {

// A reply to a command message: kind and error text as parameters, a JSON answer's or raw answer's
// bytes as a sealed memory file.
WebKitUserMessage* command_reply(std::string_view kind, std::string_view text, std::span<const std::uint8_t> bytes,
                                 bool with_file) {
    const std::string k(kind), t(text);
    // The kind and text travel as a "(ss)" tuple with every reply.
    GVariant* params = g_variant_new("(ss)", k.c_str(), t.c_str());
    if (!with_file) return webkit_user_message_new(web_extension::kInvokeMessage.data(), params);
    const int fd = web_extension::sealed_memory_file(bytes);
    if (fd < 0) {
        // No message took the floating parameters, so they are sunk and freed before the error
        // reply is built without a file.
        g_variant_unref(g_variant_ref_sink(params));
        return command_reply(web_extension::kReplyError, "The command bridge could not pass the answer", {}, false);
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    WebKitUserMessage* reply = webkit_user_message_new_with_fd_list(web_extension::kInvokeMessage.data(), params, fds);
    g_object_unref(fds);
    return reply;
}

}  // namespace

void Shell::handle_invoke_message(void* m) {
    auto* message = static_cast<WebKitUserMessage*>(m);
    // The message is held until answer_command sends its reply and drops this reference.
    g_object_ref(message);
    // One answer per message, whatever path the call takes.
    auto answered = std::make_shared<bool>(false);
    // respond keeps the Shell alive and may be called later, from the command sink; only its first
    // call sends a reply.
    auto respond = [self = shared_from_this(), message, answered](host::CommandAnswer answer) {
        if (*answered) return;
        *answered = true;
        self->answer_command(message, std::move(answer));
    };
    try {
        const char* view_uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        GVariant* params = webkit_user_message_get_parameters(message);
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        std::optional<std::string_view> name;
        // The command name is taken only when the parameters are a single string; the "&s" form
        // borrows that string from the variant.
        if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
            const char* text = nullptr;
            g_variant_get(params, "(&s)", &text);
            name = text;
        }
        // Our own copy of the descriptor, or none when the message did not carry exactly one.
        const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
        auto taken = host::take_command_message(view_uri ? std::optional<std::string_view>(view_uri) : std::nullopt,
                                                options_.page_origin, name, fd);
        if (auto* error = std::get_if<std::string>(&taken)) {
            respond(host::CommandAnswer::error(std::move(*error)));
            return;
        }
        auto& command = std::get<host::TakenCommand>(taken);
        // A sink that is missing, or returns false, leaves the command unknown, and that error is
        // sent back.
        const bool handled = commands_ && commands_(command.name, std::move(command.body), options_.window.label, respond);
        if (!handled) respond(host::CommandAnswer::error("Unknown command " + command.name));
    } catch (...) {
        respond(host::CommandAnswer::error("The command failed"));
    }
}

void Shell::answer_command(void* m, host::CommandAnswer answer) {
    auto* message = static_cast<WebKitUserMessage*>(m);
    WebKitUserMessage* reply = nullptr;
    // JSON and raw answers travel as a sealed memory file; an error travels as text only.
    switch (answer.kind) {
        case host::CommandAnswer::Kind::Json:
            reply = command_reply(web_extension::kReplyJson, {},
                                  {reinterpret_cast<const std::uint8_t*>(answer.text.data()), answer.text.size()}, true);
            break;
        case host::CommandAnswer::Kind::Bytes:
            reply = command_reply(web_extension::kReplyBytes, {}, answer.bytes, true);
            break;
        case host::CommandAnswer::Kind::Error:
            reply = command_reply(web_extension::kReplyError, answer.text, {}, false);
            break;
    }
    // The reply answers the message; the reference taken in handle_invoke_message is dropped
    // afterwards.
    webkit_user_message_send_reply(message, reply);
    g_object_unref(message);
}

}  // namespace ossel::platform
