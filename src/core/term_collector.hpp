#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/fts_tokenizer.hpp"

namespace quillory {

// Learns the term table from the tokenizer while a writer adds documents:
// FTS5 tokenizes a row's indexed columns in column order, one text each, so
// the n-th text of a row belongs to the n-th indexed column. A row whose texts
// do not add up makes the collection incomplete, and the commit then reads the
// table back from the index. Used from the writer's thread only.
//
// Besides every term, it keeps for each character that begins a term, per
// column, the first terms (in byte order) with their document lists, from
// which the writer stores the first-keystroke answers; it gives them up when
// they grow too large.
class TermCollector final : public DocumentTokenSink {
public:
    // Small, so that the entries of the many rare terms that a probe meets
    // share the processor's cache; the term's bytes are in one buffer.
    struct Entry {
        std::uint32_t term_at = 0;
        std::uint32_t term_size = 0;
        std::uint32_t documents = 0;
        std::uint32_t last_document = 0;
        std::uint8_t columns = 0;  // 1 << column number
        // The columns in which the term has a document list (see lists_of_).
        std::uint8_t listed = 0;
    };

    // Per column, the entries of the first k_first_terms terms (in byte order)
    // that begin with one character, each with its document list.
    struct FirstTerms {
        std::array<std::vector<std::uint32_t>, 8> entries;
    };

    explicit TermCollector(std::vector<std::size_t> indexed_columns)
        : indexed_columns_(std::move(indexed_columns)) {}

    // As many as a prefix clause takes of a field's terms.
    static constexpr std::size_t k_first_terms = 50;

    // The index was emptied: from now on the collector sees every document.
    void clear();
    void mark_incomplete() { complete_ = false; }
    bool complete() const { return complete_; }
    // Whether the first terms' document lists are whole, and each document's
    // number is its address.
    bool first_terms_kept() const { return complete_ && first_terms_kept_; }
    std::uint64_t documents() const { return document_; }
    const std::map<std::string, FirstTerms>& first_terms() const { return first_terms_; }
    std::string_view term(const Entry& entry) const {
        return std::string_view(terms_).substr(entry.term_at, entry.term_size);
    }
    // The documents of the entry's term in a column where it is a first term.
    const std::vector<std::uint32_t>& list(std::uint32_t index, std::size_t column) const {
        return lists_[static_cast<std::size_t>(lists_of_[index][column])];
    }

    // Around the insert of one row.
    void begin_document() {
        ++document_;
        texts_ = 0;
        active_ = true;
    }
    void end_document(bool inserted, std::int64_t address);

    void start_text() override;
    void add_token(std::string_view token) override;

    // Every term once, in byte order.
    std::vector<const Entry*> sorted() const;

private:
    static constexpr std::size_t k_initial_slots = 1024;

    void admit_first_term(std::uint32_t index);
    std::int32_t new_list();
    void release_list(std::int32_t list);
    void drop_first_terms();
    std::uint32_t find_or_add(std::string_view term);
    void grow();

    std::vector<std::size_t> indexed_columns_;
    static constexpr std::array<std::int32_t, 8> k_no_lists{-1, -1, -1, -1, -1, -1, -1, -1};

    std::vector<Entry> entries_;
    // Per entry, up to the last one given a list: its list number per column, -1 for none.
    std::vector<std::array<std::int32_t, 8>> lists_of_;
    std::string terms_;
    std::vector<std::uint64_t> slots_;
    std::map<std::string, FirstTerms> first_terms_;
    std::vector<std::vector<std::uint32_t>> lists_;
    std::vector<std::int32_t> free_lists_;
    std::uint64_t postings_ = 0;
    bool complete_ = false;
    bool first_terms_kept_ = false;
    bool active_ = false;
    std::uint64_t document_ = 0;
    std::size_t texts_ = 0;
    std::size_t column_ = 8;
    std::uint8_t column_bit_ = 0;
};

}  // namespace quillory
