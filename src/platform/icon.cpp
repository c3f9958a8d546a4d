/*
 * Decodes PNG bytes with a gdk-pixbuf loader fixed to the png type and returns a new RGBA copy
 * that the caller owns; the result is null for empty input, a failed write or close, or a loader
 * that yields no image.
 */
#include "platform/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ossel::platform {

GdkPixbuf* decode_png_rgba(std::span<const std::uint8_t> png) {
    if (png.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* result = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        // With FALSE, no colour is made transparent; the loader's own pixbuf goes away with the
        // loader, so only the copy is returned.
        if (image) result = gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);  // a new RGBA copy
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return result;
}

}  // namespace ossel::platform
