#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The pixel size from an image file's header (PNG, JPEG, GIF, WebP and the
// other formats stb_image knows); the pixels are not decoded.
Result<PixelSize> read_pixel_size(std::string_view file_bytes);

}  // namespace quillory
