// Web-process extension: the native core inside the web process. It hands
// our own page a function that runs the core's one entry on the page's
// typed arrays in place and answers with a typed array that JavaScriptCore
// allocated (native memory is never wrapped: the engine refuses that), so
// no byte crosses a process boundary. The packet, its checks and its
// sentences are those of the ossel-core endpoint.
//
// It also carries the page's host commands: a message to the view per call, its body a sealed
// memory file, so a large body is not copied through the web view's loader, and only a text or
// bytes can be sent (a Blob or a form the host could not read never leaves the page).

#include <gmodule.h>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pixel_core/native/dispatch.hpp"
#include "pixel_core/wire/packet.hpp"
#include "web_extension/channel_rules.hpp"
#include "web_extension/sealed_file.hpp"

namespace {

WebKitWebExtension* the_extension = nullptr;

// A fresh large array is mapped but not yet in memory: writing a 64 MiB reply
// into 4 KiB pages costs 16,384 page faults, more than the operation itself.
// Asking for huge pages first makes that 32. A hint only.
void prefer_huge_pages(std::uint8_t* data, std::size_t n) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(huge - 1);
    if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Faults a fresh array's pages in on another thread, last pages first, so that a writer going
// forwards from the start (the core filling its reply) and this thread share the work, and a
// page that writes there later finds them ready. Populating changes no byte, so it may race with
// those writes, and with the array's memory being freed meanwhile (the call then fails, harmlessly).
constexpr std::size_t populate_from_bytes = std::size_t{1} << 20;
void populate_in_background(std::uint8_t* data, std::size_t n) {
    if (n < populate_from_bytes) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(page - 1);
    if (start >= end) return;
    try {
        std::thread([start, end] {
            constexpr std::uintptr_t chunk = std::uintptr_t{2} << 20;
            for (std::uintptr_t top = end; top > start;) {
                const std::uintptr_t bottom = top - start > chunk ? top - chunk : start;
                madvise(reinterpret_cast<void*>(bottom), top - bottom, MADV_POPULATE_WRITE);
                top = bottom;
            }
        }).detach();
    } catch (...) {
        // no thread: the pages are faulted in on first use instead
    }
}

// Reply memory that becomes the page's result array.
class ScriptArray : public ossel::core::ReplyMemory {
 public:
    explicit ScriptArray(JSCContext* context) : context_(context) {}
    ~ScriptArray() override {
        if (value_) g_object_unref(value_);
    }

    std::span<std::uint8_t> allocate(std::size_t n) override {
        if (value_) g_object_unref(value_);
        value_ = jsc_value_new_typed_array(context_, JSC_TYPED_ARRAY_UINT8, n);
        if (!value_ || !jsc_value_is_typed_array(value_)) return {};
        gsize length = 0;
        auto* data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(value_, &length));
        if (length != n || (n > 0 && !data)) return {};
        prefer_huge_pages(data, n);
        populate_in_background(data, n);
        return {data, n};
    }

    // The array, handed over to the caller.
    JSCValue* take() {
        JSCValue* value = value_;
        value_ = nullptr;
        return value;
    }

 private:
    JSCContext* context_;
    JSCValue* value_ = nullptr;
};

using ossel::web_extension::PageChannel;

// The address of the page page_id as it is now: its main frame's document.
std::string_view current_page_uri(guint64 page_id) {
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, page_id);
    const char* uri = page ? webkit_web_page_get_uri(page) : nullptr;
    return uri ? std::string_view(uri) : std::string_view();
}

// pieces: an array of Uint8Array, whose concatenation is the packet.
// Returns a Uint8Array with the reply, or a string with the sentence.
JSCValue* run_core(JSCContext* context, GPtrArray* args) {
    const char* oom = ossel::web_extension::kCoreOutOfMemory.data();
    std::vector<std::span<const std::uint8_t>> pieces;
    JSCValue* list = args->len > 0 ? static_cast<JSCValue*>(g_ptr_array_index(args, 0)) : nullptr;
    if (!list || !jsc_value_is_array(list)) return jsc_value_new_string(context, "Invalid packet size");
    JSCValue* length_value = jsc_value_object_get_property(list, "length");
    const std::size_t count = ossel::web_extension::array_count(jsc_value_to_double(length_value));
    g_object_unref(length_value);
    std::vector<JSCValue*> held;  // kept alive until the core is done with their bytes
    const auto piece_at = [&](std::size_t i) -> std::optional<std::span<const std::uint8_t>> {
        JSCValue* piece = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
        try {
            held.push_back(piece);
        } catch (...) {
            g_object_unref(piece);
            throw;
        }
        if (!jsc_value_is_typed_array(piece) || jsc_value_typed_array_get_type(piece) != JSC_TYPED_ARRAY_UINT8)
            return std::nullopt;
        gsize length = 0;
        auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(piece, &length));
        return std::span<const std::uint8_t>(data, length);
    };
    const auto refused = ossel::web_extension::gather_pieces(count, piece_at, pieces);

    JSCValue* result = nullptr;
    if (refused) {
        result = jsc_value_new_string(context, refused->data());  // a sentence of ours, NUL-terminated
    } else {
        ScriptArray memory(context);
        ossel::core::NativeReply reply = ossel::core::dispatch_native_call(pieces, &memory);
        if (!reply.ok) {
            result = jsc_value_new_string(context, reply.error.empty() ? oom : reply.error.c_str());
        } else if (reply.in_reply_memory) {
            result = memory.take();
        } else {
            const auto out = memory.allocate(reply.bytes.size());
            if (out.size() == reply.bytes.size()) {
                if (!out.empty()) std::memcpy(out.data(), reply.bytes.data(), out.size());
                result = memory.take();
            } else {
                result = jsc_value_new_string(context, oom);
            }
        }
    }
    for (JSCValue* piece : held) g_object_unref(piece);
    return result;
}

// The page's core function; it answers only while the page on show is still ours.
JSCValue* call_core(GPtrArray* args, gpointer channel) {
    JSCContext* context = jsc_context_get_current();
    return static_cast<const PageChannel*>(channel)->core_call(
        [&] { return run_core(context, args); },
        [&](std::string_view sentence) { return jsc_value_new_string(context, sentence.data()); });  // NUL-terminated
}

// n: a byte count. Returns a fresh Uint8Array of n zero bytes whose pages
// come as huge pages where the system allows and are faulted in on another
// thread (see ScriptArray::allocate), or null when n is not a byte count the
// core could answer.
JSCValue* give_bytes(JSCContext* context, GPtrArray* args) {
    JSCValue* count = args->len > 0 ? static_cast<JSCValue*>(g_ptr_array_index(args, 0)) : nullptr;
    const double n = count && jsc_value_is_number(count) ? jsc_value_to_double(count) : -1;
    if (!(n >= 0 && n <= static_cast<double>(ossel::core::wire::max_packet_bytes) && n == static_cast<double>(static_cast<std::size_t>(n)))) {
        return jsc_value_new_null(context);
    }
    ScriptArray memory(context);
    if (memory.allocate(static_cast<std::size_t>(n)).size() != static_cast<std::size_t>(n)) return jsc_value_new_null(context);
    return memory.take();
}

// The page's byte-array function, likewise for our page only.
JSCValue* fresh_bytes(GPtrArray* args, gpointer channel) {
    JSCContext* context = jsc_context_get_current();
    return static_cast<const PageChannel*>(channel)->bytes_call([&] { return give_bytes(context, args); },
                                                                [&] { return jsc_value_new_null(context); });
}

// A call waiting for the host's reply: the page's function that takes it.
struct PendingCall {
    JSCValue* done;
};

// The reply's payload: the error text, or the bytes of its file in a fresh byte array of the page's.
JSCValue* reply_payload(JSCContext* context, WebKitUserMessage* reply, std::string_view kind, const char* text) {
    if (kind == ossel::web_extension::kReplyError) return jsc_value_new_string(context, text);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    JSCValue* result = nullptr;
    if (fd >= 0) {
        const auto state = ossel::web_extension::sealed_state(fd);
        ScriptArray memory(context);
        if (state.readable && state.sealed && state.size <= ossel::web_extension::kMaxReplyBytes) {
            const auto out = memory.allocate(static_cast<std::size_t>(state.size));
            if (out.size() == state.size && ossel::web_extension::read_whole(fd, out.data(), out.size()))
                result = memory.take();
        }
        close(fd);
    }
    return result ? result : jsc_value_new_string(context, "The command bridge could not read the answer");
}

void on_invoke_reply(GObject* source, GAsyncResult* async, gpointer data) {
    PendingCall* call = static_cast<PendingCall*>(data);
    JSCContext* context = jsc_value_get_context(call->done);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), async, &error);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    std::string kind(ossel::web_extension::kReplyError);
    std::string text = std::string("The command bridge failed: ") + (error && error->message ? error->message : "no answer");
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        const char* k = nullptr;
        const char* t = nullptr;
        g_variant_get(params, "(&s&s)", &k, &t);
        kind = k;
        text = t;
    }
    if (error) g_error_free(error);
    JSCValue* kind_value = jsc_value_new_string(context, kind.c_str());
    JSCValue* payload = reply_payload(context, reply, kind, text.c_str());
    if (jsc_value_is_string(payload) && kind != ossel::web_extension::kReplyError) {
        g_object_unref(kind_value);
        kind_value = jsc_value_new_string(context, ossel::web_extension::kReplyError.data());
    }
    if (JSCValue* r = jsc_value_function_call(call->done, JSC_TYPE_VALUE, kind_value, JSC_TYPE_VALUE, payload, G_TYPE_NONE))
        g_object_unref(r);
    jsc_context_clear_exception(context);  // the page's callback failing is the page's own affair
    g_object_unref(payload);
    g_object_unref(kind_value);
    if (reply) g_object_unref(reply);
    g_object_unref(call->done);
    delete call;
}

// The name a refused body shows: its constructor's, read without letting a page's getter fail the call.
std::string constructor_name(JSCContext* context, JSCValue* value) {
    if (!value || !jsc_value_is_object(value)) return {};
    std::string name;
    if (JSCValue* constructor = jsc_value_object_get_property(value, "constructor")) {
        if (jsc_value_is_object(constructor)) {
            if (JSCValue* n = jsc_value_object_get_property(constructor, "name")) {
                if (jsc_value_is_string(n)) {
                    gchar* text = jsc_value_to_string(n);
                    if (text) name = text;
                    g_free(text);
                }
                g_object_unref(n);
            }
        }
        g_object_unref(constructor);
    }
    jsc_context_clear_exception(context);
    return name;
}

// (command, body, done): sends command with body, a string or bytes (an ArrayBuffer or a typed
// array), and later calls done(kind, payload) with the host's reply. Answers null once sent, or
// the sentence why nothing was sent (done is then never called).
JSCValue* run_send(JSCContext* context, GPtrArray* args, guint64 page_id) {
    auto arg = [&](guint i) { return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr; };
    JSCValue* command = arg(0);
    JSCValue* body = arg(1);
    JSCValue* done = arg(2);
    if (!command || !jsc_value_is_string(command) || !done || !jsc_value_is_function(done))
        return jsc_value_new_string(context, "The command bridge takes a command name, a body and a callback");
    GBytes* text = nullptr;
    std::span<const std::uint8_t> bytes;
    if (body && jsc_value_is_string(body)) {
        text = jsc_value_to_string_as_bytes(body);
        gsize n = 0;
        const auto* data = text ? static_cast<const std::uint8_t*>(g_bytes_get_data(text, &n)) : nullptr;
        bytes = {data, data ? n : 0};
    } else if (body && jsc_value_is_typed_array(body)) {
        gsize elements = 0;
        const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(body, &elements));
        bytes = {data, data ? jsc_value_typed_array_get_size(body) : 0};
    } else if (body && jsc_value_is_array_buffer(body)) {
        gsize n = 0;
        const auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(body, &n));
        bytes = {data, data ? n : 0};
    } else {
        return jsc_value_new_string(context, ossel::web_extension::body_refusal(constructor_name(context, body)).c_str());
    }
    const int fd = ossel::web_extension::sealed_memory_file(bytes);
    if (text) g_bytes_unref(text);
    WebKitWebPage* page = webkit_web_extension_get_page(the_extension, page_id);
    if (fd < 0 || !page) {
        if (fd >= 0) close(fd);
        return jsc_value_new_string(context, "The command bridge could not send the arguments");
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    gchar* name = jsc_value_to_string(command);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        ossel::web_extension::kInvokeMessage.data(), g_variant_new("(s)", name ? name : ""), fds);
    g_free(name);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(page, message, nullptr, on_invoke_reply,
                                         new PendingCall{JSC_VALUE(g_object_ref(done))});
    return jsc_value_new_null(context);
}

// The page's command sender, likewise for our page only.
JSCValue* send_command(GPtrArray* args, gpointer channel) {
    JSCContext* context = jsc_context_get_current();
    const auto* page = static_cast<const PageChannel*>(channel);
    return page->core_call([&] { return run_send(context, args, page->page_id()); },
                           [&](std::string_view sentence) { return jsc_value_new_string(context, sentence.data()); });
}

void add_function(JSCContext* context, std::string_view name, GCallback callback, guint64 page_id) {
    auto* channel = new PageChannel([page_id] { return current_page_uri(page_id); }, page_id);
    JSCValue* function = jsc_value_new_function_variadic(
        context, nullptr, callback, channel, [](gpointer p) { delete static_cast<PageChannel*>(p); },
        JSC_TYPE_VALUE);
    jsc_context_set_value(context, std::string(name).c_str(), function);
    g_object_unref(function);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !ossel::web_extension::channel_allowed(webkit_frame_is_main_frame(frame), uri)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    const guint64 page_id = webkit_web_page_get_id(page);
    add_function(context, ossel::web_extension::kChannelGlobal, G_CALLBACK(call_core), page_id);
    add_function(context, ossel::web_extension::kBytesGlobal, G_CALLBACK(fresh_bytes), page_id);
    add_function(context, ossel::web_extension::kInvokeGlobal, G_CALLBACK(send_command), page_id);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    the_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
