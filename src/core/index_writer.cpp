/*
 * Writes documents into an SQLite FTS5 index file over one connection, and in the same transaction
 * keeps two derived tables: a term table with each term's column bits and document count, and a
 * stored answer for each single-character search. open checks that the documents table exists and
 * has its seven columns, and notes whether the table is empty so the term collector can start out
 * complete. The collector is fed by the tokenizer during each insert. clear_all, add_document and
 * commit share one transaction that begin_if_needed starts when first needed. commit writes both
 * derived tables before COMMIT, so a commit that is cut off leaves the previous index whole.
 */
#include "core/index_writer.hpp"

#include <sqlite3.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bm25.hpp"
#include "core/fts5_functions.hpp"
#include "core/fts_tokenizer.hpp"
#include "core/index_connection.hpp"
#include "core/query_parser.hpp"
#include "core/sqlite_handle.hpp"
#include "core/stored_answer.hpp"
#include "core/term_collector.hpp"

namespace quillory {
namespace {

// The stored CREATE statement of the documents table; clear_all replays it to re-create the table
// identically, and an empty answer means there is no such table.
constexpr const char* k_select_table_sql =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'documents'";
constexpr const char* k_drop_table = "DROP TABLE documents";
// Used only to learn whether the documents table holds any row.
constexpr const char* k_select_first_rowid = "SELECT rowid FROM documents LIMIT 1";
// A check started at start-up may still read the file when a rebuild commits.
constexpr int k_writer_busy_timeout_ms = 10'000;
// columns holds one bit per column the term occurs in; documents is a count from the collector, or
// NULL when the table is refilled from FTS5's own term list.
constexpr const char* k_create_term_table =
    "CREATE TABLE IF NOT EXISTS documents_term_table (term TEXT PRIMARY KEY, "
    "columns INTEGER NOT NULL, documents INTEGER) WITHOUT ROWID";
constexpr const char* k_clear_term_table = "DELETE FROM documents_term_table";
constexpr const char* k_insert_term = "INSERT INTO documents_term_table VALUES (?1, ?2, ?3)";
// One row per single-character query: the number of matching documents and the encoded best hits.
constexpr const char* k_create_first_keystrokes =
    "CREATE TABLE IF NOT EXISTS documents_first_keystrokes (query TEXT PRIMARY KEY, "
    "total INTEGER NOT NULL, hits BLOB NOT NULL) WITHOUT ROWID";
constexpr const char* k_clear_first_keystrokes = "DELETE FROM documents_first_keystrokes";
constexpr const char* k_insert_first_keystroke =
    "INSERT INTO documents_first_keystrokes VALUES (?1, ?2, ?3)";
// The writer's 80,000,000 bytes: 48,000,000 for the page cache (cache_size
// counts KiB when negative) and 32,000,000 for the terms that FTS5 gathers in
// memory before it writes them out as a segment (k_pending_terms_size).
constexpr const char* k_writer_cache = "PRAGMA cache_size = -46875";

// Higher score first; equal scores in ascending address order.
bool stored_hit_before(const StoredHit& a, const StoredHit& b) {
    // Used as the heap order in write_first_keystrokes, which keeps the weakest kept hit at the
    // heap's front; sort_heap then leaves the best hit first.
    if (a.score != b.score) return a.score > b.score;
    return a.address < b.address;
}

// Whether the text is one character that is a whole token by itself.
bool is_one_character_token(std::string_view text) {
    // The tokenizer must return the text itself as its only token.
    auto tokens = tokenize(text);
    if (tokens.size() != 1 || tokens.front() != text) return false;
    std::int32_t at = 0;
    UChar32 c;
    // U8_NEXT decodes one code point from the start and advances at; ill-formed bytes give a
    // negative c. For example, "ab" decodes 'a' with at = 1, which is not 2, so it is rejected.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
            static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && static_cast<std::size_t>(at) == text.size();
}

}  // namespace

// The writer's connection with what its tokenizer and walk function reach.
struct WriterConnection {
    // The connection goes first: its tokenizer reaches the collector, its walk
    // function the walk state.
    ~WriterConnection() {
        // The insert statement is finalized before the connection is closed, and both happen here,
        // before the collector and the walk state are destroyed after this body.
        insert.reset();
        db.reset();
    }

    // Filled by the tokenizer while each insert runs; it must outlive the connection.
    std::unique_ptr<TermCollector> collector;
    // Read and written by the registered walk function during run_walk.
    std::unique_ptr<WalkState> walk;
    SqliteConnection db;
    SqliteStatement insert;
    // The documents table's CREATE statement, kept for clear_all.
    std::string table_sql;
    // True between the BEGIN of begin_if_needed and a successful commit.
    bool in_transaction = false;
};

Result<IndexWriter> IndexWriter::open(const std::filesystem::path& file) {
    std::vector<std::size_t> indexed_columns;
    // With build_schema these are fields 0, 1, 3, 4 and 5; the full path and the time are not
    // indexed.
    for (std::size_t i = 0; i < k_field_count; ++i) {
        if (build_schema().schema.fields[i].indexed) indexed_columns.push_back(i);
    }
    auto collector = std::make_unique<TermCollector>(std::move(indexed_columns));
    auto db = connect(file, SQLITE_OPEN_READWRITE, collector.get());
    if (!db) return std::unexpected(db.error());
    sqlite3_busy_timeout(db->get(), k_writer_busy_timeout_ms);
    if (auto done = execute(db->get(), k_writer_cache); !done) return std::unexpected(done.error());

    auto table_sql = first_text(db->get(), k_select_table_sql);
    if (!table_sql) return std::unexpected(table_sql.error());
    // A file without a documents table is reported as a bad layout.
    if (table_sql->empty()) return fail(k_bad_layout_text);

    // On an index without documents the collector sees them all from the first.
    auto first = prepare(db->get(), k_select_first_rowid);
    if (!first) return std::unexpected(first.error());
    bool empty = true;
    // The callback returns false to stop after the first row.
    auto probed = for_each_row(db->get(), first->get(), [&](sqlite3_stmt*) {
        empty = false;
        return false;
    });
    if (!probed) return std::unexpected(probed.error());
    first->reset();
    if (empty) collector->clear();

    auto walk = std::make_unique<WalkState>();
    // The walk function is registered with the walk state's address, which run_walk later fills
    // in.
    if (auto registered = register_walk_function(db->get(), walk.get()); !registered)
        return std::unexpected(registered.error());
    auto connection = std::make_unique<WriterConnection>();
    connection->collector = std::move(collector);
    connection->walk = std::move(walk);
    connection->db = std::move(*db);
    connection->table_sql = std::move(*table_sql);
    IndexWriter writer(std::move(connection));
    // The insert is prepared only after the connection has moved into the writer, because
    // prepare_insert reads it through connection_.
    if (auto prepared = writer.prepare_insert(); !prepared)
        return std::unexpected(prepared.error());
    return writer;
}

IndexWriter::IndexWriter(std::unique_ptr<WriterConnection> connection)
    : connection_(std::move(connection)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() = default;

Result<void> IndexWriter::prepare_insert() {
    sqlite3* db = connection_->db.get();
    auto columns = read_columns(db);
    if (!columns) return std::unexpected(columns.error());
    // The documents table must have exactly one column per schema field. The statement becomes
    // "INSERT INTO documents VALUES (?1, ?2, ..., ?7)", so values[i] binds to column i.
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    std::string sql = "INSERT INTO documents VALUES (";
    for (std::size_t i = 0; i < k_field_count; ++i) {
        if (i) sql.append(", ");
        sql.append("?").append(std::to_string(i + 1));
    }
    sql.append(")");
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    connection_->insert = std::move(*statement);
    return {};
}

Result<void> IndexWriter::begin_if_needed() {
    // Repeated calls share the one open transaction; only commit clears in_transaction.
    if (connection_->in_transaction) return {};
    if (auto done = execute(connection_->db.get(), k_begin); !done) return done;
    connection_->in_transaction = true;
    return {};
}

Result<void> IndexWriter::clear_all() {
    sqlite3* db = connection_->db.get();
    TermCollector& collector = *connection_->collector;
    if (auto begun = begin_if_needed(); !begun) return begun;
    // Dropping and re-creating the table is far cheaper than deleting row by
    // row, which makes FTS5 tokenize every document again.
    connection_->insert.reset();
    // The collector is marked incomplete before the drop, so if the drop or the re-create fails it
    // does not claim to hold every term; it is cleared afterwards because the new table is empty.
    collector.mark_incomplete();
    if (auto done = execute(db, k_drop_table); !done) return done;
    if (auto done = execute(db, connection_->table_sql.c_str()); !done) return done;
    // This setting is applied again to the newly created table.
    if (auto done = execute(db, k_pending_terms_size); !done) return done;
    collector.clear();
    // The insert was released before the drop, so it is prepared again against the new table.
    return prepare_insert();
}

Result<void> IndexWriter::add_document(const StoredDocument& document) {
    sqlite3* db = connection_->db.get();
    TermCollector& collector = *connection_->collector;
    if (auto begun = begin_if_needed(); !begun) return begun;
    sqlite3_stmt* insert = connection_->insert.get();
    sqlite3_reset(insert);
    for (std::size_t i = 0; i < k_field_count; ++i) {
        const auto& value = document.values[i];
        int index = static_cast<int>(i + 1);
        if (value) {
            // SQLITE_STATIC binds the strings without copying them; the document is held by the
            // caller until the step and the clear below.
            sqlite3_bind_text64(insert, index, value->data(), value->size(), SQLITE_STATIC,
                                SQLITE_UTF8);
        } else {
            sqlite3_bind_null(insert, index);
        }
    }
    // The tokenizer reports the document's terms during the step, between these two calls.
    // end_document receives the outcome and the new rowid, which serves as the document's address.
    collector.begin_document();
    int rc = sqlite3_step(insert);
    collector.end_document(rc == SQLITE_DONE, sqlite3_last_insert_rowid(db));
    sqlite3_reset(insert);
    // Clearing the bindings leaves no pointer into this document's strings on the statement.
    sqlite3_clear_bindings(insert);
    if (rc != SQLITE_DONE) return sqlite_error(db);
    return {};
}

Result<void> IndexWriter::commit() {
    // Without an open transaction there is nothing to commit, and the derived tables are not
    // rewritten.
    if (!connection_->in_transaction) return {};
    // What is derived from the documents is written in their transaction, so
    // that a commit cut off leaves the previous index whole.
    if (auto written = write_term_table(); !written) return written;
    if (auto written = write_first_keystrokes(); !written) return written;
    if (auto done = execute(connection_->db.get(), k_commit); !done) return done;
    connection_->in_transaction = false;
    return {};
}

Result<void> IndexWriter::write_term_table() {
    sqlite3* db = connection_->db.get();
    TermCollector& collector = *connection_->collector;
    if (auto done = execute(db, k_create_term_table); !done) return done;
    // The term table is emptied and refilled whole on each commit, never updated in place.
    if (auto done = execute(db, k_clear_term_table); !done) return done;
    // When the collector has not seen every document, such as after opening a non-empty index, the
    // table is refilled from FTS5's documents_terms instead.
    if (!collector.complete()) {
        // Read back from FTS5's own term list: every (term, column) once.
        auto columns = read_columns(db);
        if (!columns) return std::unexpected(columns.error());
        std::string sql = "INSERT INTO documents_term_table SELECT term, sum(CASE col";
        // Column i gets bit 1 << i, capped at eight columns. For example, a term found in columns
        // 0 and 3 sums to 1 + 8 = 9.
        for (std::size_t i = 0; i < columns->size() && i < 8; ++i) {
            sql.append(" WHEN '").append((*columns)[i]).append("' THEN ");
            sql.append(std::to_string(1u << i));
        }
        sql.append(" ELSE 0 END), NULL FROM documents_terms GROUP BY term");
        return execute(db, sql.c_str());
    }
    auto insert = prepare(db, k_insert_term);
    if (!insert) return std::unexpected(insert.error());
    // Terms are inserted in the collector's sorted order, with their column bits and document
    // counts.
    for (const TermCollector::Entry* entry : collector.sorted()) {
        sqlite3_stmt* row = insert->get();
        const std::string_view term = collector.term(*entry);
        sqlite3_bind_text64(row, 1, term.data(), term.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(row, 2, entry->columns);
        sqlite3_bind_int64(row, 3, static_cast<sqlite3_int64>(entry->documents));
        int rc = sqlite3_step(row);
        sqlite3_reset(row);
        if (rc != SQLITE_DONE) return sqlite_error(db);
    }
    return {};
}

// For each character that begins a term: the answer of the search for it, as
// the search would compute it with its prefix clauses over the indexed
// columns (the first 50 terms of each) and the character's own token scored
// by BM25 in any indexed column: the clauses from the lists the collector
// kept, the token's documents from one walk over its list.
Result<void> IndexWriter::write_first_keystrokes() {
    sqlite3* db = connection_->db.get();
    TermCollector& collector = *connection_->collector;
    WalkState& walk_state = *connection_->walk;
    if (auto done = execute(db, k_create_first_keystrokes); !done) return done;
    if (auto done = execute(db, k_clear_first_keystrokes); !done) return done;
    // Without kept first terms the table is left empty, so no first-keystroke answers are stored.
    if (!collector.first_terms_kept() || collector.first_terms().empty()) return {};

    auto insert = prepare(db, k_insert_first_keystroke);
    if (!insert) return std::unexpected(insert.error());
    auto walk = prepare(db, k_select_walk);
    if (!walk) return std::unexpected(walk.error());

    // The columns array is indexed by document address from 1 to documents, and slot 0 is unused;
    // prefix_score gives 0 to any address beyond the array.
    const std::size_t size = static_cast<std::size_t>(collector.documents()) + 1;
    std::vector<std::uint8_t> columns(size);
    std::vector<StoredHit> hits;
    for (const auto& [character, first] : collector.first_terms()) {
        // Keys that are not one whole one-character token get no stored answer.
        if (!is_one_character_token(character)) continue;
        std::fill(columns.begin(), columns.end(), 0);
        for (std::size_t column = 0; column < first.entries.size(); ++column) {
            for (std::uint32_t index : first.entries[column]) {
                // Each column sets its own bit. For example, a document with prefix matches in
                // columns 0 and 2 gets 0b101, which prefix_score counts as 2.
                for (std::uint32_t document : collector.list(index, column))
                    columns[document] |= static_cast<std::uint8_t>(1u << column);
            }
        }
        // The token's documents, read once by FTS5 itself.
        std::vector<IndexReader::PhraseDocument> postings;
        const std::string expression = fts5_string(character);
        // A fresh walk state collects each posting of the token, with its address and instance
        // count; counts gives the index's document and token totals.
        walk_state = WalkState{};
        walk_state.visit = [](void* context, int, const IndexReader::PhraseDocument& document) {
            static_cast<std::vector<IndexReader::PhraseDocument>*>(context)->push_back(document);
        };
        walk_state.context = &postings;
        auto counts = run_walk(db, walk->get(), expression, walk_state);
        if (!counts) return std::unexpected(counts.error());

        hits.clear();
        // The heap keeps at most k_stored_hits entries. A new hit replaces the weakest, at the
        // front, only when it ranks before it.
        auto offer = [&](std::int64_t address, float score) {
            StoredHit hit{address, score};
            if (hits.size() < k_stored_hits) {
                hits.push_back(hit);
                std::push_heap(hits.begin(), hits.end(), stored_hit_before);
            } else if (stored_hit_before(hit, hits.front())) {
                std::pop_heap(hits.begin(), hits.end(), stored_hit_before);
                hits.back() = hit;
                std::push_heap(hits.begin(), hits.end(), stored_hit_before);
            }
        };
        auto prefix_score = [&](std::int64_t address) {
            const auto at = static_cast<std::size_t>(address);
            return static_cast<float>(at < size ? std::popcount(columns[at]) : 0);
        };
        // Documents without the token score their prefix clauses alone.
        std::uint64_t total = postings.size();
        std::size_t next = 0;
        // This merge relies on postings being in ascending address order. The token's own
        // documents are skipped here and scored below with BM25.
        for (std::size_t address = 1; address < size; ++address) {
            while (next < postings.size() &&
                   postings[next].address < static_cast<std::int64_t>(address))
                ++next;
            if (next < postings.size() &&
                postings[next].address == static_cast<std::int64_t>(address))
                continue;
            if (columns[address] != 0) {
                ++total;
                offer(static_cast<std::int64_t>(address),
                      prefix_score(static_cast<std::int64_t>(address)));
            }
        }

        // The token's documents: BM25 as bm25() computes it, with the length
        // looked up only where the score at length 0 can reach the best hits,
        // best first, until the next can no longer.
        if (!postings.empty()) {
            // The idf comes from the index's document count and the number of documents that hold
            // the token.
            const double idf =
                bm25_idf(counts->documents, static_cast<std::int64_t>(postings.size()));
            const double average_length =
                static_cast<double>(counts->tokens) / static_cast<double>(counts->documents);
            std::vector<double> reach(postings.size());
            for (std::size_t i = 0; i < postings.size(); ++i) {
                const double bound = bm25_bound_term(idf, postings[i].instances);
                // reach is an upper bound on a posting's total score, using the BM25 bound with
                // the length taken as 0, widened by k_score_margin both relatively and absolutely.
                // For example, a prefix score of 1 and a bound of 2.0 give 3(1 + m) + m.
                reach[i] = (prefix_score(postings[i].address) + bound) * (1.0 + k_score_margin) +
                           k_score_margin;
            }
            std::vector<std::size_t> order(postings.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            auto higher_reach = [&](std::size_t a, std::size_t b) { return reach[a] > reach[b]; };
            bool skip = true;
            std::size_t done = 0;
            // Batches double in size (k_first_length_batch, then twice that, and so on), so many
            // postings need only a few walks.
            std::size_t batch = k_first_length_batch;
            while (done < order.size()) {
                const std::size_t end = std::min(order.size(), done + batch);
                batch *= 2;
                std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(done),
                                  order.begin() + static_cast<std::ptrdiff_t>(end), order.end(),
                                  higher_reach);
                // The loop stops once the heap is full and the best remaining reach cannot beat
                // the weakest kept hit. Since the order is sorted by reach, no later posting can
                // either, and this holds only while skip stays true.
                if (skip && hits.size() == k_stored_hits && reach[order[done]] < hits.front().score)
                    break;
                // A single walk fetches the lengths of the batch's documents, with addresses
                // sorted so that lengths[0] lines up with wanted[0].
                std::vector<std::vector<std::int64_t>> wanted(1);
                for (std::size_t i = done; i < end; ++i)
                    wanted[0].push_back(postings[order[i]].address);
                std::sort(wanted[0].begin(), wanted[0].end());
                std::vector<std::vector<std::int64_t>> lengths;
                walk_state = WalkState{};
                walk_state.wanted = &wanted;
                walk_state.lengths = &lengths;
                auto looked_up = run_walk(db, walk->get(), expression, walk_state);
                if (!looked_up) return std::unexpected(looked_up.error());
                if (lengths.empty()) return fail(k_bad_layout_text);
                for (std::size_t i = done; i < end; ++i) {
                    const IndexReader::PhraseDocument& posting = postings[order[i]];
                    // The posting's position in the sorted addresses is also the position of its
                    // length.
                    auto at = std::lower_bound(wanted[0].begin(), wanted[0].end(), posting.address);
                    const std::int64_t length =
                        lengths[0][static_cast<std::size_t>(at - wanted[0].begin())];
                    if (length < 0) return fail(k_bad_layout_text);
                    const double score = bm25_term(idf, posting.instances,
                                                   static_cast<double>(length), average_length);
                    const double bound = bm25_bound_term(idf, posting.instances);
                    // A bound below a score would make skipping unsafe.
                    if (score > bound * (1.0 + k_score_margin) + k_score_margin) skip = false;
                    // The hit's score adds the count of prefix clauses to the BM25 score of the
                    // token.
                    offer(posting.address,
                          prefix_score(posting.address) + static_cast<float>(score));
                }
                done = end;
            }
        }
        // sort_heap with this order leaves the best hit first, ready for encode_hits.
        std::sort_heap(hits.begin(), hits.end(), stored_hit_before);

        const std::string blob = encode_hits(hits);
        sqlite3_stmt* row = insert->get();
        sqlite3_bind_text64(row, 1, character.data(), character.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(total));
        // The blob is bound without copying and stays alive through the step and reset below.
        sqlite3_bind_blob64(row, 3, blob.data(), blob.size(), SQLITE_STATIC);
        int rc = sqlite3_step(row);
        sqlite3_reset(row);
        if (rc != SQLITE_DONE) return sqlite_error(db);
    }
    return {};
}

}  // namespace quillory
