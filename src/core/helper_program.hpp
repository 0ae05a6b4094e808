#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "core/app_paths.hpp"

namespace quillory {

// Helpers that the system provides (Debian's ffmpeg package): a bundle may leave them
// out, and the .deb depends on them instead. whisper always travels in the bundle.
inline constexpr std::array<std::string_view, 2> k_system_helpers = {"ffmpeg", "ffprobe"};

// The program to run for the helper `name`: the bundle's own (`bundled`) when it is an
// executable file; for a system helper, else the first executable of that name on the
// search path (PATH). Otherwise `bundled`, so that the error names what is missing.
std::filesystem::path find_helper_program(const std::filesystem::path& bundled,
                                          std::string_view name, const EnvLookup& env);

}  // namespace quillory
