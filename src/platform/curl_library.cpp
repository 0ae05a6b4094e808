// libcurl's functions that the program calls, defined here and forwarded to the
// library, which is opened on the first call instead of with the program: it and
// its own libraries (TLS, LDAP, SSH, HTTP/2, IDN...) cost some 20 ms before main
// on every start, and no request is made at start-up.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "platform/run_time_library.hpp"

namespace {

const quillory::RunTimeLibrary& curl_library() {
    static const quillory::RunTimeLibrary library("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return library;
}

}  // namespace

#define QUILLORY_CURL_FORWARD(result, name, parameters, arguments) \
    QUILLORY_FORWARD(curl_library, result, name, parameters, arguments)

// The variadic functions keep libcurl's own signatures, whose last named
// parameter is an enumeration; clang warns about any such va_start.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {
QUILLORY_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
QUILLORY_CURL_FORWARD(CURL*, curl_easy_init, (), ())
QUILLORY_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * handle), (handle))
QUILLORY_CURL_FORWARD(void, curl_easy_cleanup, (CURL * handle), (handle))
QUILLORY_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
QUILLORY_CURL_FORWARD(void, curl_free, (void* p), (p))
QUILLORY_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                      (list, text))
QUILLORY_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list))
QUILLORY_CURL_FORWARD(CURLU*, curl_url, (), ())
QUILLORY_CURL_FORWARD(void, curl_url_cleanup, (CURLU * handle), (handle))
QUILLORY_CURL_FORWARD(CURLUcode, curl_url_get,
                      (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
                      (handle, what, part, flags))
QUILLORY_CURL_FORWARD(CURLUcode, curl_url_set,
                      (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
                      (handle, what, part, flags))

// The option's number tells the type of its one value, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static const auto real =
        reinterpret_cast<decltype(&::curl_easy_setopt)>(curl_library().require("curl_easy_setopt"));
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using Callback = void (*)();
        result = real(handle, option, va_arg(args, Callback));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(args, curl_off_t));
    } else {
        result = real(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static const auto real = reinterpret_cast<decltype(&::curl_easy_getinfo)>(
        curl_library().require("curl_easy_getinfo"));
    va_list args;
    va_start(args, info);
    CURLcode result = real(handle, info, va_arg(args, void*));
    va_end(args);
    return result;
}

}  // extern "C"
