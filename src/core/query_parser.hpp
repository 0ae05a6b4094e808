#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/index_schema.hpp"
#include "platform/error.hpp"

namespace quillory {

// The token as an FTS5 string literal: in double quotes, inner ones doubled.
std::string fts5_string(std::string_view token);

// Turns a search query into an FTS5 MATCH expression over the search index,
// whose columns are the schema's fields by name. The language:
//   word          matches in any default field; words are joined by OR
//   a.png         a word the tokenizer cuts into several tokens is a phrase
//   "red car"     a quoted phrase (an unclosed quote runs to the end)
//   field:word    field:"a phrase"   field:(a group)
//   +word -word   required, excluded
//   a AND b, a OR b, NOT a (upper case only), ( ) for grouping
// Every token reaches FTS5 as a quoted string, so no query text can change the
// shape of the expression.
class QueryParser {
public:
    QueryParser(const IndexSchema& schema, std::vector<FieldHandle> default_fields);

    // The expression; none when the query can match no document (no tokens, or
    // only excluded ones). Fails with a text meant for the user when the query
    // names a field the schema lacks or does not index, or its brackets do not pair.
    Result<std::optional<std::string>> parse(std::string_view query) const;

    // For a query with optional clauses beside required ones (+invoice march),
    // which parse() leaves out: an expression that matches every document of
    // parse()'s and holds the optional phrases too, so that FTS5's BM25 score
    // of it there adds the optional clauses' part to the required ones'. None
    // for any other query.
    std::optional<std::string> ranking_expression(std::string_view query) const;

    // For a query of two or more words (or phrases) joined by OR: an expression
    // with the same phrases in the same order, all required. FTS5 gives each of
    // its documents the same BM25 score as under parse(), and they tend to be
    // the best ones. None for any other query.
    std::optional<std::string> all_words_required(std::string_view query) const;

private:
    IndexSchema schema_;
    std::vector<FieldHandle> default_fields_;
    // The column filter for words without a field; empty when the defaults are
    // every indexed field, where FTS5 needs no filter.
    std::string default_filter_;
};

}  // namespace quillory
