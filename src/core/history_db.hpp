#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/arrow_table.hpp"
#include "platform/error.hpp"

// DuckDB's handle types, without pulling its whole header into every user.
struct _duckdb_database;
struct _duckdb_connection;

namespace quillory {

// A value bound to a positional parameter ("?"): NULL, text, a 64-bit integer or
// a list of texts (VARCHAR[], an absent one NULL). Values are always bound, never
// written into the statement text.
using SqlNull = std::monostate;
using SqlTexts = std::vector<std::optional<std::string>>;
using SqlValue = std::variant<SqlNull, std::string, std::int64_t, SqlTexts>;

// The whole result of one statement, copied out of DuckDB's Arrow result.
class QueryResult {
public:
    QueryResult(ArrowTable table, std::uint64_t rows_changed)
        : table_(std::move(table)), rows_changed_(rows_changed) {}

    std::size_t row_count() const { return table_.row_count(); }
    std::size_t column_count() const { return table_.column_count(); }
    // Rows inserted, updated or deleted; 0 for a query.
    std::uint64_t rows_changed() const { return rows_changed_; }
    const std::string& column_name(std::size_t col) const { return table_.column_name(col); }

    // Typed cell access: std::nullopt is SQL NULL. A cell of another type, or out
    // of range, is an error.
    Result<std::optional<std::int64_t>> integer(std::size_t row, std::size_t col) const {
        return table_.integer(row, col);
    }
    Result<std::optional<std::string>> text(std::size_t row, std::size_t col) const {
        return table_.text(row, col);
    }
    Result<std::optional<std::string>> take_text(std::size_t row, std::size_t col) {
        return table_.take_text(row, col);
    }

private:
    ArrowTable table_;
    std::uint64_t rows_changed_;
};

// The history database: one DuckDB database file and the one connection on it.
// Not safe for concurrent use; every caller holds the lock of the slot that owns
// it. Each statement commits by itself unless it runs inside in_transaction().
//
//     const std::array<SqlValue, 1> params = {old_full_path};
//     auto result = db.execute(k_lookup_statement, params);
//     if (!result) return std::unexpected(result.error());  // DuckDB's error text
//     if (result->row_count() > 0) { auto id = result->integer(0, 0); /* ... */ }
class HistoryDb {
public:
    // Opens (creating when missing) the database and connects to it, with
    // extension auto-install, auto-load and access to other files turned off.
    // A file that is not a DuckDB database fails (DuckDB's error text, or ours
    // when the file does not even start as one) and is left as it is.
    static Result<HistoryDb> open(const std::filesystem::path& file);

    HistoryDb(HistoryDb&& other) noexcept;
    HistoryDb& operator=(HistoryDb&& other) noexcept;
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;
    ~HistoryDb();

    // Prepares one statement, binds `params` to its "?" placeholders in order and
    // runs it, reading the whole result. Any failure (prepare, bind, run, read)
    // gives an error whose message is DuckDB's error text where DuckDB has one.
    Result<QueryResult> execute(std::string_view sql, std::span<const SqlValue> params = {});

    // Runs work between BEGIN and COMMIT: its statements take effect together or,
    // when work fails, the commit fails or the process dies, not at all.
    Result<void> in_transaction(const std::function<Result<void>()>& work);

private:
    // The statements with parameters prepared so far, kept for the next call with
    // the same text: DuckDB's prepare costs as much as a small statement's run.
    struct Statements;

    HistoryDb(_duckdb_database* database, _duckdb_connection* connection);
    void close();

    _duckdb_database* database_ = nullptr;
    _duckdb_connection* connection_ = nullptr;
    std::unique_ptr<Statements> statements_;
};

}  // namespace quillory
