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

    // Walks characters only up to the last mark; what lies between marks is copied whole.
    const auto& positions = found->positions;
    std::string marked;
    marked.reserve(text.size() + positions.size() * (k_mark_open.size() + k_mark_close.size()));
    std::size_t copied = 0;  // bytes of text already in marked
    std::size_t at = 0;      // byte offset of character index
    std::size_t index = 0;
    for (const std::size_t position : positions) {
        for (; index < position; ++index) at += char_at(text, at).size;
        const std::size_t size = char_at(text, at).size;
        marked.append(text.substr(copied, at - copied));
        marked += k_mark_open;
        marked.append(text.substr(at, size));
        marked += k_mark_close;
        at += size;
        ++index;
        copied = at;
    }
    marked.append(text.substr(copied));
    return marked;
}

Snippets generate_snippets(std::string_view q, const SchemaConfig& config,
                           const StoredDocument& document) {
    // One matcher per document: its buffers are reused across the five texts.
    FuzzyMatcher matcher;
    // Read in place: the texts can be a mebibyte each, and only the marked copy is kept.
    auto text_of = [&](FieldHandle field) {
        if (field >= document.values.size() || !document.values[field]) return std::string_view();
        return std::string_view(*document.values[field]);
    };
    auto marked = [&](FieldHandle field) { return highlight_matches(text_of(field), q, matcher); };
    // Braced initialisation runs in order, so the fields are matched in member order.
    return Snippets{
        marked(config.new_file_name_path), marked(config.old_file_name_path),
        marked(config.ocr_texts),          marked(config.image_understanding),
        marked(config.keywords),           std::string(text_of(config.created_at)),
    };
}

}  // namespace quillory
