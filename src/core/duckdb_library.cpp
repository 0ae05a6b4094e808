// DuckDB's C functions that the history calls, defined here and forwarded to
// the library, which is loaded on the first call instead of with the program:
// it carries some 37,000 symbol relocations, which the loader would otherwise
// resolve before main on every start (about 30 ms alone, more among the shell's
// libraries). The history opens on a worker while the window starts, so that is
// where the library loads. The library is found as the program's own would be:
// through the executable's run path.
#include "core/duckdb_library.hpp"

#include <dlfcn.h>
#include <duckdb.h>

#include "platform/run_time_library.hpp"

namespace quillory {

namespace {

const RunTimeLibrary& library() {
    // Its own symbols and those of its few dependencies are looked up there
    // first, not through every library of the shell (a third of the load
    // time), and its functions bind at their first call.
    static const RunTimeLibrary loaded("libduckdb.so", RTLD_LAZY | RTLD_LOCAL | RTLD_DEEPBIND);
    return loaded;
}

}  // namespace

Result<void> load_duckdb_library() {
    if (!library().loaded())
        return fail("the DuckDB library could not be loaded: " + library().failure());
    return {};
}

}  // namespace quillory

// Only reached once load_duckdb_library() succeeded: the history calls nothing
// else before it, so a missing function means a library of another version.
#define QUILLORY_DUCKDB_FORWARD(result, name, parameters, arguments) \
    QUILLORY_FORWARD(quillory::library, result, name, parameters, arguments)

extern "C" {
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_create_config, (duckdb_config * out_config),
                        (out_config))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_set_config,
                        (duckdb_config config, const char* name, const char* option),
                        (config, name, option))
QUILLORY_DUCKDB_FORWARD(void, duckdb_destroy_config, (duckdb_config * config), (config))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_open_ext,
                        (const char* path, duckdb_database* out_database, duckdb_config config,
                         char** out_error),
                        (path, out_database, config, out_error))
QUILLORY_DUCKDB_FORWARD(void, duckdb_close, (duckdb_database * database), (database))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_connect,
                        (duckdb_database database, duckdb_connection* out_connection),
                        (database, out_connection))
QUILLORY_DUCKDB_FORWARD(void, duckdb_disconnect, (duckdb_connection * connection), (connection))
QUILLORY_DUCKDB_FORWARD(void, duckdb_free, (void* ptr), (ptr))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_prepare,
                        (duckdb_connection connection, const char* query,
                         duckdb_prepared_statement* out_prepared_statement),
                        (connection, query, out_prepared_statement))
QUILLORY_DUCKDB_FORWARD(const char*, duckdb_prepare_error,
                        (duckdb_prepared_statement prepared_statement), (prepared_statement))
QUILLORY_DUCKDB_FORWARD(idx_t, duckdb_nparams, (duckdb_prepared_statement prepared_statement),
                        (prepared_statement))
QUILLORY_DUCKDB_FORWARD(void, duckdb_destroy_prepare,
                        (duckdb_prepared_statement * prepared_statement), (prepared_statement))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_clear_bindings,
                        (duckdb_prepared_statement prepared_statement), (prepared_statement))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_bind_varchar_length,
                        (duckdb_prepared_statement prepared_statement, idx_t param_idx,
                         const char* val, idx_t length),
                        (prepared_statement, param_idx, val, length))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_bind_null,
                        (duckdb_prepared_statement prepared_statement, idx_t param_idx),
                        (prepared_statement, param_idx))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_bind_int64,
                        (duckdb_prepared_statement prepared_statement, idx_t param_idx,
                         int64_t val),
                        (prepared_statement, param_idx, val))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_bind_value,
                        (duckdb_prepared_statement prepared_statement, idx_t param_idx,
                         duckdb_value val),
                        (prepared_statement, param_idx, val))
QUILLORY_DUCKDB_FORWARD(duckdb_logical_type, duckdb_create_logical_type, (duckdb_type type), (type))
QUILLORY_DUCKDB_FORWARD(void, duckdb_destroy_logical_type, (duckdb_logical_type * type), (type))
QUILLORY_DUCKDB_FORWARD(duckdb_value, duckdb_create_varchar_length,
                        (const char* text, idx_t length), (text, length))
QUILLORY_DUCKDB_FORWARD(duckdb_value, duckdb_create_null_value, (), ())
QUILLORY_DUCKDB_FORWARD(duckdb_value, duckdb_create_list_value,
                        (duckdb_logical_type type, duckdb_value* values, idx_t value_count),
                        (type, values, value_count))
QUILLORY_DUCKDB_FORWARD(void, duckdb_destroy_value, (duckdb_value * value), (value))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_execute_prepared_arrow,
                        (duckdb_prepared_statement prepared_statement, duckdb_arrow* out_result),
                        (prepared_statement, out_result))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_query_arrow_schema,
                        (duckdb_arrow result, duckdb_arrow_schema* out_schema),
                        (result, out_schema))
QUILLORY_DUCKDB_FORWARD(duckdb_state, duckdb_query_arrow_array,
                        (duckdb_arrow result, duckdb_arrow_array* out_array), (result, out_array))
QUILLORY_DUCKDB_FORWARD(const char*, duckdb_query_arrow_error, (duckdb_arrow result), (result))
QUILLORY_DUCKDB_FORWARD(idx_t, duckdb_arrow_column_count, (duckdb_arrow result), (result))
QUILLORY_DUCKDB_FORWARD(idx_t, duckdb_arrow_row_count, (duckdb_arrow result), (result))
QUILLORY_DUCKDB_FORWARD(idx_t, duckdb_arrow_rows_changed, (duckdb_arrow result), (result))
QUILLORY_DUCKDB_FORWARD(void, duckdb_destroy_arrow, (duckdb_arrow * result), (result))

}  // extern "C"
