#pragma once
// The native Open and Save As dialogs (GtkFileChooserNative), opened on the main thread while
// the calling pool thread waits; and the desktop's default handler for web addresses.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image_export/image_commands.hpp"

typedef struct _GtkWidget GtkWidget;

namespace ossel::image_export {

class GtkFileDialogs final : public FileDialogs {
public:
    // window_of: the toplevel of a window label (called on the main thread; null when none).
    explicit GtkFileDialogs(std::function<GtkWidget*(const std::string&)> window_of);
    DialogAnswer run(const DialogSpec& spec, const std::string& window_label) override;
    int cancel(const std::string& window_label) override;

    struct Asked;
    struct Open;

private:
    std::function<GtkWidget*(const std::string&)> window_of_;
    std::shared_ptr<Open> open_;
};

// On the main thread; the system's text on failure.
std::optional<std::string> open_uri_with_default_handler(const std::string& uri);

}  // namespace ossel::image_export
