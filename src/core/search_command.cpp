#include "core/search_command.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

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
// without fetching any of them.
class ScoreBoard {
public:
    explicit ScoreBoard(std::int64_t max_address) {
        if (max_address >= 0 && max_address < k_dense_address_limit) {
            scores_.assign(static_cast<std::size_t>(max_address) + 1, 0.0f);
            matched_.assign(static_cast<std::size_t>(max_address) + 1, 0);
        }
    }

    void add(std::int64_t address, float score) {
        if (address >= 0 && static_cast<std::uint64_t>(address) < scores_.size()) {
            auto i = static_cast<std::size_t>(address);
            if (!matched_[i]) {
                matched_[i] = 1;
                ++total_;
            }
            scores_[i] += score;
            return;
        }
        auto [it, inserted] = others_.try_emplace(address, 0.0f);
        if (inserted) ++total_;
        it->second += score;
    }

    std::uint64_t total() const { return total_; }

    std::vector<Hit> best(std::size_t count) const {
        std::vector<Hit> hits;
        auto offer = [&](Hit hit) {
            if (hits.size() < count) {
                hits.push_back(hit);
                std::push_heap(hits.begin(), hits.end(), ranks_before);
            } else if (ranks_before(hit, hits.front())) {
                std::pop_heap(hits.begin(), hits.end(), ranks_before);
                hits.back() = hit;
                std::push_heap(hits.begin(), hits.end(), ranks_before);
            }
        };
        if (count == 0) return hits;
        for (std::size_t i = 0; i < scores_.size(); ++i) {
            if (matched_[i]) offer(Hit{static_cast<std::int64_t>(i), scores_[i]});
        }
        for (const auto& [address, score] : others_) offer(Hit{address, score});
        std::sort_heap(hits.begin(), hits.end(), ranks_before);
        return hits;
    }

private:
    std::vector<float> scores_;
    std::vector<std::uint8_t> matched_;
    std::unordered_map<std::int64_t, float> others_;
    std::uint64_t total_ = 0;
};


struct Found {
    std::vector<Hit> hits;
    std::uint64_t total;
};

// The union of the prefix clauses (constant score 1 each) and the parsed query
// (BM25), with the scores of the clauses a document matches summed.
Result<Found> run_search(IndexReader& reader, const SchemaConfig& config, std::string_view q,
                         std::span<const FieldHandle> prefix_fields,
                         const std::optional<std::string>& parsed) {
    auto max_address = reader.max_address();
    if (!max_address) return std::unexpected(max_address.error());
    ScoreBoard board(*max_address);

    auto terms = reader.first_terms_with_prefix(q, prefix_fields, k_prefix_term_limit);
    if (!terms) return std::unexpected(terms.error());
    for (std::size_t i = 0; i < prefix_fields.size(); ++i) {
        const auto& field_terms = (*terms)[i];
        if (field_terms.empty()) continue;
        std::string expression(config.schema.fields[prefix_fields[i]].name);
        expression.append(" : (");
        for (std::size_t k = 0; k < field_terms.size(); ++k) {
            if (k) expression.append(" OR ");
            expression.append(fts5_string(field_terms[k]));
        }
        expression.append(")");
        auto matched = reader.for_each_match(expression, [&](std::int64_t address) { board.add(address, 1.0f); });
        if (!matched) return std::unexpected(matched.error());
    }

    if (parsed) {
        auto matched = reader.for_each_scored_match(*parsed, [&](std::int64_t address, double score) {
            board.add(address, static_cast<float>(score));
        });
        if (!matched) return std::unexpected(matched.error());
    }
    return Found{board.best(k_max_hits), board.total()};
}

Json score_json(float score) {
    if (!std::isfinite(score)) return Json(nullptr);
    return Json(static_cast<double>(score));
}

}  // namespace

CommandResult search_index(const Slot<SearchIndex>& index, const Slot<SchemaConfig>& schema,
                           std::string_view query) {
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

    QueryParser parser(config->schema, {config->old_file_name_path, config->new_file_name_path,
                                        config->ocr_texts, config->image_understanding,
                                        config->keywords});
    const std::array<FieldHandle, 5> prefix_fields{config->new_file_name_path,
                                                   config->old_file_name_path, config->ocr_texts,
                                                   config->image_understanding, config->keywords};

    auto parsed = parser.parse(q);
    if (!parsed) return std::unexpected(parsed.error().message());

    auto found = run_search(*reader, *config, q, prefix_fields, *parsed);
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
