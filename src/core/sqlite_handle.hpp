#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

// Owning handles of a connection and a statement; the statements of a
// connection are finalized before it closes.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// The connection's last error, with SQLite's own text.
std::unexpected<Error> sqlite_error(sqlite3* db);

Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

// Runs every statement of the text, ignoring their rows.
Result<void> execute(sqlite3* db, const char* sql);

// Steps a statement through all its rows, calling on_row for each; on_row
// returning false stops early.
template <class OnRow>
Result<void> for_each_row(sqlite3* db, sqlite3_stmt* statement, OnRow&& on_row) {
    while (true) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return sqlite_error(db);
        if (!on_row(statement)) return {};
    }
}

// Resets a statement kept for later when its use ends, however it ends, so
// that it holds no lock on the file and no pointer to bound text.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

// The first column of the first row as text; "" when there is none.
Result<std::string> first_text(sqlite3* db, const char* sql);

}  // namespace quillory
