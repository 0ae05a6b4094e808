/*
 * Builds small, real image files in memory for tests, plus whole-file helpers. Each encoder starts
 * from the same repeatable RGB buffer made by pixels and passes it to stb_image_write, libwebp or
 * the cjpeg command. gif_image instead writes a fixed minimal GIF by hand. write_bytes and
 * read_bytes move files as binary strings, and cjpeg_image uses them to hand data to cjpeg through
 * a temporary folder.
 */
#include "test_images.hpp"

#include <webp/encode.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.hpp"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace quillory::testing {

namespace {

// Three bytes per pixel, tightly packed. Each byte is i*7 wrapped to 0–255, so images are
// identical on every run; byte 37, for example, is 259 mod 256 = 3. Converting width to size_t
// first keeps the product out of int arithmetic.
std::vector<unsigned char> pixels(int width, int height) {
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 7);
    return out;
}

// Output callback for the stbi_write_*_to_func functions. context is the target string, and each
// chunk is appended as it is produced.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

}  // namespace

std::string png_image(int width, int height) {
    std::string out;
    const auto px = pixels(width, height);
    // The row stride is width*3 bytes, matching the packed buffer from pixels.
    stbi_write_png_to_func(append, &out, width, height, 3, px.data(), width * 3);
    return out;
}

std::string jpeg_image(int width, int height) {
    std::string out;
    const auto px = pixels(width, height);
    // The last argument is the JPEG quality that stb_image_write encodes with.
    stbi_write_jpg_to_func(append, &out, width, height, 3, px.data(), 90);
    return out;
}

std::string gif_image(int width, int height) {
    // Header and logical screen descriptor, one transparent pixel image, trailer.
    std::string out = "GIF89a";
    // Width and height are stored low byte first. Width 300, for example, gives bytes 44 then 1.
    out += static_cast<char>(width & 0xFF);
    out += static_cast<char>(width >> 8);
    out += static_cast<char>(height & 0xFF);
    out += static_cast<char>(height >> 8);
    out += std::string("\x80\x00\x00", 3);              // global colour table of 2
    out += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
    out += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    out += std::string("\x02\x02\x44\x01\x00", 5);  // LZW data for one pixel
    out += ';';
    return out;
}

std::string webp_image(int width, int height) {
    const auto px = pixels(width, height);
    uint8_t* encoded = nullptr;
    // The encoder allocates encoded and returns its size. The bytes are copied into the string
    // before WebPFree releases the buffer.
    const std::size_t size = WebPEncodeLosslessRGB(px.data(), width, height, width * 3, &encoded);
    std::string out(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return out;
}

std::string cjpeg_image(int width, int height, const std::string& options) {
    TempDir dir;
    const auto px = pixels(width, height);
    // Binary PPM: a header with magic, size and maximum value, followed by the raw pixels, which
    // cjpeg reads as input.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    ppm.append(reinterpret_cast<const char*>(px.data()), px.size());
    write_bytes(dir / "in.ppm", ppm);
    // Both paths are wrapped in single quotes for the shell. options is inserted as given, so it
    // may hold several flags.
    const std::string command = "cjpeg " + options + " -outfile '" + (dir / "out.jpg").string() +
                                "' '" + (dir / "in.ppm").string() + "'";
    // A non-zero exit status from the command yields an empty string, as the header promises.
    if (std::system(command.c_str()) != 0) return {};
    return read_bytes(dir / "out.jpg");
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    // The temporary ofstream writes, flushes and closes at the end of this statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads to end of file. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace quillory::testing
