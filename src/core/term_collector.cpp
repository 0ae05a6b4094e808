#include "core/term_collector.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quillory {
namespace {

// The document lists that the collector keeps for the first-keystroke answers
// may hold this many entries per document on average before it gives them up.
constexpr std::uint64_t k_first_keystroke_postings_per_document = 32;

// The bytes of a term's first character (UTF-8).
std::string_view first_character(std::string_view term) {
    auto lead = static_cast<unsigned char>(term.front());
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return term.substr(0, std::min(length, term.size()));
}

// Open addressing; a slot holds the term's hash in its high half and its
// entry number plus one in the low half, 0 being a free slot, so that a
// probe rarely touches an entry that is not the one. Kept at most half full.
std::uint64_t hash_of(std::string_view term) {
    return std::hash<std::string_view>{}(term) | (std::uint64_t{1} << 63);
}

}  // namespace

void TermCollector::clear() {
    entries_.clear();
    lists_of_.clear();
    terms_.clear();
    slots_.assign(k_initial_slots, 0);
    first_terms_.clear();
    lists_.clear();
    free_lists_.clear();
    postings_ = 0;
    document_ = 0;
    complete_ = true;
    first_terms_kept_ = true;
}

void TermCollector::end_document(bool inserted, std::int64_t address) {
    active_ = false;
    if (!inserted || texts_ != indexed_columns_.size()) complete_ = false;
    if (address < 0 || static_cast<std::uint64_t>(address) != document_) first_terms_kept_ = false;
    if (first_terms_kept_ && postings_ > k_first_keystroke_postings_per_document * document_ +
                                             k_first_keystroke_postings_per_document * 1024) {
        drop_first_terms();
    }
}

void TermCollector::start_text() {
    if (!active_) return;
    column_ = texts_ < indexed_columns_.size() ? indexed_columns_[texts_] : 8;
    column_bit_ = column_ < 8 ? static_cast<std::uint8_t>(1u << column_) : 0;
    ++texts_;
}

void TermCollector::add_token(std::string_view token) {
    if (!active_ || column_bit_ == 0) return;
    std::uint32_t index = find_or_add(token.substr(0, k_max_token_bytes));
    Entry& entry = entries_[index];
    if ((entry.columns & column_bit_) == 0) {
        entry.columns |= column_bit_;
        if (first_terms_kept_) admit_first_term(index);
    }
    if (entry.last_document != document_) {
        entry.last_document = static_cast<std::uint32_t>(document_);
        ++entry.documents;
    }
    if (entry.listed & column_bit_) {
        auto& documents = lists_[static_cast<std::size_t>(lists_of_[index][column_])];
        if (documents.empty() || documents.back() != document_) {
            documents.push_back(static_cast<std::uint32_t>(document_));
            ++postings_;
        }
    }
}

std::vector<const TermCollector::Entry*> TermCollector::sorted() const {
    std::vector<const Entry*> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(&entry);
    std::sort(out.begin(), out.end(),
              [&](const Entry* a, const Entry* b) { return term(*a) < term(*b); });
    return out;
}

// A term newly seen in the current column joins that column's first terms
// of its first character when it sorts before the last of them, which
// then leaves with its list. A term left out never comes in later: the
// first terms only ever sort earlier.
void TermCollector::admit_first_term(std::uint32_t index) {
    const std::string_view term = this->term(entries_[index]);
    if (term.empty()) return;
    auto& members = first_terms_[std::string(first_character(term))].entries[column_];
    auto before = [&](std::uint32_t a, std::string_view b) { return this->term(entries_[a]) < b; };
    if (members.size() == k_first_terms && !(term < this->term(entries_[members.back()]))) return;
    members.insert(std::lower_bound(members.begin(), members.end(), term, before), index);
    if (lists_of_.size() <= index) lists_of_.resize(entries_.size(), k_no_lists);
    lists_of_[index][column_] = new_list();
    entries_[index].listed |= column_bit_;
    if (members.size() > k_first_terms) {
        const std::uint32_t leaving = members.back();
        std::int32_t& left = lists_of_[leaving][column_];
        postings_ -= lists_[static_cast<std::size_t>(left)].size();
        release_list(left);
        left = -1;
        entries_[leaving].listed &= static_cast<std::uint8_t>(~column_bit_);
        members.pop_back();
    }
}

std::int32_t TermCollector::new_list() {
    if (!free_lists_.empty()) {
        std::int32_t list = free_lists_.back();
        free_lists_.pop_back();
        return list;
    }
    lists_.emplace_back();
    return static_cast<std::int32_t>(lists_.size() - 1);
}

void TermCollector::release_list(std::int32_t list) {
    std::vector<std::uint32_t>().swap(lists_[static_cast<std::size_t>(list)]);
    free_lists_.push_back(list);
}

// Too many documents hold first terms: the answers are left to the search.
void TermCollector::drop_first_terms() {
    first_terms_kept_ = false;
    for (Entry& entry : entries_) entry.listed = 0;
    std::vector<std::array<std::int32_t, 8>>().swap(lists_of_);
    first_terms_.clear();
    std::vector<std::vector<std::uint32_t>>().swap(lists_);
    free_lists_.clear();
    postings_ = 0;
}

std::uint32_t TermCollector::find_or_add(std::string_view term) {
    if (slots_.empty()) slots_.assign(k_initial_slots, 0);
    const std::uint64_t hash = hash_of(term);
    const std::uint64_t tag = hash & ~std::uint64_t{0xFFFFFFFF};
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (std::uint64_t slot = slots_[at]) {
        auto index = static_cast<std::uint32_t>(slot);
        if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag) {
            const Entry& entry = entries_[index - 1];
            if (entry.term_size == term.size() &&
                std::memcmp(terms_.data() + entry.term_at, term.data(), term.size()) == 0)
                return index - 1;
        }
        at = (at + 1) & mask;
    }
    Entry entry;
    entry.term_at = static_cast<std::uint32_t>(terms_.size());
    entry.term_size = static_cast<std::uint32_t>(term.size());
    terms_.append(term);
    entries_.push_back(entry);
    slots_[at] = tag | entries_.size();
    if (entries_.size() * 2 > slots_.size()) grow();
    return static_cast<std::uint32_t>(entries_.size() - 1);
}

void TermCollector::grow() {
    slots_.assign(slots_.size() * 2, 0);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint64_t hash = hash_of(term(entries_[i]));
        std::size_t at = hash & mask;
        while (slots_[at]) at = (at + 1) & mask;
        slots_[at] = (hash & ~std::uint64_t{0xFFFFFFFF}) | (i + 1);
    }
}

}  // namespace quillory
