#include "rename/image_header.hpp"

#include <webp/decode.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace quillory {

namespace {

constexpr std::string_view k_unreadable_header = "Unable to read the image size: ";

constexpr std::string_view k_png_signature = "\x89PNG\r\n\x1a\n";

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t k) { return std::uint32_t{static_cast<unsigned char>(bytes[k])}; };
    return byte(at) | byte(at + 1) << 8;
}

Result<PixelSize> unreadable(std::string_view why) {
    return fail(std::string(k_unreadable_header) + std::string(why));
}

// The signature, then the IHDR chunk, which must come first: its length (13),
// its type, then width and height.
Result<PixelSize> png_size(std::string_view bytes) {
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR" || big_endian_32(bytes, 8) != 13)
        return unreadable("invalid PNG header");
    const PixelSize size{big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
    // The format allows 1 to 2^31 - 1 in each direction.
    if (size.width == 0 || size.height == 0 || size.width > 0x7fffffff || size.height > 0x7fffffff)
        return unreadable("invalid PNG header");
    return size;
}

// "GIF87a" or "GIF89a", then the logical screen's width and height.
Result<PixelSize> gif_size(std::string_view bytes) {
    if (bytes.size() < 10) return unreadable("invalid GIF header");
    const PixelSize size{little_endian_16(bytes, 6), little_endian_16(bytes, 8)};
    if (size.width == 0 || size.height == 0) return unreadable("invalid GIF header");
    return size;
}

Result<PixelSize> webp_size(std::string_view bytes) {
    int width = 0, height = 0;
    if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                     &height))
        return unreadable("invalid WebP header");
    return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back into read_jpeg_header with the library's message kept.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_error_exit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->back, 1);
}

// Warnings about damaged data would go to standard error; the size is all we ask.
void jpeg_silent(j_common_ptr, int) {}

enum class JpegRead { read, failed };

// Only trivially destructible objects live in this frame, so the jump back from
// jpeg_error_exit skips no destructor.
JpegRead read_jpeg_header(const unsigned char* data, unsigned long size, JpegErrors& errors,
                          PixelSize& out) {
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_error_exit;
    errors.manager.emit_message = jpeg_silent;
    errors.message[0] = '\0';
    if (setjmp(errors.back)) {
        // Debian's libjpeg-turbo decodes 8-bit samples only; the frame header,
        // with the size, was read before it refused 12-bit ones.
        const bool size_read = errors.manager.msg_code == JERR_BAD_PRECISION &&
                               info.image_width > 0 && info.image_height > 0;
        if (size_read) out = {info.image_width, info.image_height};
        jpeg_destroy_decompress(&info);
        return size_read ? JpegRead::read : JpegRead::failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    // Reads the markers up to the first scan; no pixel is decoded.
    jpeg_read_header(&info, TRUE);
    out = {info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    return JpegRead::read;
}

Result<PixelSize> jpeg_size(std::string_view bytes) {
    if (bytes.size() > 0xffffffffu) return unreadable("image file too large");
    JpegErrors errors{};
    PixelSize size;
    if (read_jpeg_header(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<unsigned long>(bytes.size()), errors, size) != JpegRead::read)
        return unreadable(std::string("invalid JPEG header: ") + errors.message);
    return size;
}

}  // namespace

Result<PixelSize> read_pixel_size(std::string_view file_bytes) {
    if (file_bytes.starts_with("\xff\xd8\xff")) return jpeg_size(file_bytes);
    if (file_bytes.starts_with(k_png_signature)) return png_size(file_bytes);
    if (file_bytes.starts_with("GIF87a") || file_bytes.starts_with("GIF89a"))
        return gif_size(file_bytes);
    if (file_bytes.size() >= 12 && file_bytes.starts_with("RIFF") &&
        file_bytes.substr(8, 4) == "WEBP")
        return webp_size(file_bytes);
    return unreadable("unknown image type");
}

}  // namespace quillory
