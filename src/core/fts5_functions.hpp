#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/index_reader.hpp"
#include "platform/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quillory {

// Our FTS5 auxiliary functions, registered per connection:
//   quillory_columns(documents): the columns of the row that hold the first
//     phrase, as bits;
//   quillory_score_gate(documents): bm25()'s value, or NULL for a row that the
//     gate declines (see IndexReader::for_each_scored_match);
//   quillory_walk_phrases(documents): walks the phrases' documents, or looks up
//     some of their lengths, on the first matching row (see WalkState).
// Each function's state is reached through the pointer it was registered with,
// so the state must outlive the connection.

// The score gate's state: the caller's gate, and the bound it last computed.
struct ScoreGateState {
    const IndexReader::ScoreGate* gate = nullptr;
    double last_bound = 0.0;
    // Per phrase, its instances in the current row; kept to spare allocations.
    std::vector<double> frequency;
};

// What the walk function is asked for, and what it found; set up per call.
struct WalkState {
    // Visits each phrase's documents, unless lengths is set.
    IndexReader::PhraseVisit visit = nullptr;
    void* context = nullptr;
    // Per phrase, the addresses whose lengths are wanted, and the lengths.
    const std::vector<std::vector<std::int64_t>>* wanted = nullptr;
    std::vector<std::vector<std::int64_t>>* lengths = nullptr;
    IndexReader::IndexCounts counts;
    // Only the first row walks.
    bool walked = false;
    int phrase = 0;
    std::size_t next = 0;
};

// The statement that runs the walk function over the expression bound as ?1.
inline constexpr const char* k_select_walk =
    "SELECT quillory_walk_phrases(documents) FROM documents WHERE documents MATCH ?1 LIMIT 1";

// The walk function alone, which the writer calls for the first-keystroke answers.
Result<void> register_walk_function(sqlite3* db, WalkState* walk);

// The three functions that a reader's statements call.
Result<void> register_reader_functions(sqlite3* db, ScoreGateState* state, WalkState* walk);

// Runs the walk statement (k_select_walk, prepared on db) over the expression
// with the walk as set up, which is emptied afterwards; gives the index's counts.
Result<IndexReader::IndexCounts> run_walk(sqlite3* db, sqlite3_stmt* statement,
                                          std::string_view expression, WalkState& walk);

}  // namespace quillory
