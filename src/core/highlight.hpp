#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/index_schema.hpp"

namespace quillory {

class FuzzyMatcher;  // platform/fuzzy_matcher.hpp

// The texts of one search hit: five marked, created_at unmarked.
struct Snippets {
    std::string new_file_name;
    std::string old_file_name;
    std::string ocr_texts;
    std::string image_understanding;
    std::string keywords;
    std::string created_at;
};

// q is the lower-cased query. Cannot fail.
Snippets generate_snippets(std::string_view q, const SchemaConfig& config,
                           const StoredDocument& document);

// The text with each matched character wrapped on its own in "<b>" and "</b>".
std::string highlight_matches(std::string_view text, std::string_view q, FuzzyMatcher& matcher);

// The document's first text value of the field, copied; none when absent.
std::optional<std::string> get_first_field_value(const StoredDocument& document, FieldHandle field);

}  // namespace quillory
