#include "rename/image_header.hpp"

#include <webp/decode.h>

#include <climits>
#include <cstring>

// The one translation unit that compiles stb_image's implementation.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace quillory {

namespace {

constexpr std::string_view k_unreadable_header = "Unable to read the image size: ";
constexpr std::string_view k_too_large = "image file too large";
constexpr std::string_view k_bad_webp = "invalid WebP header";

bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

}  // namespace

Result<PixelSize> read_pixel_size(std::string_view file_bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(file_bytes.data());
    if (is_webp(file_bytes)) {
        int width = 0, height = 0;
        if (!WebPGetInfo(data, file_bytes.size(), &width, &height))
            return fail(std::string(k_unreadable_header) + std::string(k_bad_webp));
        return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }
    if (file_bytes.size() > static_cast<std::size_t>(INT_MAX))
        return fail(std::string(k_unreadable_header) + std::string(k_too_large));
    int width = 0, height = 0, channels = 0;
    // stbi_info reads the header only and keeps its failure text per thread.
    if (!stbi_info_from_memory(data, static_cast<int>(file_bytes.size()), &width, &height,
                               &channels))
        return fail(std::string(k_unreadable_header) + stbi_failure_reason());
    return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace quillory
