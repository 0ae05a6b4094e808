#pragma once

#include <string_view>

#include "core/command.hpp"
#include "core/index_schema.hpp"
#include "core/search_index.hpp"
#include "core/slot.hpp"
#include "platform/json.hpp"

namespace quillory {

// The native command search_index: the search answer {"results": up to ten
// hits, best first, "total_hits": every matching document} for the query as
// typed, or the text that rejects the page's call. Takes the index slot's lock
// and then the schema slot's, and holds both until it answers, so a search made
// during a rebuild waits for it. Opens a reader of its own; writes nothing.
CommandResult search_index(const Slot<SearchIndex>& index, const Slot<SchemaConfig>& schema,
                           std::string_view query);

// Shortcuts that leave every answer as it is; off only to show that.
struct SearchOptions {
    // Leaves out the BM25 score of documents whose best possible score cannot
    // reach the ten best.
    bool skip_hopeless_scores = true;
    // Finds a prefix's first terms in the term table that the rebuild writes,
    // not in FTS5's term list.
    bool use_term_table = true;
    // Answers a one-character query (the first keystroke) from what the
    // rebuild stored for it.
    bool use_first_keystrokes = true;
    // Scores words joined by OR from each word's documents read once, looking
    // up the lengths of only those documents that BM25 needs.
    bool score_from_phrase_lists = true;
};
CommandResult search_index(const Slot<SearchIndex>& index, const Slot<SchemaConfig>& schema,
                           std::string_view query, const SearchOptions& options);

// A hit's score as sent: the 32-bit score widened to a double, so 0.1f goes out as
// 0.10000000149011612; a score that is not finite goes out as null.
Json score_json(float score);

}  // namespace quillory
