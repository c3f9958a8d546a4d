#pragma once
// The application context: the fixed configuration, the embedded page and the default icon.
#include <optional>
#include <span>
#include <string>

#include "lib/app_config.hpp"
#include "lib/assets.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace ossel::host {

struct AppContext {
    WindowConfig window = kMainWindow;
    std::span<const EmbeddedAsset> assets;
    GdkPixbuf* icon = nullptr;  // owned by whoever takes it; null when the icon is unusable
};

// Built once at start-up on a thread of its own with an 8 MiB stack; the error text when the
// thread cannot be created or the context is unusable.
struct ContextResult {
    std::optional<AppContext> context;
    std::string error;
};
ContextResult create_app_context_on_own_thread();

}  // namespace ossel::host
