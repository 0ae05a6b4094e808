#include "core/highlight.hpp"

#include "platform/fuzzy_matcher.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_mark_open = "<b>";
constexpr std::string_view k_mark_close = "</b>";

}  // namespace

std::optional<std::string> get_first_field_value(const StoredDocument& document,
                                                 FieldHandle field) {
    if (field >= document.values.size()) return std::nullopt;
    return document.values[field];
}

std::string highlight_matches(std::string_view text, std::string_view q, FuzzyMatcher& matcher) {
    const auto found = matcher.match(text, q);
    if (!found) return std::string(text);

    const auto& positions = found->positions;
    std::string marked;
    marked.reserve(text.size() + positions.size() * (k_mark_open.size() + k_mark_close.size()));
    auto next = positions.begin();
    const auto chars = split_chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string_view piece = text.substr(chars[i].offset, chars[i].size);
        if (next != positions.end() && *next == i) {
            marked += k_mark_open;
            marked += piece;
            marked += k_mark_close;
            ++next;
        } else {
            marked += piece;
        }
    }
    return marked;
}

Snippets generate_snippets(std::string_view q, const SchemaConfig& config,
                           const StoredDocument& document) {
    // One matcher per document: its buffers are reused across the five texts.
    FuzzyMatcher matcher;
    auto text_of = [&](FieldHandle field) {
        return get_first_field_value(document, field).value_or(std::string());
    };
    auto marked = [&](FieldHandle field) { return highlight_matches(text_of(field), q, matcher); };
    // Braced initialisation runs in order, so the fields are matched in member order.
    return Snippets{
        marked(config.new_file_name_path), marked(config.old_file_name_path),
        marked(config.ocr_texts),          marked(config.image_understanding),
        marked(config.keywords),           text_of(config.created_at),
    };
}

}  // namespace quillory
