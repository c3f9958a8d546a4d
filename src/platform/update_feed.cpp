/*
 * Runs one blocking GET of the update feed through a libsoup session made for this call and
 * gathers the result into a FeedAnswer with a status, the body text or an error. A Deadline lives
 * for the whole send and read. Its watcher thread cancels the shared GCancellable when the time is
 * up, so soup_session_send and every stream read stop with an error, and that error is then
 * swapped for the time-limit message. Any error clears the body, so the caller gets either a
 * complete body within the size limit or an error.
 */
#include "platform/update_feed.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ossel::platform {

namespace {

// Frees the GError and leaves the pointer null; the fallback covers a null error or one that
// carries no message.
std::string error_text(GError*& error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

// Cancels the fetch when its total time is up, whatever it is waiting for then: the connection,
// the head or the next bytes of the body.
class Deadline {
public:
    explicit Deadline(unsigned seconds) : cancellable_(g_cancellable_new()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The thread waits until the deadline or until the destructor sets done_, and it cancels
        // only when the wait times out. The predicate also covers a notify that came before the
        // wait began.
        watch_ = std::thread([this, until] {
            std::unique_lock lock(mutex_);
            if (!done_changed_.wait_until(lock, until, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // Join must come before the unref, because the thread may still be calling
    // g_cancellable_cancel. Setting done_ under the lock keeps the wakeup from being lost.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watch_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    // Only the watcher cancels this cancellable, so a cancelled state means the time ran out.
    bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watch_;
};

}  // namespace

image_export::FeedAnswer fetch_update_feed(const std::string& url, FeedLimits limits) {
    image_export::FeedAnswer answer;
    const std::string late = "The update feed did not arrive within " + std::to_string(limits.timeout_seconds) + " s";
    // A session of its own: no cache, no cookie jar, nothing shared with the web view.
    SoupSession* session = soup_session_new_with_options("timeout", limits.timeout_seconds, "idle-timeout",
                                                         limits.timeout_seconds, nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) {
        g_object_unref(session);
        answer.error = "The update feed address is not valid";
        return answer;
    }
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message), "Cache-Control", "no-store");
    soup_message_headers_replace(soup_message_get_request_headers(message), "Accept", "application/json");
    {
        // Scoped so the watcher thread has ended before message and session are released; its time
        // covers the send and every read below.
        const Deadline deadline(limits.timeout_seconds);
        GError* error = nullptr;
        GInputStream* body = soup_session_send(session, message, deadline.cancellable(), &error);
        if (!body) {
            answer.error = error_text(error, "The update feed could not be fetched");
        } else {
            // The status is kept whatever it is, and the body is read for a non-2xx answer too.
            answer.status = static_cast<int>(soup_message_get_status(message));
            std::vector<char> chunk(16384);
            for (;;) {
                const gssize n = g_input_stream_read(body, chunk.data(), chunk.size(), deadline.cancellable(), &error);
                if (n < 0) {
                    answer.error = error_text(error, "The update feed could not be read");
                    break;
                }
                if (n == 0) break;
                // Checked before appending, so the body never grows past max_bytes. With the
                // default 1 MiB (1 048 576), a body of 1 048 000 bytes plus a 16 384-byte read is
                // refused, even though the earlier bytes fit.
                if (answer.body.size() + static_cast<std::size_t>(n) > limits.max_bytes) {
                    answer.error = "The update feed is larger than " + std::to_string(limits.max_bytes) + " bytes";
                    break;
                }
                answer.body.append(chunk.data(), static_cast<std::size_t>(n));
            }
            g_input_stream_close(body, nullptr, nullptr);
            g_object_unref(body);
        }
        // A cancelled send or read shows up as a generic GIO error; when the deadline fired, the
        // time-limit text replaces it.
        if (answer.error && deadline.passed()) answer.error = late;
    }
    if (answer.error) answer.body.clear();
    g_object_unref(message);
    g_object_unref(session);
    return answer;
}

}  // namespace ossel::platform
