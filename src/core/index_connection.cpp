/*
 * Opens SQLite connections to the search index with the FTS tokenizer registered on each, and
 * reads the documents table's column names without reading any rows.
 */
#include "core/index_connection.hpp"

#include "core/fts_tokenizer.hpp"

namespace quillory {
namespace {

// LIMIT 0 returns no rows, but the prepared statement still reports every column of the table,
// which is all read_columns needs.
constexpr const char* k_select_columns = "SELECT * FROM documents LIMIT 0";

}  // namespace

Result<SqliteConnection> connect(const std::filesystem::path& file, int flags,
                                 DocumentTokenSink* sink) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is wrapped before rc is checked because SQLite may return a handle even when
    // opening fails, and that handle must still be closed. Without a handle, the message comes
    // from the code alone.
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return fail(sqlite3_errstr(rc));
        return sqlite_error(db.get());
    }
    if (auto registered = register_fts_tokenizer(db.get(), sink); !registered) {
        return std::unexpected(registered.error());
    }
    return db;
}

Result<std::vector<std::string>> read_columns(sqlite3* db) {
    auto statement = prepare(db, k_select_columns);
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::string> columns;
    int count = sqlite3_column_count(statement->get());
    for (int i = 0; i < count; ++i) columns.emplace_back(sqlite3_column_name(statement->get(), i));
    return columns;
}

}  // namespace quillory
