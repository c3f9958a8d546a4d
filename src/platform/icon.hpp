#pragma once
#include <cstdint>
#include <span>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ossel::platform {

// Decodes PNG bytes into an RGBA pixbuf (no display needed); null when they are not a usable image.
GdkPixbuf* decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace ossel::platform
