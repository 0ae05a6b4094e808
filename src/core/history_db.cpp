/*
 * Opens a DuckDB history database with extension loading and external access off, and runs SQL on
 * it through prepared statements whose results arrive in Arrow form. open checks an existing
 * file's magic bytes, loads the DuckDB library, then configures, opens and connects. HistoryDb
 * owns the database and connection handles, and its Statements cache keeps parameterised
 * statements keyed by SQL text. execute binds values, runs the statement and copies every Arrow
 * chunk into an ArrowTable. in_transaction wraps a callback between BEGIN and COMMIT and rolls
 * back on failure, while small owner structs free each C handle on every return path.
 */
#include "core/history_db.hpp"

#include <duckdb.h>

#include <array>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/duckdb_library.hpp"

namespace quillory {
namespace {

// Every DuckDB database file carries this magic after its 8-byte checksum.
constexpr std::string_view k_duckdb_magic = "DUCK";
// The magic sits at bytes 8 to 11, so check_existing_file reads a 12-byte head.
constexpr std::size_t k_duckdb_magic_offset = 8;

// The history needs no extension and no file but its own: nothing is fetched
// or loaded behind our back, whatever the file holds.
constexpr std::array<std::array<const char*, 2>, 4> k_open_options = {{
    {"autoinstall_known_extensions", "false"},
    {"autoload_known_extensions", "false"},
    {"enable_external_access", "false"},
    // Its statements touch a row or ten: more threads only hand the work around.
    {"threads", "1"},
}};

// The refused file is neither changed nor replaced.
constexpr const char* k_not_duckdb_text =
    "not a DuckDB history database; the file was left as it is";

constexpr std::string_view k_begin_statement = "BEGIN TRANSACTION";
constexpr std::string_view k_commit_statement = "COMMIT";
constexpr std::string_view k_rollback_statement = "ROLLBACK";

// DuckDB may give null or empty error text, and both become one generic message.
std::string or_unknown(const char* text) {
    return text && *text ? std::string(text) : std::string("unknown DuckDB error");
}

// Owners of the C handles, so every path out of execute() frees them.
struct Prepared {
    // Set to null once its statement moves into the cache, so the destructor frees only statements
    // prepared for a single run.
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
    // Value-initialised so release starts null. DuckDB sets release when it fills the struct, and
    // calling it returns the memory.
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

// Every value made for a list, freed on every path out of bind().
struct ListValue {
    duckdb_logical_type type = nullptr;
    std::vector<duckdb_value> items;
    duckdb_value list = nullptr;
    ~ListValue() {
        for (auto& item : items) duckdb_destroy_value(&item);
        if (list) duckdb_destroy_value(&list);
        if (type) duckdb_destroy_logical_type(&type);
    }
};

// Binds a whole SqlTexts as one VARCHAR list parameter, with null entries as NULL elements. For
// example, {"a", none} binds ['a', NULL].
duckdb_state bind_texts(duckdb_prepared_statement statement, idx_t position,
                        const SqlTexts& texts) {
    ListValue value;
    value.type = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
    value.items.reserve(texts.size());
    for (const auto& text : texts)
        value.items.push_back(text ? duckdb_create_varchar_length(text->data(), text->size())
                                   : duckdb_create_null_value());
    value.list = duckdb_create_list_value(value.type, value.items.data(), value.items.size());
    // A null list means DuckDB could not build it, and that is reported like any other bind
    // failure.
    if (!value.list) return DuckDBError;
    return duckdb_bind_value(statement, position, value.list);
}

Result<void> bind(duckdb_prepared_statement statement, std::size_t index, const SqlValue& value) {
    // SqlValue indices are 0-based and DuckDB parameters 1-based, so params[0] binds to parameter
    // 1.
    const idx_t position = index + 1;
    duckdb_state state = DuckDBError;
    if (const auto* text = std::get_if<std::string>(&value)) {
        state = duckdb_bind_varchar_length(statement, position, text->data(), text->size());
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        state = duckdb_bind_int64(statement, position, *number);
    } else if (const auto* texts = std::get_if<SqlTexts>(&value)) {
        state = bind_texts(statement, position, *texts);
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

// Copies a whole Arrow result. The schema comes first, then each chunk until none is left, and
// finally the row and column counts are checked against DuckDB's.
Result<ArrowTable> read_arrow(duckdb_arrow result) {
    OwnedSchema schema;
    auto schema_out = reinterpret_cast<duckdb_arrow_schema>(&schema.value);
    if (duckdb_query_arrow_schema(result, &schema_out) != DuckDBSuccess) {
        return fail(or_unknown(duckdb_query_arrow_error(result)));
    }
    auto table = ArrowTable::from_schema(schema.value);
    // A failure to build the table from the schema is returned as it is.
    if (!table) return table;
    // One array per chunk; the call leaves the struct untouched once none is left.
    // Each array is copied and released before the next is fetched.
    for (;;) {
        OwnedArray array;
        auto array_out = reinterpret_cast<duckdb_arrow_array>(&array.value);
        if (duckdb_query_arrow_array(result, &array_out) != DuckDBSuccess) {
            return fail(or_unknown(duckdb_query_arrow_error(result)));
        }
        // A release still null after a successful call means no chunk was left.
        if (array.value.release == nullptr) break;
        if (auto appended = table->append(array.value); !appended) {
            return std::unexpected(appended.error());
        }
    }
    // The count is compared after every chunk is in, so a short read fails instead of yielding
    // partial rows.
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

struct Config {
    // Owns the configuration handle, so it is freed on every return from open.
    duckdb_config handle = nullptr;
    ~Config() {
        if (handle) duckdb_destroy_config(&handle);
    }
};

// An existing file that does not start as a DuckDB database does is refused
// before DuckDB sees it: DuckDB would take some (a SQLite file) as a reason to
// reach for an extension.
Result<void> check_existing_file(const std::filesystem::path& file) {
    std::error_code ec;
    // A failing existence test counts as no file, leaving the path to DuckDB.
    if (!std::filesystem::exists(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("the file cannot be read");
    std::array<char, k_duckdb_magic_offset + k_duckdb_magic.size()> head{};
    in.read(head.data(), head.size());
    const std::string_view magic(head.data() + k_duckdb_magic_offset, k_duckdb_magic.size());
    // A file shorter than 12 bytes, an empty one included, is refused just as one with other bytes
    // there.
    if (static_cast<std::size_t>(in.gcount()) < head.size() || magic != k_duckdb_magic)
        return fail(k_not_duckdb_text);
    return {};
}

}  // namespace

Result<HistoryDb> HistoryDb::open(const std::filesystem::path& file) {
    // The file check runs before the library loads, so a foreign file is refused without DuckDB
    // being loaded.
    if (auto checked = check_existing_file(file); !checked) return std::unexpected(checked.error());
    if (auto loaded = load_duckdb_library(); !loaded) return std::unexpected(loaded.error());
    Config config;
    if (duckdb_create_config(&config.handle) != DuckDBSuccess)
        return fail("Could not create a DuckDB configuration");
    // Every option must be accepted. Any refusal ends open before the file is touched.
    for (const auto& [name, value] : k_open_options) {
        if (duckdb_set_config(config.handle, name, value) != DuckDBSuccess)
            return fail(std::string("DuckDB refused the setting ") + name);
    }
    duckdb_database database = nullptr;
    char* error = nullptr;
    if (duckdb_open_ext(file.c_str(), &database, config.handle, &error) != DuckDBSuccess) {
        // The error text is copied before duckdb_free releases it.
        std::string message = or_unknown(error);
        if (error) duckdb_free(error);
        // Closing releases whatever the failed open left allocated.
        duckdb_close(&database);
        return fail(std::move(message));
    }
    duckdb_connection connection = nullptr;
    if (duckdb_connect(database, &connection) != DuckDBSuccess) {
        // The database opened above is closed here, so a failed connect keeps no handle.
        duckdb_disconnect(&connection);
        duckdb_close(&database);
        return fail("Could not connect to the DuckDB database " + file.string());
    }
    // Ownership of both handles moves into the HistoryDb.
    return HistoryDb(database, connection);
}

struct HistoryDb::Statements {
    // Texts come from the program's own constants (and "?" lists of a bounded
    // length), so few are ever kept; the bound only guards that.
    static constexpr std::size_t k_most = 64;
    // Keyed by full SQL text, so "?" lists of different lengths are separate entries.
    std::unordered_map<std::string, duckdb_prepared_statement> prepared;

    ~Statements() { clear(); }
    void clear() {
        for (auto& [text, handle] : prepared) duckdb_destroy_prepare(&handle);
        prepared.clear();
    }
};

HistoryDb::HistoryDb(_duckdb_database* database, _duckdb_connection* connection)
    : database_(database), connection_(connection), statements_(std::make_unique<Statements>()) {}

// The moved-from object keeps null handles and a null statements_, so its close and destructor
// release nothing.
HistoryDb::HistoryDb(HistoryDb&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      statements_(std::move(other.statements_)) {}

HistoryDb& HistoryDb::operator=(HistoryDb&& other) noexcept {
    if (this != &other) {
        // This object's own statements and handles are released before it takes the other's.
        close();
        database_ = std::exchange(other.database_, nullptr);
        connection_ = std::exchange(other.connection_, nullptr);
        statements_ = std::move(other.statements_);
    }
    return *this;
}

HistoryDb::~HistoryDb() { close(); }

void HistoryDb::close() {
    // Statements go before the connection they were prepared on.
    if (statements_) statements_->clear();
    // After close, execute fails with the closed message. statements_ stays allocated but empty.
    if (connection_) duckdb_disconnect(&connection_);
    if (database_) duckdb_close(&database_);
    connection_ = nullptr;
    database_ = nullptr;
}

Result<QueryResult> HistoryDb::execute(std::string_view sql, std::span<const SqlValue> params) {
    if (!connection_) return fail("DuckDB connection is closed");
    std::string text(sql);
    // Statements without parameters run once each (schema, transactions, counts);
    // the ones with parameters run again for every batch or lookup and are kept.
    Prepared once;
    duckdb_prepared_statement statement = nullptr;
    // The cache is consulted only when there are parameters. A statement without them is always
    // prepared afresh and freed by once after its run.
    if (auto kept = statements_->prepared.find(text);
        !params.empty() && kept != statements_->prepared.end()) {
        statement = kept->second;
        // This drops the previous run's values before new ones are bound.
        duckdb_clear_bindings(statement);
    } else {
        if (duckdb_prepare(connection_, text.c_str(), &once.handle) != DuckDBSuccess) {
            // DuckDB fills once.handle even when preparing fails, and the error text is read from
            // it.
            return fail(or_unknown(duckdb_prepare_error(once.handle)));
        }
        statement = once.handle;
        if (!params.empty()) {
            if (statements_->prepared.size() >= Statements::k_most) statements_->clear();
            // The handle moves to the cache, and once is set to null so its destructor leaves it
            // alone.
            statements_->prepared.emplace(std::move(text), std::exchange(once.handle, nullptr));
        }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = bind(statement, i, params[i]); !bound) {
            return std::unexpected(bound.error());
        }
    }
    ArrowResult result;
    if (duckdb_execute_prepared_arrow(statement, &result.handle) != DuckDBSuccess) {
        // On failure the result handle may be null, so error text is read only from a non-null
        // one.
        return fail(or_unknown(result.handle ? duckdb_query_arrow_error(result.handle) : nullptr));
    }
    auto table = read_arrow(result.handle);
    if (!table) return std::unexpected(table.error());
    // rows_changed carries the count of rows a write statement touched.
    return QueryResult(std::move(*table), duckdb_arrow_rows_changed(result.handle));
}

Result<void> HistoryDb::in_transaction(const std::function<Result<void>()>& work) {
    // If BEGIN fails, the work does not run and nothing is rolled back.
    if (auto begun = execute(k_begin_statement); !begun) return std::unexpected(begun.error());
    auto done = work();
    if (done) {
        if (auto committed = execute(k_commit_statement); committed)
            return {};
        else
            done = std::unexpected(committed.error());
    }
    (void)execute(k_rollback_statement);
    return done;
}

}  // namespace quillory
