#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The pixel size from an image file's header, the format chosen by the file's
// first bytes: JPEG (any frame type, read by libjpeg-turbo up to its first
// scan), PNG, GIF and WebP. No pixel is decoded; anything else, or a header
// that does not read, fails with "Unable to read the image size: " and why.
Result<PixelSize> read_pixel_size(std::string_view file_bytes);

}  // namespace quillory
