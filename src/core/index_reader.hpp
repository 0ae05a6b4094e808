#pragma once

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
#include "core/stored_answer.hpp"
#include "platform/error.hpp"

namespace quillory {

struct ReaderConnection;  // reader_pool.hpp
class ReaderPool;         // reader_pool.hpp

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
    // A reader of the file: a connection from the pool that is still open on
    // it, or a new one.
    static Result<IndexReader> open(const std::filesystem::path& file,
                                    std::shared_ptr<ReaderPool> pool);
    IndexReader(std::unique_ptr<ReaderConnection> connection, std::shared_ptr<ReaderPool> pool);
    Result<IndexCounts> walk_phrases_with(std::string_view expression, PhraseVisit visit,
                                          void* context);

    std::unique_ptr<ReaderConnection> connection_;
    std::shared_ptr<ReaderPool> pool_;
};

}  // namespace quillory
