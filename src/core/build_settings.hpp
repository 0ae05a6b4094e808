#pragma once

#include <string_view>

namespace quillory {

// The settings chosen when the build is configured (cache variables of the top
// CMakeLists.txt), compiled into one generated file so that changing one
// rebuilds that file alone. Code reads them through app_config().
//
// To add one: its cache variable in CMakeLists.txt, a member here and its line
// in build_settings.cpp.in.
struct BuildSettings {
    std::string_view version;
    std::string_view bundle_identifier;
    std::string_view service_url;
    // The base64 text of the minisign public-key file; empty: no update is installed.
    std::string_view updater_public_key;
};

// Any thread; the texts live as long as the program.
const BuildSettings& build_settings();

}  // namespace quillory
