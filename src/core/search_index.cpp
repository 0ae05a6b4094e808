#include "core/search_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/fts_tokenizer.hpp"
#include "core/query_parser.hpp"

namespace quillory {
namespace {

constexpr const char* k_index_file_name = "index.sqlite";
constexpr const char* k_table_name = "documents";

constexpr const char* k_select_columns = "SELECT * FROM documents LIMIT 0";
constexpr const char* k_select_table_sql =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'documents'";
constexpr const char* k_probe_terms = "SELECT term FROM documents_terms LIMIT 1";
constexpr const char* k_create_terms =
    "CREATE VIRTUAL TABLE documents_terms USING fts5vocab(documents, col)";
constexpr const char* k_drop_table = "DROP TABLE documents";
constexpr const char* k_select_max_rowid =
    "SELECT rowid FROM documents ORDER BY rowid DESC LIMIT 1";
constexpr const char* k_select_terms_from =
    "SELECT term, col FROM documents_terms WHERE term >= ?1";
constexpr const char* k_select_matches = "SELECT rowid FROM documents WHERE documents MATCH ?1";
constexpr const char* k_columns_function = "quillory_columns";
constexpr const char* k_select_term_matches =
    "SELECT rowid, quillory_columns(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_bm25_matches =
    "SELECT rowid, bm25(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_gate_function = "quillory_score_gate";
constexpr const char* k_select_scored_matches =
    "SELECT rowid, CASE WHEN quillory_score_gate(documents) THEN bm25(documents) END "
    "FROM documents WHERE documents MATCH ?1";
// The constants of FTS5's bm25().
constexpr double k_bm25_k1 = 1.2;
constexpr double k_bm25_b = 0.75;
constexpr double k_bm25_least_idf = 1e-6;
constexpr const char* k_select_document = "SELECT * FROM documents WHERE rowid = ?1";
constexpr const char* k_quick_check = "PRAGMA quick_check";
constexpr const char* k_check_ok = "ok";
// A check started at start-up may still read the file when a rebuild commits.
constexpr int k_writer_busy_timeout_ms = 10'000;
constexpr const char* k_begin = "BEGIN IMMEDIATE";
constexpr const char* k_commit = "COMMIT";
// Large pages: a search touches pages all over the document-size table and the
// term lists, and a reader's page cache starts cold, so every page costs a read.
constexpr const char* k_page_size = "PRAGMA page_size = 65536";
// Room for every page one search touches; a search's reader is dropped after it.
constexpr const char* k_reader_cache = "PRAGMA cache_size = -32768";
// cache_size counts KiB when negative: 78125 KiB are 80,000,000 bytes.
constexpr const char* k_writer_cache = "PRAGMA cache_size = -78125";

constexpr const char* k_no_index_text = "No search index in ";
constexpr const char* k_bad_layout_text = "The search index has an unexpected layout";
constexpr const char* k_no_document_text = "No document at address ";
constexpr const char* k_bad_field_name_text = "Field name is not an identifier: ";

std::unexpected<Error> sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// FTS5 auxiliary function: the columns of the current row that hold the first
// phrase, as bits. Reads positions already in memory, unlike a column filter
// per column, which would walk the term's documents once per column.
void phrase_columns(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int,
                    sqlite3_value**) {
    Fts5PhraseIter iterator;
    int column = -1;
    sqlite3_int64 columns = 0;
    for (api->xPhraseFirstColumn(fts, 0, &iterator, &column); column >= 0;
         api->xPhraseNextColumn(fts, &iterator, &column)) {
        if (column < 63) columns |= sqlite3_int64{1} << column;
    }
    sqlite3_result_int64(result, columns);
}

}  // namespace

struct ScoreGateState {
    const IndexReader::ScoreGate* gate = nullptr;
    double last_bound = 0.0;
};

namespace {

struct PhraseIdf {
    std::vector<double> idf;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The inverse document frequency of each phrase, as bm25() computes it.
Result<std::vector<double>> phrase_idf(const Fts5ExtensionApi* api, Fts5Context* fts) {
    sqlite3_int64 rows = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK) return fail("row count");
    std::vector<double> idf;
    for (int phrase = 0; phrase < api->xPhraseCount(fts); ++phrase) {
        sqlite3_int64 hits = 0;
        if (api->xQueryPhrase(fts, phrase, &hits, count_row) != SQLITE_OK)
            return fail("phrase count");
        double value =
            std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        idf.push_back(value > 0.0 ? value : k_bm25_least_idf);
    }
    return idf;
}

// FTS5 auxiliary function: whether the current row is worth its BM25 score.
// bm25() sums, per phrase, idf * f * (k1 + 1) / (f + k1 * (1 - b + b * D / avgdl))
// with f the phrase's count in the row and D the row's length; D >= 0 bounds it
// without the length look-up that bm25() pays for. The bound is left in the
// gate state for the caller.
void score_gate(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int,
                sqlite3_value**) {
    auto* state = static_cast<ScoreGateState*>(api->xUserData(fts));
    auto* idf = static_cast<PhraseIdf*>(api->xGetAuxdata(fts, 0));
    if (idf == nullptr) {
        auto computed = phrase_idf(api, fts);
        if (!computed) {
            sqlite3_result_error(result, computed.error().message().c_str(), -1);
            return;
        }
        auto owned = std::make_unique<PhraseIdf>(PhraseIdf{std::move(*computed)});
        idf = owned.get();
        if (api->xSetAuxdata(fts, owned.release(),
                             [](void* p) { delete static_cast<PhraseIdf*>(p); }) != SQLITE_OK) {
            sqlite3_result_error_code(result, SQLITE_NOMEM);
            return;
        }
    }

    double bound = 0.0;
    for (std::size_t phrase = 0; phrase < idf->idf.size(); ++phrase) {
        Fts5PhraseIter iterator;
        int column = -1, offset = -1;
        double f = 0.0;
        for (api->xPhraseFirst(fts, static_cast<int>(phrase), &iterator, &column, &offset);
             column >= 0; api->xPhraseNext(fts, &iterator, &column, &offset)) {
            f += 1.0;
        }
        if (f > 0.0)
            bound += idf->idf[phrase] * f * (k_bm25_k1 + 1.0) / (f + k_bm25_k1 * (1.0 - k_bm25_b));
    }
    state->last_bound = bound;
    bool wanted = state->gate == nullptr || (*state->gate)(api->xRowid(fts), bound);
    sqlite3_result_int(result, wanted ? 1 : 0);
}

// The auxiliary functions that a reader's statements call.
Result<void> register_reader_functions(sqlite3* db, ScoreGateState* state) {
    auto api = find_fts5_api(db);
    if (!api) return std::unexpected(api.error());
    if ((*api)->xCreateFunction(*api, k_columns_function, nullptr, phrase_columns, nullptr) !=
            SQLITE_OK ||
        (*api)->xCreateFunction(*api, k_gate_function, state, score_gate, nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    return {};
}

// Every connection here serves one reader or writer, which one thread at a time
// uses, so SQLite's own locking of each call is not needed.
Result<SqliteConnection> connect(const std::filesystem::path& file, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return fail(sqlite3_errstr(rc));
        return sqlite_error(db.get());
    }
    if (auto registered = register_fts_tokenizer(db.get()); !registered) {
        return std::unexpected(registered.error());
    }
    return db;
}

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

// Steps a statement through all its rows, calling on_row for each.
template <class OnRow>
Result<void> for_each_row(sqlite3* db, sqlite3_stmt* statement, OnRow&& on_row) {
    while (true) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return sqlite_error(db);
        if (!on_row(statement)) return {};
    }
}

// The first column of the first row as text; "" when there is none.
Result<std::string> first_text(sqlite3* db, const char* sql) {
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    std::string out;
    auto read = for_each_row(db, statement->get(), [&](sqlite3_stmt* row) {
        if (const auto* text = sqlite3_column_text(row, 0)) out = reinterpret_cast<const char*>(text);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Result<std::vector<std::string>> read_columns(sqlite3* db) {
    auto statement = prepare(db, k_select_columns);
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::string> columns;
    int count = sqlite3_column_count(statement->get());
    for (int i = 0; i < count; ++i) columns.emplace_back(sqlite3_column_name(statement->get(), i));
    return columns;
}

bool is_identifier(std::string_view name) {
    return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9');
           });
}

Result<std::string> table_definition(const IndexSchema& schema) {
    std::string sql = "CREATE VIRTUAL TABLE ";
    sql.append(k_table_name).append(" USING fts5(");
    for (const FieldSpec& field : schema.fields) {
        if (!is_identifier(field.name))
            return fail(k_bad_field_name_text + std::string(field.name));
        sql.append(field.name);
        if (!field.indexed) sql.append(" UNINDEXED");
        sql.append(", ");
    }
    sql.append("tokenize = '").append(k_fts_tokenizer_name).append("')");
    return sql;
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// ---- SearchIndex

Result<SearchIndex> SearchIndex::open(const std::filesystem::path& dir) {
    std::filesystem::path file = dir / k_index_file_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return fail(k_no_index_text + dir.string());

    // Read-write, so that a rebuild cut off by a crash is rolled back here.
    auto db = connect(file, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    auto probe = prepare(db->get(), k_probe_terms);
    if (!probe) return std::unexpected(probe.error());
    auto stepped = for_each_row(db->get(), probe->get(), [](sqlite3_stmt*) { return false; });
    if (!stepped) return std::unexpected(stepped.error());
    return SearchIndex(std::move(file));
}

Result<SearchIndex> SearchIndex::create(const std::filesystem::path& dir,
                                        const IndexSchema& schema) {
    auto definition = table_definition(schema);
    if (!definition) return std::unexpected(definition.error());

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create " + dir.string() + ": " + ec.message());
    std::filesystem::path file = dir / k_index_file_name;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path stale = file;
        stale += suffix;
        std::filesystem::remove(stale, ec);
        if (ec) return fail("Failed to remove " + stale.string() + ": " + ec.message());
    }

    {
        auto db = connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!db) return std::unexpected(db.error());
        for (const char* step :
             {k_page_size, k_begin, definition->c_str(), k_create_terms, k_commit}) {
            if (auto done = execute(db->get(), step); !done) return std::unexpected(done.error());
        }
    }
    return open(dir);
}

Result<IndexWriter> SearchIndex::writer() const {
    auto db = connect(file_, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    sqlite3_busy_timeout(db->get(), k_writer_busy_timeout_ms);
    if (auto done = execute(db->get(), k_writer_cache); !done) return std::unexpected(done.error());

    auto table_sql = first_text(db->get(), k_select_table_sql);
    if (!table_sql) return std::unexpected(table_sql.error());
    if (table_sql->empty()) return fail(k_bad_layout_text);

    IndexWriter writer(std::move(*db), std::move(*table_sql));
    if (auto prepared = writer.prepare_insert(); !prepared)
        return std::unexpected(prepared.error());
    return writer;
}

Result<void> SearchIndex::check() const {
    auto db = connect(file_, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    auto verdict = first_text(db->get(), k_quick_check);
    if (!verdict) return std::unexpected(verdict.error());
    if (*verdict != k_check_ok)
        return fail(verdict->empty() ? sqlite3_errstr(SQLITE_CORRUPT) : *verdict);
    return {};
}

Result<void> SearchIndex::replace_with(const SearchIndex& other) const {
    std::error_code ec;
    // A journal left beside the old file would be played back into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path stale = file_;
        stale += suffix;
        std::filesystem::remove(stale, ec);
        if (ec) return fail("Failed to remove " + stale.string() + ": " + ec.message());
    }
    std::filesystem::rename(other.file_, file_, ec);
    if (ec)
        return fail("Failed to move " + other.file_.string() + " to " + file_.string() + ": " +
                    ec.message());
    std::filesystem::remove_all(other.file_.parent_path(), ec);
    return {};
}

bool is_damaged_index_error(const Error& error) {
    const std::string& text = error.message();
    return text == sqlite3_errstr(SQLITE_CORRUPT) || text == sqlite3_errstr(SQLITE_NOTADB);
}

Result<IndexReader> SearchIndex::reader() const {
    auto db = connect(file_, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    auto gate = std::make_unique<ScoreGateState>();
    if (auto registered = register_reader_functions(db->get(), gate.get()); !registered) {
        return std::unexpected(registered.error());
    }
    if (auto done = execute(db->get(), k_reader_cache); !done) return std::unexpected(done.error());
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    return IndexReader(std::move(gate), std::move(*db), std::move(*columns));
}

// ---- IndexWriter

IndexWriter::IndexWriter(SqliteConnection db, std::string table_sql)
    : db_(std::move(db)), table_sql_(std::move(table_sql)) {}

Result<void> IndexWriter::prepare_insert() {
    auto columns = read_columns(db_.get());
    if (!columns) return std::unexpected(columns.error());
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    std::string sql = "INSERT INTO documents VALUES (";
    for (std::size_t i = 0; i < k_field_count; ++i) {
        if (i) sql.append(", ");
        sql.append("?").append(std::to_string(i + 1));
    }
    sql.append(")");
    auto statement = prepare(db_.get(), sql);
    if (!statement) return std::unexpected(statement.error());
    insert_ = std::move(*statement);
    return {};
}

Result<void> IndexWriter::begin_if_needed() {
    if (in_transaction_) return {};
    if (auto done = execute(db_.get(), k_begin); !done) return done;
    in_transaction_ = true;
    return {};
}

Result<void> IndexWriter::clear_all() {
    if (auto begun = begin_if_needed(); !begun) return begun;
    // Dropping and re-creating the table is far cheaper than deleting row by
    // row, which makes FTS5 tokenize every document again.
    insert_.reset();
    if (auto done = execute(db_.get(), k_drop_table); !done) return done;
    if (auto done = execute(db_.get(), table_sql_.c_str()); !done) return done;
    return prepare_insert();
}

Result<void> IndexWriter::add_document(const StoredDocument& document) {
    if (auto begun = begin_if_needed(); !begun) return begun;
    sqlite3_stmt* insert = insert_.get();
    sqlite3_reset(insert);
    for (std::size_t i = 0; i < k_field_count; ++i) {
        const auto& value = document.values[i];
        int index = static_cast<int>(i + 1);
        if (value) {
            sqlite3_bind_text64(insert, index, value->data(), value->size(), SQLITE_STATIC,
                                SQLITE_UTF8);
        } else {
            sqlite3_bind_null(insert, index);
        }
    }
    int rc = sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (rc != SQLITE_DONE) return sqlite_error(db_.get());
    return {};
}

Result<void> IndexWriter::commit() {
    if (!in_transaction_) return {};
    if (auto done = execute(db_.get(), k_commit); !done) return done;
    in_transaction_ = false;
    return {};
}

// ---- IndexReader

IndexReader::IndexReader(std::unique_ptr<ScoreGateState> gate, SqliteConnection db,
                         std::vector<std::string> columns)
    : gate_(std::move(gate)), db_(std::move(db)), columns_(std::move(columns)) {}
IndexReader::IndexReader(IndexReader&&) noexcept = default;
IndexReader& IndexReader::operator=(IndexReader&&) noexcept = default;
IndexReader::~IndexReader() = default;

Result<std::int64_t> IndexReader::max_address() {
    auto statement = prepare(db_.get(), k_select_max_rowid);
    if (!statement) return std::unexpected(statement.error());
    std::int64_t max = 0;
    auto read = for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        max = sqlite3_column_int64(row, 0);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return max;
}

Result<std::vector<std::vector<std::string>>> IndexReader::first_terms_with_prefix(
    std::string_view prefix, std::span<const FieldHandle> fields, std::size_t limit) {
    std::vector<std::vector<std::string>> terms(fields.size());
    if (limit == 0 || fields.empty()) return terms;
    auto statement = prepare(db_.get(), k_select_terms_from);
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_text64(statement->get(), 1, prefix.data(), prefix.size(), SQLITE_STATIC,
                        SQLITE_UTF8);

    std::size_t open_fields = fields.size();
    // Terms come in dictionary order, each with the columns that hold it.
    auto read = for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        const auto* term_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        std::string_view term(term_text ? term_text : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
        if (!term.starts_with(prefix)) return false;
        const auto* column_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        std::string_view column(column_text ? column_text : "");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] >= columns_.size() || columns_[fields[i]] != column) continue;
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

Result<void> IndexReader::for_each_match(std::string_view expression,
                                         const std::function<void(std::int64_t)>& on_match) {
    auto statement = prepare(db_.get(), k_select_matches);
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_text64(statement->get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0));
        return true;
    });
}

Result<void> IndexReader::for_each_term_match(
    std::string_view term, const std::function<void(std::int64_t, std::uint64_t)>& on_match) {
    auto statement = prepare(db_.get(), k_select_term_matches);
    if (!statement) return std::unexpected(statement.error());
    std::string expression = fts5_string(term);
    sqlite3_bind_text64(statement->get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0),
                 static_cast<std::uint64_t>(sqlite3_column_int64(row, 1)));
        return true;
    });
}

Result<void> IndexReader::for_each_bm25_match(
    std::string_view expression, const std::function<void(std::int64_t, double)>& on_match) {
    auto statement = prepare(db_.get(), k_select_bm25_matches);
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_text64(statement->get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0), -sqlite3_column_double(row, 1));
        return true;
    });
}

Result<void> IndexReader::for_each_scored_match(
    std::string_view expression, const ScoreGate& gate,
    const std::function<void(const ScoredMatch&)>& on_match) {
    auto statement = prepare(db_.get(), k_select_scored_matches);
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_text64(statement->get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    gate_->gate = &gate;
    auto done = for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        ScoredMatch match{sqlite3_column_int64(row, 0), std::nullopt, gate_->last_bound};
        if (sqlite3_column_type(row, 1) != SQLITE_NULL)
            match.score = -sqlite3_column_double(row, 1);
        on_match(match);
        return true;
    });
    gate_->gate = nullptr;
    return done;
}

Result<StoredDocument> IndexReader::document(std::int64_t address) {
    auto statement = prepare(db_.get(), k_select_document);
    if (!statement) return std::unexpected(statement.error());
    sqlite3_bind_int64(statement->get(), 1, address);
    StoredDocument document;
    bool found = false;
    auto read = for_each_row(db_.get(), statement->get(), [&](sqlite3_stmt* row) {
        found = true;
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
    if (!found) return fail(k_no_document_text + std::to_string(address));
    return document;
}

}  // namespace quillory
