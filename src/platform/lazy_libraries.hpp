#pragma once

#include "platform/run_time_library.hpp"

namespace quillory {

// Libraries that lazy_libraries.cpp opens on the first call of one of their
// functions instead of having them loaded with the program: none is used at
// start-up. Check loaded() before the first call, so that a missing library is
// an error there: a forwarder's missing library ends the process.

// libzip: the Word and Excel readers.
const RunTimeLibrary& zip_library();
// libarchive: unpacking an update.
const RunTimeLibrary& archive_library();
// GIO, with GObject beneath it: asking the file manager to show a file.
const RunTimeLibrary& gio_library();
// libsecret: the keyring lookup of the naming service's credential.
const RunTimeLibrary& secret_library();
// OpenSSL's libcrypto: the base64 of what is sent to the naming service.
const RunTimeLibrary& crypto_library();

}  // namespace quillory
