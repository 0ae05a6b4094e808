#pragma once

#include <string>
#include <string_view>

#include "shell/updater.hpp"

namespace quillory {

// The updater's own dialogs. Callable from any thread: they run on the main thread
// and the caller waits for the user's answer.

// Asks whether to install the offered version, showing its notes; true means install.
bool ask_to_install_update(const UpdateManifest& manifest, std::string_view current_version);

// Tells the user that the offered version cannot be installed from here, and why,
// in place of asking.
void tell_update_not_installable(const UpdateManifest& manifest, std::string_view current_version,
                                 const std::string& reason);

// Tells the user that an accepted update was not installed, and why.
void tell_update_failed(const std::string& reason);

}  // namespace quillory
