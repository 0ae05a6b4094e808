#include "core/search_command.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <span>
#include <vector>

#include "core/bm25.hpp"
#include "core/fts_tokenizer.hpp"
#include "core/highlight.hpp"
#include "core/query_parser.hpp"

namespace quillory {
namespace {

constexpr const char* k_schema_poisoned_prefix = "Schema config not initialized: ";
constexpr const char* k_index_not_initialized = "Index not initialized";
constexpr const char* k_schema_not_initialized = "Schema config not initialized";

constexpr std::size_t k_max_hits = 10;
constexpr std::size_t k_prefix_term_limit = 50;
// Above this highest address the scores go into a map instead of an array.
constexpr std::int64_t k_dense_address_limit = std::int64_t{1} << 26;

struct Hit {
    std::int64_t address;
    float score;
};

float ranking_score(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

// Higher score first; equal scores in ascending address order.
bool ranks_before(const Hit& a, const Hit& b) {
    float sa = ranking_score(a.score), sb = ranking_score(b.score);
    if (sa != sb) return sa > sb;
    return a.address < b.address;
}

// Sums the scores of every clause per document and counts the documents,
// without fetching any of them. The prefix clauses score a constant 1 each, so
// a document keeps only the set of prefix clauses it matched: one byte per
// address, in an array while the addresses are small. Only the parsed query's
// matches carry a score. All prefix clauses are added before the first parsed
// match.
class ScoreBoard {
public:
    explicit ScoreBoard(std::int64_t max_address) {
        if (max_address >= 0 && max_address < k_dense_address_limit) {
            dense_size_ = static_cast<std::size_t>(max_address) + 1;
        }
    }

    void add_prefix_clauses(std::int64_t address, std::uint8_t clauses) {
        std::uint8_t& bits = clauses_at(address);
        if (bits == 0 && clauses != 0) ++total_;
        bits |= clauses;
    }

    // One parsed match, at most once per document; a document left unscored
    // counts with the score 0.
    void add_parsed_match(std::int64_t address, float score) {
        if (clauses_of(address) == 0) ++total_;
        if (!parsed_.empty() && parsed_.back().address >= address) parsed_sorted_ = false;
        parsed_.push_back(Hit{address, score});
    }

    // The prefix clauses' score of a document.
    double prefix_score(std::int64_t address) const { return std::popcount(clauses_of(address)); }

    float final_score(std::int64_t address, float parsed_score) const {
        return static_cast<float>(std::popcount(clauses_of(address))) + parsed_score;
    }

    // The count-th best prefix score among the documents; minus infinity when
    // fewer documents have one. No document's final score is below its prefix
    // score, so at least count documents end at or above it.
    double nth_best_prefix_score(std::size_t count) const {
        std::array<std::size_t, 9> documents_with{};
        for_each_clauses([&](std::int64_t, std::uint8_t bits) {
            ++documents_with[static_cast<std::size_t>(std::popcount(bits))];
        });
        std::size_t seen = 0;
        for (std::size_t score = documents_with.size(); score-- > 1;) {
            seen += documents_with[score];
            if (seen >= count) return static_cast<double>(score);
        }
        return -std::numeric_limits<double>::infinity();
    }

    std::uint64_t total() const { return total_; }

    std::size_t count_at_least(double score) {
        std::size_t count = 0;
        for_each_match([&](std::int64_t, float final) { count += final >= score ? 1 : 0; });
        return count;
    }

    std::vector<Hit> best(std::size_t count) {
        std::vector<Hit> hits;
        if (count == 0) return hits;
        for_each_match([&](std::int64_t address, float final) {
            Hit hit{address, final};
            if (hits.size() < count) {
                hits.push_back(hit);
                std::push_heap(hits.begin(), hits.end(), ranks_before);
            } else if (ranks_before(hit, hits.front())) {
                std::pop_heap(hits.begin(), hits.end(), ranks_before);
                hits.back() = hit;
                std::push_heap(hits.begin(), hits.end(), ranks_before);
            }
        });
        std::sort_heap(hits.begin(), hits.end(), ranks_before);
        return hits;
    }

private:
    std::uint8_t clauses_of(std::int64_t address) const {
        if (is_dense(address))
            return dense_.empty() ? 0 : dense_[static_cast<std::size_t>(address)];
        auto it = sparse_.find(address);
        return it == sparse_.end() ? 0 : it->second;
    }

    std::uint8_t& clauses_at(std::int64_t address) {
        if (!is_dense(address)) return sparse_[address];
        // Made at the first match, so that a search without one costs nothing.
        if (dense_.empty()) dense_.resize(dense_size_);
        auto at = static_cast<std::size_t>(address);
        low_ = std::min(low_, at);
        high_ = std::max(high_, at + 1);
        return dense_[at];
    }

    bool is_dense(std::int64_t address) const {
        return address >= 0 && static_cast<std::uint64_t>(address) < dense_size_;
    }

    // Every document with prefix clauses, with them.
    template <class Visit>
    void for_each_clauses(Visit&& visit) const {
        for (std::size_t at = low_; at < high_; ++at) {
            if (dense_[at]) visit(static_cast<std::int64_t>(at), dense_[at]);
        }
        for (const auto& [address, bits] : sparse_) {
            if (bits) visit(address, bits);
        }
    }

    // Every matched document once, with its final score.
    template <class Visit>
    void for_each_match(Visit&& visit) {
        if (!parsed_sorted_) {
            std::sort(parsed_.begin(), parsed_.end(),
                      [](const Hit& a, const Hit& b) { return a.address < b.address; });
            parsed_sorted_ = true;
        }
        // Prefix-only documents, skipping those with a parsed match.
        std::size_t next = 0;
        for_each_clauses([&](std::int64_t address, std::uint8_t bits) {
            while (next < parsed_.size() && parsed_[next].address < address) ++next;
            if (next < parsed_.size() && parsed_[next].address == address) return;
            visit(address, static_cast<float>(std::popcount(bits)));
        });
        for (const Hit& parsed : parsed_)
            visit(parsed.address, final_score(parsed.address, parsed.score));
    }

    std::size_t dense_size_ = 0;
    std::vector<std::uint8_t> dense_;
    // The range of dense addresses with clauses.
    std::size_t low_ = std::numeric_limits<std::size_t>::max();
    std::size_t high_ = 0;
    std::map<std::int64_t, std::uint8_t> sparse_;
    std::vector<Hit> parsed_;
    bool parsed_sorted_ = true;
    std::uint64_t total_ = 0;
};

struct Found {
    std::vector<Hit> hits;
    std::uint64_t total = 0;
};

// Whether the parsed expression is q alone, as one token in the default fields
// (the parser puts a lone word in brackets).
bool is_the_one_word(const std::string& parsed, std::string_view q) {
    const std::string token = fts5_string(q);
    return parsed == token || parsed == "(" + token + ")";
}

// For one term, the prefix clauses that take it: (clause bit, column bit).
using TermClauses = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

// One document of a phrase: its address and the phrase's instances in it.
struct Posting {
    std::int64_t address;
    std::uint32_t instances;
};

// A document of the parsed query, with the most its score can reach.
struct Candidate {
    std::int64_t address;
    double reach;
    double bound;
    // The first phrase that it holds.
    std::size_t phrase;
};

// Scores the parsed query, phrases joined by OR, from each phrase's documents
// read once: BM25 needs a document's length only where its bound (its score at
// length 0) can reach the ten best, and those lengths are looked up afterwards,
// best bound first, until the next bound falls below the tenth best score.
// With skip false every document is scored. Adds every document of the query
// to the board (those left unscored with 0); false when a bound fell short of a
// score, which makes skipping unsafe.
Result<bool> score_from_phrase_lists(IndexReader& reader, const std::string& parsed,
                                     ScoreBoard& board, bool skip) {
    std::vector<std::vector<Posting>> lists;
    auto counts = reader.walk_phrases(parsed, [&](int phrase, const auto& document) {
        auto at = static_cast<std::size_t>(phrase);
        if (lists.size() <= at) lists.resize(at + 1);
        lists[at].push_back(Posting{document.address, document.instances});
    });
    if (!counts) return std::unexpected(counts.error());
    if (lists.empty()) return true;
    std::vector<double> idf(lists.size());
    for (std::size_t p = 0; p < lists.size(); ++p)
        idf[p] = bm25_idf(counts->documents, static_cast<std::int64_t>(lists[p].size()));
    const double average_length =
        static_cast<double>(counts->tokens) / static_cast<double>(counts->documents);

    // Every document once, in address order, with its bound.
    std::vector<Candidate> candidates;
    {
        using Head = std::pair<std::int64_t, std::size_t>;
        std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
        std::vector<std::size_t> next(lists.size(), 0);
        for (std::size_t p = 0; p < lists.size(); ++p) {
            if (!lists[p].empty()) heads.emplace(lists[p][0].address, p);
        }
        while (!heads.empty()) {
            const std::int64_t address = heads.top().first;
            Candidate candidate{address, 0.0, 0.0, heads.top().second};
            // Phrase order, as bm25() sums: the heads of one address pop in it.
            while (!heads.empty() && heads.top().first == address) {
                const std::size_t p = heads.top().second;
                heads.pop();
                const double f = lists[p][next[p]].instances;
                if (f > 0.0) candidate.bound += bm25_bound_term(idf[p], f);
                if (++next[p] < lists[p].size()) heads.emplace(lists[p][next[p]].address, p);
            }
            candidate.reach =
                (board.prefix_score(address) + candidate.bound) * (1.0 + k_score_margin) +
                k_score_margin;
            candidates.push_back(candidate);
        }
    }

    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto higher_reach = [&](std::size_t a, std::size_t b) {
        return candidates[a].reach > candidates[b].reach;
    };
    std::vector<float> scores(candidates.size(), 0.0f);
    const double prefix_floor = board.nth_best_prefix_score(k_max_hits);
    std::priority_queue<float, std::vector<float>, std::greater<float>> best_scores;
    auto floor = [&] {
        double at_least = prefix_floor;
        if (best_scores.size() == k_max_hits)
            at_least = std::max(at_least, static_cast<double>(best_scores.top()));
        return at_least;
    };
    // Each batch of lengths costs a walk over the phrases' documents, so the
    // first is made large enough to be mostly the only one.
    std::size_t done = 0;
    std::size_t batch = skip ? k_first_length_batch : order.size();
    while (done < order.size()) {
        const std::size_t end = std::min(order.size(), done + batch);
        batch *= 2;
        if (skip) {
            std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(done),
                              order.begin() + static_cast<std::ptrdiff_t>(end), order.end(),
                              higher_reach);
            if (candidates[order[done]].reach < floor()) break;
        }
        std::vector<std::vector<std::int64_t>> wanted(lists.size());
        for (std::size_t i = done; i < end; ++i) {
            const Candidate& c = candidates[order[i]];
            wanted[c.phrase].push_back(c.address);
        }
        for (auto& addresses : wanted) std::sort(addresses.begin(), addresses.end());
        auto lengths = reader.document_lengths(parsed, wanted);
        if (!lengths) return std::unexpected(lengths.error());
        for (std::size_t i = done; i < end; ++i) {
            const Candidate& c = candidates[order[i]];
            const auto& addresses = wanted[c.phrase];
            auto at = std::lower_bound(addresses.begin(), addresses.end(), c.address);
            const auto D = static_cast<double>(
                (*lengths)[c.phrase][static_cast<std::size_t>(at - addresses.begin())]);
            double score = 0.0;
            for (std::size_t p = 0; p < lists.size(); ++p) {
                auto posting = std::lower_bound(
                    lists[p].begin(), lists[p].end(), c.address,
                    [](const Posting& a, std::int64_t address) { return a.address < address; });
                if (posting == lists[p].end() || posting->address != c.address) continue;
                score += bm25_term(idf[p], posting->instances, D, average_length);
            }
            if (score > c.bound * (1.0 + k_score_margin) + k_score_margin) return false;
            scores[order[i]] = static_cast<float>(score);
            best_scores.push(board.final_score(c.address, scores[order[i]]));
            if (best_scores.size() > k_max_hits) best_scores.pop();
        }
        done = end;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        board.add_parsed_match(candidates[i].address, scores[i]);
    return true;
}

// The union of the prefix clauses (constant score 1 each) and the parsed query
// (BM25), with the scores of the clauses a document matches summed. With a
// ranking expression, the parsed query's documents are scored by it instead.
Result<Found> run_search(IndexReader& reader, std::string_view q,
                         std::span<const FieldHandle> prefix_fields,
                         const std::optional<std::string>& parsed,
                         const std::optional<std::string>& all_required,
                         const std::optional<std::string>& ranking, const SearchOptions& options) {
    const bool skip_hopeless_scores = options.skip_hopeless_scores;
    auto terms = reader.first_terms_with_prefix(q, prefix_fields, k_prefix_term_limit,
                                                options.use_term_table);
    if (!terms) return std::unexpected(terms.error());
    // A one-word query that no document holds needs no look at the documents.
    const bool parsed_matches_nothing =
        !parsed ||
        (options.use_term_table && is_the_one_word(*parsed, q) && reader.term_is_absent(q));
    if (parsed_matches_nothing &&
        std::all_of(terms->begin(), terms->end(), [](const auto& t) { return t.empty(); }))
        return Found{};

    auto max_address = reader.max_address();
    if (!max_address) return std::unexpected(max_address.error());
    ScoreBoard board(*max_address);
    // The fields' term lists overlap heavily, so each term's documents are read
    // once, with the columns that hold it.
    std::map<std::string, TermClauses> clauses_of_term;
    for (std::size_t i = 0; i < prefix_fields.size(); ++i) {
        for (const std::string& term : (*terms)[i]) {
            clauses_of_term[term].emplace_back(static_cast<std::uint8_t>(1u << i),
                                               std::uint64_t{1} << prefix_fields[i]);
        }
    }
    for (const auto& [term, clauses] : clauses_of_term) {
        auto matched =
            reader.for_each_term_match(term, [&](std::int64_t address, std::uint64_t columns) {
                std::uint8_t hit = 0;
                for (const auto& [clause, column] : clauses) {
                    if (columns & column) hit |= clause;
                }
                if (hit) board.add_prefix_clauses(address, hit);
            });
        if (!matched) return std::unexpected(matched.error());
    }

    // Words joined by OR: each document of the query holds one of them.
    if (parsed && !parsed_matches_nothing && !ranking && options.score_from_phrase_lists &&
        (all_required || is_the_one_word(*parsed, q))) {
        auto scored = score_from_phrase_lists(reader, *parsed, board, skip_hopeless_scores);
        if (!scored) return std::unexpected(scored.error());
        if (*scored) return Found{board.best(k_max_hits), board.total()};
        SearchOptions scoring_all = options;
        scoring_all.skip_hopeless_scores = false;
        return run_search(reader, q, prefix_fields, parsed, all_required, ranking, scoring_all);
    }
    if (parsed && !parsed_matches_nothing) {
        // A document can be left unscored when even its best possible score
        // stays below the tenth best score known so far: then ten documents
        // end above it. The margin covers the rounding of sums to float.
        double first_floor = board.nth_best_prefix_score(k_max_hits);
        // Documents that hold every word score as they do under the parsed
        // query and are mostly the best, so their tenth best score starts the
        // floor high. The claim that ten documents reach it is checked below.
        double claimed_floor = -std::numeric_limits<double>::infinity();
        if (skip_hopeless_scores && all_required) {
            std::vector<float> scores;
            auto seeded =
                reader.for_each_bm25_match(*all_required, [&](std::int64_t address, double score) {
                    scores.push_back(static_cast<float>(board.prefix_score(address)) +
                                     static_cast<float>(score));
                });
            if (!seeded) return std::unexpected(seeded.error());
            if (scores.size() >= k_max_hits) {
                std::nth_element(scores.begin(), scores.begin() + (k_max_hits - 1), scores.end(),
                                 std::greater<float>());
                claimed_floor = scores[k_max_hits - 1];
                first_floor = std::max(first_floor, claimed_floor);
            }
        }
        // The ranking expression matches more documents than the query: only
        // the query's own are kept.
        std::vector<std::int64_t> query_documents;
        if (ranking) {
            auto listed = reader.for_each_match(
                *parsed, [&](std::int64_t address) { query_documents.push_back(address); });
            if (!listed) return std::unexpected(listed.error());
        }
        auto of_query = [&](std::int64_t address) {
            return !ranking ||
                   std::binary_search(query_documents.begin(), query_documents.end(), address);
        };
        std::priority_queue<float, std::vector<float>, std::greater<float>> best_scores;
        bool bound_failed = false;
        IndexReader::ScoreGate gate = [&](std::int64_t address, double bound) {
            if (!of_query(address)) return false;
            if (!skip_hopeless_scores) return true;
            double floor = first_floor;
            if (best_scores.size() == k_max_hits)
                floor = std::max(floor, static_cast<double>(best_scores.top()));
            double reach =
                (board.prefix_score(address) + bound) * (1.0 + k_score_margin) + k_score_margin;
            return !(reach < floor);
        };
        auto matched = reader.for_each_scored_match(
            ranking ? *ranking : *parsed, gate, [&](const IndexReader::ScoredMatch& match) {
                if (!of_query(match.address)) return;
                if (!match.score) {
                    board.add_parsed_match(match.address, 0.0f);
                    return;
                }
                if (*match.score > match.bound * (1.0 + k_score_margin) + k_score_margin)
                    bound_failed = true;
                const auto score = static_cast<float>(*match.score);
                board.add_parsed_match(match.address, score);
                best_scores.push(board.final_score(match.address, score));
                if (best_scores.size() > k_max_hits) best_scores.pop();
            });
        if (!matched) return std::unexpected(matched.error());
        // Should a bound ever fall short of a real score, or fewer than ten
        // documents end at the claimed floor, skipping was unsafe.
        bool claim_failed = claimed_floor > -std::numeric_limits<double>::infinity() &&
                            board.count_at_least(claimed_floor * (1.0 - k_score_margin) -
                                                 k_score_margin) < k_max_hits;
        if ((bound_failed || claim_failed) && skip_hopeless_scores) {
            SearchOptions scoring_all = options;
            scoring_all.skip_hopeless_scores = false;
            return run_search(reader, q, prefix_fields, parsed, all_required, ranking, scoring_all);
        }
    }
    return Found{board.best(k_max_hits), board.total()};
}

// Whether the fields are each indexed field of the schema once.
bool are_the_indexed_fields(std::span<const FieldHandle> fields, const IndexSchema& schema) {
    std::vector<FieldHandle> sorted(fields.begin(), fields.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    std::size_t indexed = 0;
    for (const FieldSpec& field : schema.fields) indexed += field.indexed ? 1 : 0;
    return sorted.size() == indexed &&
           std::all_of(sorted.begin(), sorted.end(), [&](FieldHandle field) {
               return field < schema.fields.size() && schema.fields[field].indexed;
           });
}

// Whether q is a single character, as the first keystroke gives it.
bool is_one_character(std::string_view q) {
    if (q.empty() || q.size() > 4) return false;
    std::int32_t at = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(q.data()), at,
            static_cast<std::int32_t>(q.size()), c);
    return c >= 0 && static_cast<std::size_t>(at) == q.size();
}

// The rebuild's stored answer for q, when q is a first keystroke whose search
// is the one the rebuild computed: prefix clauses over every indexed field and
// q as the one token of the parsed query, without a field filter.
Result<std::optional<Found>> stored_first_keystroke(IndexReader& reader, std::string_view q,
                                                    std::span<const FieldHandle> prefix_fields,
                                                    const std::optional<std::string>& parsed,
                                                    const IndexSchema& schema) {
    if (!is_one_character(q) || !parsed || !is_the_one_word(*parsed, q) ||
        !are_the_indexed_fields(prefix_fields, schema))
        return std::optional<Found>();
    auto stored = reader.first_keystroke_answer(q);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<Found>();
    Found found{{}, (*stored)->total};
    for (const StoredHit& hit : (*stored)->hits) found.hits.push_back(Hit{hit.address, hit.score});
    return std::optional<Found>(std::move(found));
}

}  // namespace

Json score_json(float score) {
    if (!std::isfinite(score)) return Json(nullptr);
    return Json(static_cast<double>(score));
}

CommandResult search_index(const Slot<SearchIndex>& index, const Slot<SchemaConfig>& schema,
                           std::string_view query) {
    return search_index(index, schema, query, SearchOptions{});
}

CommandResult search_index(const Slot<SearchIndex>& index, const Slot<SchemaConfig>& schema,
                           std::string_view query, const SearchOptions& options) {
    const std::string q = lowercase_full(query);

    auto index_guard = index.lock();
    if (index_guard.failed()) return std::unexpected(std::string(k_poisoned_lock_text));
    auto schema_guard = schema.lock();
    if (schema_guard.failed()) {
        return std::unexpected(std::string(k_schema_poisoned_prefix) + k_poisoned_lock_text);
    }
    SearchIndex* search_index = index_guard.get();
    if (search_index == nullptr) return std::unexpected(std::string(k_index_not_initialized));

    auto reader = search_index->reader();
    if (!reader) return std::unexpected(reader.error().message());
    const SchemaConfig* config = schema_guard.get();
    if (config == nullptr) return std::unexpected(std::string(k_schema_not_initialized));

    QueryParser parser(config->schema,
                       {config->old_file_name_path, config->new_file_name_path, config->ocr_texts,
                        config->image_understanding, config->keywords});
    const std::array<FieldHandle, 5> prefix_fields{config->new_file_name_path,
                                                   config->old_file_name_path, config->ocr_texts,
                                                   config->image_understanding, config->keywords};

    auto parsed = parser.parse(q);
    if (!parsed) return std::unexpected(parsed.error().message());

    std::optional<Found> stored;
    if (options.use_first_keystrokes) {
        auto looked_up = stored_first_keystroke(*reader, q, prefix_fields, *parsed, config->schema);
        if (!looked_up) return std::unexpected(looked_up.error().message());
        stored = std::move(*looked_up);
    }
    auto found = stored
                     ? Result<Found>(std::move(*stored))
                     : run_search(*reader, q, prefix_fields, *parsed, parser.all_words_required(q),
                                  parser.ranking_expression(q), options);
    if (!found) return std::unexpected(found.error().message());

    Json results = Json::array();
    for (const Hit& hit : found->hits) {
        auto document = reader->document(hit.address);
        if (!document) return std::unexpected(document.error().message());
        Snippets snippets = generate_snippets(q, *config, *document);
        auto full_path = get_first_field_value(*document, config->new_file_name_full_path);

        Json entry = Json::object();
        entry["new_file_name"] = std::move(snippets.new_file_name);
        entry["old_file_name"] = std::move(snippets.old_file_name);
        entry["ocr_texts"] = std::move(snippets.ocr_texts);
        entry["image_understanding"] = std::move(snippets.image_understanding);
        entry["keywords"] = std::move(snippets.keywords);
        entry["new_file_name_full_path"] = full_path ? Json(std::move(*full_path)) : Json(nullptr);
        entry["created_at"] = std::move(snippets.created_at);
        entry["score"] = score_json(hit.score);
        results.push_back(std::move(entry));
    }

    Json answer = Json::object();
    answer["results"] = std::move(results);
    answer["total_hits"] = found->total;
    return answer;
}

}  // namespace quillory
