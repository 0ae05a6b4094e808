/*
 * Opens, creates, checks and swaps the single SQLite file behind the full-text index, and hands
 * out readers and writers on it. create builds the FTS5 table from the schema, a vocabulary table
 * over it and the page size, then goes through open, so a new index passes the same checks as an
 * old one. open checks that the file exists, that its table has the expected column count and that
 * the vocabulary table answers. replace_with moves a rebuilt file over the live one, and copies of
 * one SearchIndex share a single pool of idle reader connections.
 */
#include "core/search_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

#include "core/fts_tokenizer.hpp"
#include "core/index_connection.hpp"
#include "core/reader_pool.hpp"
#include "core/sqlite_handle.hpp"

namespace quillory {
namespace {

constexpr const char* k_index_file_name = "index.sqlite";
constexpr const char* k_table_name = "documents";

// Reading one row is enough to show that the vocabulary table exists and can be queried; an empty
// index just gives no row.
constexpr const char* k_probe_terms = "SELECT term FROM documents_terms LIMIT 1";
// The col form of fts5vocab gives one row per term and column, so a prefix's terms can be listed
// per field.
constexpr const char* k_create_terms =
    "CREATE VIRTUAL TABLE documents_terms USING fts5vocab(documents, col)";
constexpr const char* k_quick_check = "PRAGMA quick_check";
constexpr const char* k_check_ok = "ok";
// Large pages: a search touches pages all over the document-size table and the
// term lists, and a reader's page cache starts cold, so every page costs a read.
constexpr const char* k_page_size = "PRAGMA page_size = 65536";

constexpr const char* k_no_index_text = "No search index in ";
constexpr const char* k_bad_field_name_text = "Field name is not an identifier: ";

// Accepts ASCII letters, digits and underscores, not starting with a digit: "title_2" passes,
// while "2nd", "" and "a-b" fail.
bool is_identifier(std::string_view name) {
    return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9');
           });
}

// For the fields title (indexed) and path (not indexed) this gives "CREATE VIRTUAL TABLE documents
// USING fts5(title, path UNINDEXED, tokenize = '…')", with the tokenizer's name between the
// quotes; the ", " after the last field is followed by the tokenize option.
Result<std::string> table_definition(const IndexSchema& schema) {
    std::string sql = "CREATE VIRTUAL TABLE ";
    sql.append(k_table_name).append(" USING fts5(");
    for (const FieldSpec& field : schema.fields) {
        // Field names are pasted into the SQL unquoted, so only plain identifiers are let through.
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

Result<SearchIndex> SearchIndex::open(const std::filesystem::path& dir) {
    std::filesystem::path file = dir / k_index_file_name;
    std::error_code ec;
    // An error while looking at the path counts as no index at all.
    if (!std::filesystem::is_regular_file(file, ec)) return fail(k_no_index_text + dir.string());

    // Read-write, so that a rebuild cut off by a crash is rolled back here.
    auto db = connect(file, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    // Only the number of columns is compared here, not their names.
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    auto probe = prepare(db->get(), k_probe_terms);
    if (!probe) return std::unexpected(probe.error());
    // The callback returns false, so at most one row is read.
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
    // A missing file is not an error for remove, so only a real failure to delete stops creation.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path stale = file;
        stale += suffix;
        std::filesystem::remove(stale, ec);
        if (ec) return fail("Failed to remove " + stale.string() + ": " + ec.message());
    }

    {
        // The connection is closed at the end of this block, before open makes a new one on the
        // same file.
        auto db = connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!db) return std::unexpected(db.error());
        // The page size comes first because SQLite applies it only before the first table is
        // written; a failed step returns at once and leaves the later ones unrun.
        for (const char* step : {k_page_size, k_begin, definition->c_str(), k_pending_terms_size,
                                 k_create_terms, k_commit}) {
            if (auto done = execute(db->get(), step); !done) return std::unexpected(done.error());
        }
    }
    return open(dir);
}

Result<IndexWriter> SearchIndex::writer() const { return IndexWriter::open(file_); }

Result<void> SearchIndex::check() const {
    auto db = connect(file_, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    auto verdict = first_text(db->get(), k_quick_check);
    if (!verdict) return std::unexpected(verdict.error());
    // An empty verdict is reported as SQLite's generic "malformed" text, which
    // is_damaged_index_error recognises.
    if (*verdict != k_check_ok)
        return fail(verdict->empty() ? sqlite3_errstr(SQLITE_CORRUPT) : *verdict);
    return {};
}

Result<void> SearchIndex::replace_with(const SearchIndex& other) const {
    // Idle readers of either file would keep it alive for nothing.
    readers_->clear();
    other.readers_->clear();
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
    // other's whole directory is deleted, so it must hold nothing else worth keeping.
    std::filesystem::remove_all(other.file_.parent_path(), ec);
    return {};
}

bool is_damaged_index_error(const Error& error) {
    const std::string& text = error.message();
    // Compares against SQLite's generic texts for these two codes, so a message with extra detail
    // does not match.
    return text == sqlite3_errstr(SQLITE_CORRUPT) || text == sqlite3_errstr(SQLITE_NOTADB);
}

// Each index built here gets its own pool; copies share it through the shared pointer.
SearchIndex::SearchIndex(std::filesystem::path file)
    : file_(std::move(file)), readers_(std::make_shared<ReaderPool>()) {}

Result<IndexReader> SearchIndex::reader() const { return IndexReader::open(file_, readers_); }

}  // namespace quillory
