/*
 * Wraps dlopen and dlsym. The constructor opens the library once and keeps the loader's reason if
 * that fails. find() gives null for anything missing, while require() prints what was missing and
 * aborts.
 */
#include "platform/run_time_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace quillory {

RunTimeLibrary::RunTimeLibrary(const char* file_name, int flags)
    : file_name_(file_name), handle_(::dlopen(file_name, flags)) {
    if (!handle_) {
        const char* why = ::dlerror();
        // dlerror may give null, and the file name is kept as the reason then.
        failure_ = why ? why : file_name;
    }
}

void* RunTimeLibrary::find(const char* symbol) const {
    return handle_ ? ::dlsym(handle_, symbol) : nullptr;
}

void* RunTimeLibrary::require(const char* symbol) const {
    void* found = find(symbol);
    if (!found) {
        std::fprintf(stderr, "%s without %s: %s\n", file_name_, symbol,
                     handle_ ? "another version?" : failure_.c_str());
        std::abort();
    }
    return found;
}

}  // namespace quillory
