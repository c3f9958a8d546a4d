/*
 * Builds the application context on a thread of its own, with an 8 MiB stack, and returns either
 * the context or one line of error text. The thread fills a Job that lives on the caller's stack.
 * The caller joins the thread before it reads the Job, so the Job outlives the thread. Exceptions
 * are caught inside the thread and become error text, so none can end the process.
 */
#include "host/app_context.hpp"

#include <pthread.h>

#include <cstring>

#include "platform/icon.hpp"

namespace ossel::host {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct Job {
    ContextResult result;
};

void* build_context(void* data) {
    auto* job = static_cast<Job*>(data);
    try {
        AppContext context;
        context.assets = embedded_assets();
        // Without the page asset the context stays unset, and only the error is returned.
        if (!find_asset(context.assets, "/index.html")) {
            job->result.error = "the generated application context failed during creation: the page is not embedded";
            return nullptr;
        }
        // A missing icon asset leaves context.icon null.
        if (const auto* icon = find_asset(context.assets, kWindowIconAsset))
            context.icon = platform::decode_png_rgba(icon->bytes);
        job->result.context = context;
    } catch (const std::exception& e) {
        job->result.error = std::string("the generated application context failed during creation: ") + e.what();
    } catch (...) {
        // Anything leaving the thread would end the process without the one-line message.
        job->result.error = "the generated application context failed during creation";
    }
    return nullptr;
}

}  // namespace

ContextResult create_app_context_on_own_thread() {
    Job job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, which is why rc itself
    // goes to strerror.
    if (rc != 0) {
        job.result.error = std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
        return std::move(job.result);
    }
    pthread_setname_np(thread, "context-create");
    // The join must come before job.result is read, since the thread writes into it.
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace ossel::host
