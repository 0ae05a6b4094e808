#pragma once

#include <filesystem>
#include <string>

namespace quillory::testing {

// Real, small image files of the given pixel size, encoded in memory.
std::string png_image(int width, int height);
std::string jpeg_image(int width, int height);
std::string gif_image(int width, int height);
std::string webp_image(int width, int height);
// A JPEG written by libjpeg-turbo's cjpeg with the given options ("-arithmetic",
// "-progressive"); empty when cjpeg fails.
std::string cjpeg_image(int width, int height, const std::string& options);

// Writes bytes to path, replacing the file.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace quillory::testing
