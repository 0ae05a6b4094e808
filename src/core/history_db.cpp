#include "core/history_db.hpp"

#include <duckdb.h>

#include <utility>

namespace quillory {
namespace {

std::string or_unknown(const char* text) {
    return text && *text ? std::string(text) : std::string("unknown DuckDB error");
}

// Owners of the C handles, so every path out of execute() frees them.
struct Prepared {
    duckdb_prepared_statement handle = nullptr;
    ~Prepared() { duckdb_destroy_prepare(&handle); }
};

struct ArrowResult {
    duckdb_arrow handle = nullptr;
    ~ArrowResult() {
        if (handle) duckdb_destroy_arrow(&handle);
    }
};

struct OwnedSchema {
    ArrowSchema value{};
    ~OwnedSchema() {
        if (value.release) value.release(&value);
    }
};

struct OwnedArray {
    ArrowArray value{};
    ~OwnedArray() {
        if (value.release) value.release(&value);
    }
};

Result<void> bind(duckdb_prepared_statement statement, std::size_t index, const SqlValue& value) {
    const idx_t position = index + 1;
    duckdb_state state = DuckDBError;
    if (const auto* text = std::get_if<std::string>(&value)) {
        state = duckdb_bind_varchar_length(statement, position, text->data(), text->size());
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        state = duckdb_bind_int64(statement, position, *number);
    } else {
        state = duckdb_bind_null(statement, position);
    }
    if (state != DuckDBSuccess) {
        return fail("Could not bind parameter " + std::to_string(position) +
                    " of a statement with " + std::to_string(duckdb_nparams(statement)) +
                    " parameters");
    }
    return {};
}

Result<ArrowTable> read_arrow(duckdb_arrow result) {
    OwnedSchema schema;
    auto schema_out = reinterpret_cast<duckdb_arrow_schema>(&schema.value);
    if (duckdb_query_arrow_schema(result, &schema_out) != DuckDBSuccess) {
        return fail(or_unknown(duckdb_query_arrow_error(result)));
    }
    auto table = ArrowTable::from_schema(schema.value);
    if (!table) return table;
    // One array per chunk; the call leaves the struct untouched once none is left.
    // Each array is copied and released before the next is fetched.
    for (;;) {
        OwnedArray array;
        auto array_out = reinterpret_cast<duckdb_arrow_array>(&array.value);
        if (duckdb_query_arrow_array(result, &array_out) != DuckDBSuccess) {
            return fail(or_unknown(duckdb_query_arrow_error(result)));
        }
        if (array.value.release == nullptr) break;
        if (auto appended = table->append(array.value); !appended) {
            return std::unexpected(appended.error());
        }
    }
    const auto expected_rows = duckdb_arrow_row_count(result);
    if (table->row_count() != expected_rows) {
        return fail("DuckDB reported " + std::to_string(expected_rows) + " rows but gave " +
                    std::to_string(table->row_count()));
    }
    if (table->column_count() != duckdb_arrow_column_count(result)) {
        return fail("DuckDB's Arrow schema does not match its column count");
    }
    return table;
}

}  // namespace

Result<HistoryDb> HistoryDb::open(const std::filesystem::path& file) {
    duckdb_database database = nullptr;
    char* error = nullptr;
    if (duckdb_open_ext(file.c_str(), &database, nullptr, &error) != DuckDBSuccess) {
        std::string message = or_unknown(error);
        if (error) duckdb_free(error);
        duckdb_close(&database);
        return fail(std::move(message));
    }
    duckdb_connection connection = nullptr;
    if (duckdb_connect(database, &connection) != DuckDBSuccess) {
        duckdb_disconnect(&connection);
        duckdb_close(&database);
        return fail("Could not connect to the DuckDB database " + file.string());
    }
    return HistoryDb(database, connection);
}

HistoryDb::HistoryDb(HistoryDb&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)) {}

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    if (this != &other) {
        close();
        database_ = std::exchange(other.database_, nullptr);
        connection_ = std::exchange(other.connection_, nullptr);
    }
    return *this;
}

HistoryDb::~HistoryDb() { close(); }

void HistoryDb::close() {
    if (connection_) duckdb_disconnect(&connection_);
    if (database_) duckdb_close(&database_);
    connection_ = nullptr;
    database_ = nullptr;
}

Result<QueryResult> HistoryDb::execute(std::string_view sql, std::span<const SqlValue> params) {
    if (!connection_) return fail("DuckDB connection is closed");
    const std::string text(sql);
    Prepared prepared;
    if (duckdb_prepare(connection_, text.c_str(), &prepared.handle) != DuckDBSuccess) {
        return fail(or_unknown(duckdb_prepare_error(prepared.handle)));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = bind(prepared.handle, i, params[i]); !bound) {
            return std::unexpected(bound.error());
        }
    }
    ArrowResult result;
    if (duckdb_execute_prepared_arrow(prepared.handle, &result.handle) != DuckDBSuccess) {
        return fail(or_unknown(result.handle ? duckdb_query_arrow_error(result.handle) : nullptr));
    }
    auto table = read_arrow(result.handle);
    if (!table) return std::unexpected(table.error());
    return QueryResult(std::move(*table), duckdb_arrow_rows_changed(result.handle));
}

}  // namespace quillory
