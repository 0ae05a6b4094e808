// The functions of the libraries in lazy_libraries.hpp that the program calls,
// defined here and forwarded to them. GLib itself comes with Qt. Only
// non-variadic functions are forwarded.
#include "platform/lazy_libraries.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <zip.h>

namespace quillory {

namespace {

// RTLD_NOW makes dlopen resolve every undefined symbol of the library when it is loaded, so a
// broken installation fails at load rather than at some later call. RTLD_LOCAL keeps the library's
// symbols out of the global namespace, so libraries loaded afterwards do not bind to them and they
// are reached only through the handle.
constexpr int k_flags = RTLD_NOW | RTLD_LOCAL;

}  // namespace

// Each getter holds its library in a function-local static. C++ constructs it on the first call,
// makes that initialisation thread-safe, and reuses it afterwards, so a library is opened only
// when one of its functions is first called and never if none is. The object lives until static
// destruction at exit.
const RunTimeLibrary& zip_library() {
    // The soname carries the major version, so only that ABI is loaded: a system with only
    // libzip.so.5, for example, would not satisfy this name. The forwarded prototypes below come
    // from the headers this file is built against, which must match this version.
    static const RunTimeLibrary library("libzip.so.4", k_flags);
    return library;
}

// Reading is limited to gzip-filtered tar, the only filter and format whose support functions are
// forwarded below. Writing goes through the disk writer, entry by entry.
const RunTimeLibrary& archive_library() {
    static const RunTimeLibrary library("libarchive.so.13", k_flags);
    return library;
}

const RunTimeLibrary& gio_library() {
    static const RunTimeLibrary library("libgio-2.0.so.0", k_flags);
    return library;
}

// Only the vector form of the password lookup is taken from here. A password it returns is
// released with secret_password_free from the same handle.
const RunTimeLibrary& secret_library() {
    static const RunTimeLibrary library("libsecret-1.so.0", k_flags);
    return library;
}

// Only EVP_EncodeBlock is used, which writes base64 as four characters for every started group of
// three input bytes plus a terminating NUL. For example, 5 input bytes give 8 characters, so the
// output buffer needs 9 bytes.
const RunTimeLibrary& crypto_library() {
    static const RunTimeLibrary library("libcrypto.so.3", k_flags);
    return library;
}

}  // namespace quillory

// Each family macro fixes which getter QUILLORY_FORWARD is given, which ties every forwarder to
// the library whose soname declares the function. Putting a function under the wrong macro would
// hand it the wrong library.
#define QUILLORY_ZIP(...) QUILLORY_FORWARD(quillory::zip_library, __VA_ARGS__)
#define QUILLORY_ARCHIVE(...) QUILLORY_FORWARD(quillory::archive_library, __VA_ARGS__)
#define QUILLORY_GIO(...) QUILLORY_FORWARD(quillory::gio_library, __VA_ARGS__)
#define QUILLORY_SECRET(...) QUILLORY_FORWARD(quillory::secret_library, __VA_ARGS__)
#define QUILLORY_CRYPTO(...) QUILLORY_FORWARD(quillory::crypto_library, __VA_ARGS__)

extern "C" {
// The surrounding extern "C" gives these definitions C linkage, so they carry the unmangled names
// the library headers declare and the program's calls link to them. Each entry lists the return
// type, the name, the typed parameter list and the plain argument list. The two lists must agree
// in count and order, since the second is passed on as written.
QUILLORY_ZIP(void, zip_discard, (zip_t * archive), (archive))
QUILLORY_ZIP(void, zip_error_init, (zip_error_t * error), (error))
QUILLORY_ZIP(void, zip_error_init_with_code, (zip_error_t * error, int code), (error, code))
QUILLORY_ZIP(void, zip_error_fini, (zip_error_t * error), (error))
QUILLORY_ZIP(const char*, zip_error_strerror, (zip_error_t * error), (error))
QUILLORY_ZIP(zip_source_t*, zip_source_buffer_create,
             (const void* data, zip_uint64_t size, int free_it, zip_error_t* error),
             (data, size, free_it, error))
QUILLORY_ZIP(void, zip_source_free, (zip_source_t * source), (source))
QUILLORY_ZIP(zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
             (source, flags, error))
QUILLORY_ZIP(zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags),
             (archive, name, flags))
QUILLORY_ZIP(void, zip_stat_init, (zip_stat_t * stat), (stat))
QUILLORY_ZIP(int, zip_stat_index,
             (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
             (archive, index, flags, stat))
QUILLORY_ZIP(zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
             (archive, index, flags))
QUILLORY_ZIP(zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
             (file, buffer, size))
QUILLORY_ZIP(int, zip_fclose, (zip_file_t * file), (file))
QUILLORY_ZIP(const char*, zip_file_strerror, (zip_file_t * file), (file))
QUILLORY_ZIP(const char*, zip_strerror, (zip_t * archive), (archive))

QUILLORY_ARCHIVE(archive*, archive_read_new, (), ())
QUILLORY_ARCHIVE(int, archive_read_support_filter_gzip, (archive * a), (a))
QUILLORY_ARCHIVE(int, archive_read_support_format_tar, (archive * a), (a))
QUILLORY_ARCHIVE(int, archive_read_open_filename,
                 (archive * a, const char* file_name, size_t block_size),
                 (a, file_name, block_size))
QUILLORY_ARCHIVE(int, archive_read_next_header, (archive * a, archive_entry** entry), (a, entry))
QUILLORY_ARCHIVE(int, archive_read_data_block,
                 (archive * a, const void** block, size_t* size, la_int64_t* offset),
                 (a, block, size, offset))
QUILLORY_ARCHIVE(int, archive_read_free, (archive * a), (a))
QUILLORY_ARCHIVE(archive*, archive_write_disk_new, (), ())
QUILLORY_ARCHIVE(int, archive_write_disk_set_options, (archive * a, int flags), (a, flags))
QUILLORY_ARCHIVE(int, archive_write_header, (archive * a, archive_entry* entry), (a, entry))
QUILLORY_ARCHIVE(la_ssize_t, archive_write_data_block,
                 (archive * a, const void* block, size_t size, la_int64_t offset),
                 (a, block, size, offset))
QUILLORY_ARCHIVE(int, archive_write_finish_entry, (archive * a), (a))
QUILLORY_ARCHIVE(int, archive_write_close, (archive * a), (a))
QUILLORY_ARCHIVE(int, archive_write_free, (archive * a), (a))
QUILLORY_ARCHIVE(const char*, archive_error_string, (archive * a), (a))
QUILLORY_ARCHIVE(const char*, archive_entry_pathname, (archive_entry * entry), (entry))
QUILLORY_ARCHIVE(void, archive_entry_set_pathname, (archive_entry * entry, const char* path),
                 (entry, path))
QUILLORY_ARCHIVE(const char*, archive_entry_hardlink, (archive_entry * entry), (entry))
QUILLORY_ARCHIVE(const char*, archive_entry_symlink, (archive_entry * entry), (entry))
QUILLORY_ARCHIVE(mode_t, archive_entry_filetype, (archive_entry * entry), (entry))
QUILLORY_ARCHIVE(mode_t, archive_entry_perm, (archive_entry * entry), (entry))
QUILLORY_ARCHIVE(void, archive_entry_set_perm, (archive_entry * entry, mode_t mode), (entry, mode))
QUILLORY_ARCHIVE(la_int64_t, archive_entry_size, (archive_entry * entry), (entry))

QUILLORY_GIO(gchar*, g_dbus_address_escape_value, (const gchar* text), (text))
QUILLORY_GIO(GDBusConnection*, g_dbus_connection_new_for_address_sync,
             (const gchar* address, GDBusConnectionFlags flags, GDBusAuthObserver* observer,
              GCancellable* cancellable, GError** error),
             (address, flags, observer, cancellable, error))
QUILLORY_GIO(GVariant*, g_dbus_connection_call_sync,
             (GDBusConnection * connection, const gchar* bus_name, const gchar* object_path,
              const gchar* interface_name, const gchar* method_name, GVariant* parameters,
              const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec,
              GCancellable* cancellable, GError** error),
             (connection, bus_name, object_path, interface_name, method_name, parameters,
              reply_type, flags, timeout_msec, cancellable, error))
QUILLORY_GIO(gboolean, g_dbus_connection_close_sync,
             (GDBusConnection * connection, GCancellable* cancellable, GError** error),
             (connection, cancellable, error))
QUILLORY_GIO(GQuark, g_io_error_quark, (), ())
// Found through GIO's handle, in the GObject library it depends on.
QUILLORY_GIO(void, g_object_unref, (gpointer object), (object))

QUILLORY_SECRET(gchar*, secret_password_lookupv_sync,
                (const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                 GError** error),
                (schema, attributes, cancellable, error))
QUILLORY_SECRET(void, secret_password_free, (gchar * password), (password))

QUILLORY_CRYPTO(int, EVP_EncodeBlock, (unsigned char* out, const unsigned char* in, int length),
                (out, in, length))
}
