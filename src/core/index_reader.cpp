/*
 * IndexReader runs its searches on a read-only SQLite connection to an FTS5 index. Each method
 * fetches that connection's cached prepared statement by its SQL text, binds its parameters, and
 * steps the rows through for_each_row, where a callback returning false stops early. A connection
 * comes from the ReaderPool when one is still open on the same file identity, and it goes back to
 * the pool when the reader is destroyed or assigned over. Scored matches and phrase walks pass
 * state to SQL functions registered on the connection through its gate and walk objects, which the
 * calling method sets before stepping. Optional tables of the index are detected by a failed
 * prepare.
 */
#include "core/index_reader.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "core/fts5_functions.hpp"
#include "core/fts_tokenizer.hpp"
#include "core/index_connection.hpp"
#include "core/query_parser.hpp"
#include "core/reader_pool.hpp"
#include "core/sqlite_handle.hpp"

namespace quillory {
namespace {

constexpr const char* k_select_max_rowid =
    "SELECT rowid FROM documents ORDER BY rowid DESC LIMIT 1";
constexpr const char* k_select_terms_from =
    "SELECT term, col FROM documents_terms WHERE term >= ?1";
constexpr const char* k_select_matches = "SELECT rowid FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_term_matches =
    "SELECT rowid, quillory_columns(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_bm25_matches =
    "SELECT rowid, bm25(documents) FROM documents WHERE documents MATCH ?1";
// The gate gives bm25()'s value, or NULL for a row it declines.
constexpr const char* k_select_scored_matches =
    "SELECT rowid, quillory_score_gate(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_document = "SELECT * FROM documents WHERE rowid = ?1";
constexpr const char* k_select_term_in_table = "SELECT 1 FROM documents_term_table WHERE term = ?1";
constexpr const char* k_select_terms_from_table =
    "SELECT term, columns FROM documents_term_table WHERE term >= ?1 ORDER BY term";
constexpr const char* k_select_first_keystroke =
    "SELECT total, hits FROM documents_first_keystrokes WHERE query = ?1";
// Room for every page one search touches; a search's reader is dropped after it.
constexpr const char* k_reader_cache = "PRAGMA cache_size = -32768";

constexpr const char* k_no_document_text = "No document at address ";

// The connection's statement of this text, prepared once per connection.
Result<sqlite3_stmt*> statement(ReaderConnection& connection, const char* sql) {
    // This is a linear search over the statements the connection has prepared so far, so each SQL
    // text of this file is prepared at most once per connection.
    for (auto& [text, statement] : connection.statements) {
        if (text == sql) return statement.get();
    }
    sqlite3_stmt* raw = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times. A failed
    // prepare adds nothing to the list, so a later call tries again; the probes for optional
    // tables depend on this failure.
    if (sqlite3_prepare_v3(connection.db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK) {
        return sqlite_error(connection.db.get());
    }
    // The list owns the statement, and the raw pointer returned stays valid for as long as the
    // connection does.
    connection.statements.emplace_back(sql, SqliteStatement(raw));
    return raw;
}

}  // namespace

Result<IndexReader> IndexReader::open(const std::filesystem::path& path,
                                      std::shared_ptr<ReaderPool> pool) {
    // Without a file identity, no pooled connection can be matched, so a new one is opened.
    auto file = identity_of(path);
    if (file) {
        if (auto pooled = pool->take(*file)) return IndexReader(std::move(pooled), std::move(pool));
    }
    auto connection = std::make_unique<ReaderConnection>();
    auto db = connect(path, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    // The gate and walk states live on the heap, so the addresses handed to the SQL functions
    // below stay fixed when the ReaderConnection or its unique_ptr moves.
    connection->gate = std::make_unique<ScoreGateState>();
    connection->walk = std::make_unique<WalkState>();
    if (auto registered =
            register_reader_functions(db->get(), connection->gate.get(), connection->walk.get());
        !registered) {
        return std::unexpected(registered.error());
    }
    // A negative cache_size is in KiB: -32768 means 32 MiB of page cache for this connection.
    if (auto done = execute(db->get(), k_reader_cache); !done) return std::unexpected(done.error());
    // The column names are read once per connection; column_name and the fallback term lookup
    // match fields against them.
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    connection->db = std::move(*db);
    connection->columns = std::move(*columns);
    // Seen before the file was opened: should another have taken its place in
    // between, this connection is merely never used again.
    connection->file = file;
    return IndexReader(std::move(connection), std::move(pool));
}

IndexReader::IndexReader(std::unique_ptr<ReaderConnection> connection,
                         std::shared_ptr<ReaderPool> pool)
    : connection_(std::move(connection)), pool_(std::move(pool)) {}
IndexReader::IndexReader(IndexReader&&) noexcept = default;
// The connection this reader holds goes back to the pool before the other reader's is taken. The
// self-check keeps a reader from giving back the connection it is about to keep.
IndexReader& IndexReader::operator=(IndexReader&& other) noexcept {
    if (this != &other) {
        if (connection_ && pool_) pool_->give_back(std::move(connection_));
        connection_ = std::move(other.connection_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}
IndexReader::~IndexReader() {
    // A moved-from reader holds no connection and gives nothing back.
    if (connection_ && pool_) pool_->give_back(std::move(connection_));
}

const std::string& IndexReader::column_name(FieldHandle field) const {
    // at() throws std::out_of_range for a field past the table's columns.
    return connection_->columns.at(field);
}

Result<std::int64_t> IndexReader::max_address() {
    auto prepared = statement(*connection_, k_select_max_rowid);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    std::int64_t max = 0;
    // The rows come newest rowid first, so the callback keeps the first row and returns false to
    // stop. An empty table yields no row, and max stays 0.
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        max = sqlite3_column_int64(row, 0);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return max;
}

Result<std::vector<std::vector<std::string>>> IndexReader::first_terms_with_prefix(
    std::string_view prefix, std::span<const FieldHandle> fields, std::size_t limit,
    bool from_term_table) {
    std::vector<std::vector<std::string>> terms(fields.size());
    // With no limit or no fields, the result is one empty list per field, and no query runs.
    if (limit == 0 || fields.empty()) return terms;
    if (from_term_table) {
        // An index written before the term table existed has none.
        if (auto table = statement(*connection_, k_select_terms_from_table)) {
            StatementUse use(*table);
            // SQLITE_STATIC binds prefix without copying it, which is sound because all stepping
            // happens within this call.
            sqlite3_bind_text64(use.get(), 1, prefix.data(), prefix.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            // This counts the fields still short of limit; stepping stops once every field is
            // full.
            std::size_t open_fields = fields.size();
            auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
                std::string_view term(text ? text : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
                // Rows start at the first term >= prefix in order, so the first term without the
                // prefix ends the run. For prefix "ab", the terms "ab" and "abz" are taken and
                // "ac" stops the walk.
                if (!term.starts_with(prefix)) return false;
                // The value is a bit mask with bit n set when column n holds the term: 5 puts the
                // term in fields 0 and 2. Fields 64 and above have no bit and are skipped.
                auto columns = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (fields[i] >= 64 || (columns & (std::uint64_t{1} << fields[i])) == 0 ||
                        terms[i].size() >= limit)
                        continue;
                    terms[i].emplace_back(term);
                    if (terms[i].size() == limit) --open_fields;
                }
                return open_fields > 0;
            });
            if (!read) return std::unexpected(read.error());
            return terms;
        }
    }
    // In this list, each row pairs a term with the name of one column that holds it, so a term in
    // three columns comes three times.
    auto prepared = statement(*connection_, k_select_terms_from);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, prefix.data(), prefix.size(), SQLITE_STATIC, SQLITE_UTF8);

    std::size_t open_fields = fields.size();
    // Terms come in dictionary order, each with the columns that hold it.
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        const auto* term_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        std::string_view term(term_text ? term_text : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
        if (!term.starts_with(prefix)) return false;
        const auto* column_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        std::string_view column(column_text ? column_text : "");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Fields are matched by column name; a field number past the known columns never
            // matches.
            if (fields[i] >= connection_->columns.size() ||
                connection_->columns[fields[i]] != column)
                continue;
            if (terms[i].size() < limit) {
                terms[i].emplace_back(term);
                if (terms[i].size() == limit) --open_fields;
            }
        }
        return open_fields > 0;
    });
    if (!read) return std::unexpected(read.error());
    return terms;
}

bool IndexReader::term_is_absent(std::string_view term) {
    // A term longer than k_max_token_bytes gives false, meaning it cannot tell.
    if (term.size() > k_max_token_bytes) return false;
    auto prepared = statement(*connection_, k_select_term_in_table);
    // Without a term table the prepare fails, and the answer is false, meaning it cannot tell.
    if (!prepared) return false;
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, term.data(), term.size(), SQLITE_STATIC, SQLITE_UTF8);
    // DONE on the first step means no row, so the term is absent. A row, or any error, gives
    // false.
    return sqlite3_step(use.get()) == SQLITE_DONE;
}

Result<void> IndexReader::for_each_match(std::string_view expression,
                                         const std::function<void(std::int64_t)>& on_match) {
    auto prepared = statement(*connection_, k_select_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0));
        return true;
    });
}

Result<void> IndexReader::for_each_term_match(
    std::string_view term, const std::function<void(std::int64_t, std::uint64_t)>& on_match) {
    auto prepared = statement(*connection_, k_select_term_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    // The expression is built by fts5_string from the term. It must outlive the stepping because
    // SQLITE_STATIC binds it without a copy.
    std::string expression = fts5_string(term);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0),
                 static_cast<std::uint64_t>(sqlite3_column_int64(row, 1)));
        return true;
    });
}

Result<void> IndexReader::for_each_bm25_match(
    std::string_view expression, const std::function<void(std::int64_t, double)>& on_match) {
    auto prepared = statement(*connection_, k_select_bm25_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        // FTS5's bm25() is lower for a better match, so it is negated to make higher better.
        on_match(sqlite3_column_int64(row, 0), -sqlite3_column_double(row, 1));
        return true;
    });
}

Result<void> IndexReader::for_each_scored_match(
    std::string_view expression, const ScoreGate& gate,
    const std::function<void(const ScoredMatch&)>& on_match) {
    auto prepared = statement(*connection_, k_select_scored_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    // quillory_score_gate reads this pointer while rows are stepped. It is cleared afterwards,
    // even when stepping fails, so the pooled connection keeps no pointer to the caller's gate.
    connection_->gate->gate = &gate;
    auto done = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        // The bound is read from the gate state right after this row was produced, before the next
        // step overwrites it.
        ScoredMatch match{sqlite3_column_int64(row, 0), std::nullopt,
                          connection_->gate->last_bound};
        // NULL means the gate declined the row, so the score stays empty.
        if (sqlite3_column_type(row, 1) != SQLITE_NULL)
            match.score = -sqlite3_column_double(row, 1);
        on_match(match);
        return true;
    });
    connection_->gate->gate = nullptr;
    return done;
}

Result<IndexReader::IndexCounts> IndexReader::walk_phrases_with(std::string_view expression,
                                                                PhraseVisit visit, void* context) {
    auto prepared = statement(*connection_, k_select_walk);
    if (!prepared) return std::unexpected(prepared.error());
    WalkState& walk = *connection_->walk;
    // The walk state is reset so that visit, context, wanted and lengths from an earlier call
    // cannot carry into this one.
    walk = WalkState{};
    walk.visit = visit;
    walk.context = context;
    return run_walk(connection_->db.get(), *prepared, expression, walk);
}

Result<std::vector<std::vector<std::int64_t>>> IndexReader::document_lengths(
    std::string_view expression, const std::vector<std::vector<std::int64_t>>& wanted) {
    auto prepared = statement(*connection_, k_select_walk);
    if (!prepared) return std::unexpected(prepared.error());
    std::vector<std::vector<std::int64_t>> lengths;
    WalkState& walk = *connection_->walk;
    walk = WalkState{};
    // run_walk fills lengths through these pointers while FTS5 reads each phrase's documents.
    walk.wanted = &wanted;
    walk.lengths = &lengths;
    auto done = run_walk(connection_->db.get(), *prepared, expression, walk);
    if (!done) return std::unexpected(done.error());
    // resize only adds entries, so whatever the walk did not reach becomes -1. For wanted
    // {{3,7},{2}} and lengths back as {{40}}, the result is {{40,-1},{-1}}.
    lengths.resize(wanted.size());
    for (std::size_t phrase = 0; phrase < wanted.size(); ++phrase)
        lengths[phrase].resize(wanted[phrase].size(), -1);
    return lengths;
}

Result<std::optional<StoredAnswer>> IndexReader::first_keystroke_answer(std::string_view q) {
    // An index written before these answers were stored has no table for them.
    auto prepared = statement(*connection_, k_select_first_keystroke);
    // Every prepare failure is taken as the table being absent, and gives no answer rather than an
    // error.
    if (!prepared) return std::optional<StoredAnswer>();
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, q.data(), q.size(), SQLITE_STATIC, SQLITE_UTF8);
    std::optional<StoredAnswer> answer;
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        StoredAnswer stored;
        stored.total = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
        // hits is stored as a blob for decode_hits; a NULL blob leaves hits at its default. The
        // callback takes one row and stops.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
        if (bytes)
            stored.hits = decode_hits(
                std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, 1))));
        answer = std::move(stored);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return answer;
}

Result<StoredDocument> IndexReader::document(std::int64_t address) {
    auto prepared = statement(*connection_, k_select_document);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_int64(use.get(), 1, address);
    StoredDocument document;
    bool found = false;
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        found = true;
        // Columns are capped at k_field_count so a table with extra columns cannot write past the
        // values array.
        int count = std::min(sqlite3_column_count(row), static_cast<int>(k_field_count));
        for (int i = 0; i < count; ++i) {
            // Only text counts as a value; anything else is absent.
            if (sqlite3_column_type(row, i) != SQLITE_TEXT) continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
            document.values[static_cast<std::size_t>(i)] =
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    // found tells a missing row from a row with no text values. Address 42 gives "No document at
    // address 42".
    if (!found) return fail(k_no_document_text + std::to_string(address));
    return document;
}

}  // namespace quillory
