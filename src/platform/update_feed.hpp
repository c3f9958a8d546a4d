#pragma once
// Fetches the update feed for the page: one GET from the host, so that a feed served as a plain
// static file (no cross-origin header) can be read. No cache, no cookies or credentials, no
// redirects (a redirect comes back as its status), a time limit and a size limit.
#include <string>

#include "image_export/update_download.hpp"

namespace ossel::platform {

struct FeedLimits {
    unsigned timeout_seconds = 15;  // the whole fetch, from connecting to the body's last byte
    std::size_t max_bytes = 1 << 20;
};

// Blocks the calling thread (a worker, never the main thread) until the answer or the limit.
image_export::FeedAnswer fetch_update_feed(const std::string& url, FeedLimits limits = {});

}  // namespace ossel::platform
