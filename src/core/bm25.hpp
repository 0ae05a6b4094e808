#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quillory {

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

}  // namespace quillory
