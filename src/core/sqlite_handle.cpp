/*
 * Thin wrappers that turn SQLite's return codes into Result values, carrying the connection's
 * error text on failure.
 */
#include "core/sqlite_handle.hpp"

namespace quillory {

// sqlite3_close_v2 defers the close until the connection's statements are finalized.
void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

std::unexpected<Error> sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// The length is passed, so the text need not be NUL-terminated; only the first statement is
// compiled.
Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        return sqlite_error(db);
    }
    return SqliteStatement(raw);
}

Result<void> execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(db);
    return {};
}

Result<std::string> first_text(sqlite3* db, const char* sql) {
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    std::string out;
    // Stops after the first row; a NULL first column leaves the result as "".
    auto read = for_each_row(db, statement->get(), [&](sqlite3_stmt* row) {
        if (const auto* text = sqlite3_column_text(row, 0))
            out = reinterpret_cast<const char*>(text);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

}  // namespace quillory
