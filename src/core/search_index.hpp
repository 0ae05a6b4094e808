#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/index_schema.hpp"
#include "platform/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillory {

struct ScoreGateState;    // search_index.cpp
class TermCollector;      // search_index.cpp
struct ReaderConnection;  // search_index.cpp
struct WalkState;         // search_index.cpp
class ReaderPool;         // search_index.cpp

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// FTS5's bm25(), in its own order of operations so that a sum of these terms is
// its score to the last bit: k1 = 1.2, b = 0.75, and an idf of at least 1e-6.
inline constexpr double k_bm25_k1 = 1.2;
inline constexpr double k_bm25_b = 0.75;
inline constexpr double k_bm25_least_idf = 1e-6;
// The idf of a phrase that hits of the index's documents hold.
inline double bm25_idf(std::int64_t documents, std::int64_t hits) {
    double value =
        std::log((static_cast<double>(documents - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    return value > 0.0 ? value : k_bm25_least_idf;
}
// One phrase's part of a document's score: f instances in a document of length
// D, with the index's average length.
inline double bm25_term(double idf, double f, double D, double average_length) {
    return idf * ((f * (k_bm25_k1 + 1.0)) /
                  (f + k_bm25_k1 * (1 - k_bm25_b + k_bm25_b * D / average_length)));
}
// bm25_term for the shortest length, 0: no document's part is above it.
inline double bm25_bound_term(double idf, double f) {
    return idf * f * (k_bm25_k1 + 1.0) / (f + k_bm25_k1 * (1.0 - k_bm25_b));
}
// Relative and absolute slack when comparing a score bound with a known score.
inline constexpr double k_score_margin = 1e-4;
// The documents whose lengths the first look-up of a query's scoring takes.
inline constexpr std::size_t k_first_length_batch = 128;

// One hit of an answer that the rebuild stored.
struct StoredHit {
    std::int64_t address;
    float score;
};
inline constexpr std::size_t k_stored_hits = 10;

// The ten best hits, best first (equal scores in address order), and the count
// of every match.
struct StoredAnswer {
    std::vector<StoredHit> hits;
    std::uint64_t total = 0;
};

// Changes one index; made per rebuild by SearchIndex::writer(). Changes become
// visible to new readers, and survive a crash, only at commit(); a writer
// dropped or a process ended before that leaves the last commit standing.
// Holds the index file's write lock from its first change to its commit. Used
// from one thread at a time, under the index slot's lock.
//
// A rebuild:
//   auto writer = index.writer();          // check it
//   writer->clear_all(); writer->commit();
//   for (...) writer->add_document(doc);
//   writer->commit();
//
// Besides the documents, commit() writes the term table (every indexed term
// with the columns that hold it and its document count), in the same
// transaction, so readers never see one without the other. It is learnt from
// the tokenizer while documents are added to an index it emptied with
// clear_all(), or that was empty when the writer was made; a writer that adds
// to documents it has not seen reads the table back from the index instead. From the
// same collection it stores, for every one-character query, the answer of the
// search over the indexed columns (see IndexReader::first_keystroke_answer).
class IndexWriter {
public:
    IndexWriter(IndexWriter&&) noexcept;
    IndexWriter& operator=(IndexWriter&&) noexcept;
    ~IndexWriter();

    // Removes every document.
    Result<void> clear_all();
    // Adds one document; its address (rowid) is above every earlier one, so
    // documents keep the order in which they were added. A field whose value is
    // none is stored as absent.
    Result<void> add_document(const StoredDocument& document);
    // Makes every change since the last commit durable and visible.
    Result<void> commit();

private:
    friend class SearchIndex;
    IndexWriter(std::unique_ptr<TermCollector> collector, std::unique_ptr<WalkState> walk,
                SqliteConnection db, std::string table_sql);
    Result<void> begin_if_needed();
    Result<void> prepare_insert();
    Result<void> write_term_table();
    Result<void> write_first_keystrokes();

    // Reached by the connection's tokenizer and walk function, so they outlive it.
    std::unique_ptr<TermCollector> collector_;
    std::unique_ptr<WalkState> walk_;
    SqliteConnection db_;
    SqliteStatement insert_;
    std::string table_sql_;
    bool in_transaction_ = false;
};

// One search's view of the index as of the last commit of each of its calls: a
// read-only connection of its own while it lives, which then goes back to the
// index's pool with its prepared statements and page cache for the next reader
// of the same file. Addresses are rowids. One thread at a time.
class IndexReader {
public:
    IndexReader(IndexReader&&) noexcept;
    IndexReader& operator=(IndexReader&&) noexcept;
    ~IndexReader();

    // The highest address in use; 0 for an empty index.
    Result<std::int64_t> max_address();

    // For each of the fields, in that order: the first `limit` indexed tokens of
    // that field that start with prefix, in dictionary (byte) order. Looked up
    // in the term table, or, when from_term_table is false or the index has
    // none, in FTS5's own term list (which reads every term's document list).
    Result<std::vector<std::vector<std::string>>> first_terms_with_prefix(
        std::string_view prefix, std::span<const FieldHandle> fields, std::size_t limit,
        bool from_term_table = true);

    // True when the term table shows that no document holds the indexed token
    // term; false when it holds it, or cannot tell.
    bool term_is_absent(std::string_view term);

    // Calls on_match with the address of each document that matches the FTS5
    // expression, in ascending address order.
    Result<void> for_each_match(std::string_view expression,
                                const std::function<void(std::int64_t)>& on_match);

    // Calls on_match with the address of each document that holds the indexed
    // token term, in ascending address order, and the columns that hold it as
    // bits (1 << column number).
    Result<void> for_each_term_match(
        std::string_view term, const std::function<void(std::int64_t, std::uint64_t)>& on_match);

    // One document of for_each_scored_match.
    struct ScoredMatch {
        std::int64_t address;
        // FTS5's BM25 score, negated so that higher is better; none where the
        // gate declined it.
        std::optional<double> score;
        // An upper bound of that score, from the document's phrase counts alone.
        double bound;
    };
    // Asked before a document is scored, with its address and bound; false
    // skips the score. A BM25 score costs a look-up of the document's length.
    using ScoreGate = std::function<bool(std::int64_t address, double bound)>;

    // As for_each_match, with each document's BM25 score.
    Result<void> for_each_bm25_match(std::string_view expression,
                                     const std::function<void(std::int64_t, double)>& on_match);

    // As for_each_match, with each document's BM25 score where gate allows it:
    // the very value of for_each_bm25_match, from one pass over the phrases'
    // documents fewer.
    Result<void> for_each_scored_match(std::string_view expression, const ScoreGate& gate,
                                       const std::function<void(const ScoredMatch&)>& on_match);

    // One document of a phrase, as walk_phrases gives it.
    struct PhraseDocument {
        std::int64_t address;
        // The columns that hold the phrase, as bits (1 << column number).
        std::uint64_t columns;
        // The phrase's instances in the document, in the columns it may match in.
        std::uint32_t instances;
    };
    // The counts of the whole index that BM25 takes.
    struct IndexCounts {
        std::int64_t documents = 0;
        std::int64_t tokens = 0;
    };
    using PhraseVisit = void (*)(void* context, int phrase, const PhraseDocument& document);
    // Calls visit(phrase number, document) for each document of each phrase of
    // the expression, phrase by phrase in the expression's order, each phrase's
    // documents in ascending address order as FTS5 lists that phrase alone
    // (with its column filter), read once by FTS5 itself. Meant for phrases
    // joined by OR: when the expression matches no document nothing is
    // visited. visit must not throw.
    template <class Visit>
    Result<IndexCounts> walk_phrases(std::string_view expression, Visit&& visit) {
        using V = std::remove_reference_t<Visit>;
        return walk_phrases_with(
            expression,
            [](void* context, int phrase, const PhraseDocument& document) {
                (*static_cast<V*>(context))(phrase, document);
            },
            &visit);
    }

    // For the same expression: the lengths (tokens in all columns) of
    // documents, where wanted[p] lists in ascending order addresses of
    // documents that phrase p holds. Gives them in the shape of wanted; -1 for
    // an address the phrase does not hold.
    Result<std::vector<std::vector<std::int64_t>>> document_lengths(
        std::string_view expression, const std::vector<std::vector<std::int64_t>>& wanted);

    // For a query of one character that is a token by itself: the answer of
    // the search whose clauses are one prefix clause per indexed column (the
    // first 50 terms of that column that start with q, constant score 1) and
    // the token q in any indexed column scored by BM25, as the last rebuild
    // stored it. None when it stored none for q.
    Result<std::optional<StoredAnswer>> first_keystroke_answer(std::string_view q);

    // The stored values of the document at an address.
    Result<StoredDocument> document(std::int64_t address);

    // The name of a field's column, as FTS5 expressions name it.
    const std::string& column_name(FieldHandle field) const;

private:
    friend class SearchIndex;
    IndexReader(std::unique_ptr<ReaderConnection> connection, std::shared_ptr<ReaderPool> pool);
    // The connection's statement of this text, prepared once per connection.
    Result<sqlite3_stmt*> statement(const char* sql);
    Result<IndexCounts> walk_phrases_with(std::string_view expression, PhraseVisit visit,
                                          void* context);

    std::unique_ptr<ReaderConnection> connection_;
    std::shared_ptr<ReaderPool> pool_;
};

// The search index: one SQLite file in the index directory holding an FTS5
// table whose columns are the schema's fields in schema order (so a field
// handle is a column number). Indexed fields are tokenized by our tokenizer
// with positions; the others are stored only. Holds the file's path and idle
// reader connections, each used again only while the path still names the file
// it has open, so readers and writers always see the file as it is on disk.
class SearchIndex {
public:
    // Fails when the directory holds no index, or one that cannot be read.
    static Result<SearchIndex> open(const std::filesystem::path& dir);
    // A new empty index with this schema, replacing whatever file was there.
    static Result<SearchIndex> create(const std::filesystem::path& dir, const IndexSchema& schema);

    // A writer with an 80,000,000-byte page cache.
    Result<IndexWriter> writer() const;

    // SQLite's quick check of the whole file (pages, b-trees, records); fails
    // with the first problem found. Reads only; costs one pass over the file.
    Result<void> check() const;

    // Puts other's file in place of this index's with one rename; readers
    // opened before keep the old file. No writer may be open on either.
    Result<void> replace_with(const SearchIndex& other) const;
    // A new reader; fails with SQLite's error text. Takes a connection that an
    // earlier reader of the same file left in the pool, which copies of this
    // index share, or opens one.
    Result<IndexReader> reader() const;

    const std::filesystem::path& file() const { return file_; }

private:
    explicit SearchIndex(std::filesystem::path file);

    std::filesystem::path file_;
    std::shared_ptr<ReaderPool> readers_;
};

// Whether an error of the index says its file is damaged (SQLite's "malformed"
// or "not a database"), as opposed to a query or a lock problem.
bool is_damaged_index_error(const Error& error);

}  // namespace quillory
