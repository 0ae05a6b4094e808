#include "core/query_parser.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/fts_tokenizer.hpp"

namespace quillory {
namespace {

constexpr const char* k_unknown_field_text = "Field does not exist: '";
constexpr const char* k_unindexed_field_text = "Field is not indexed: '";
constexpr const char* k_unmatched_bracket_text = "Syntax error: unmatched ')'";
constexpr const char* k_too_deep_text = "Syntax error: brackets nested too deeply";

// FTS5's expression parser has a fixed stack, and each level here costs it up
// to four or five entries: it overflows from 24 levels of "a -z (". Half that
// leaves room for whatever mix of operators a level holds.
constexpr int k_max_bracket_depth = 12;

enum class Occur { should, must, must_not };

struct Clause;

struct Node {
    // A leaf when clauses is empty: the tokens of one phrase, in one column or
    // in the default ones.
    std::vector<std::string> tokens;
    std::optional<FieldHandle> field;
    std::vector<Clause> clauses;  // a vector may hold a type completed later, a pair may not
    bool is_group = false;
};

struct Clause {
    Occur occur;
    Node node;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool ends_word(char c) { return is_blank(c) || c == '(' || c == ')' || c == '"'; }

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto head = static_cast<unsigned char>(text.front());
    if (!(std::isalpha(head) || head == '_')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || u == '_';
    });
}

}  // namespace

std::string fts5_string(std::string_view token) {
    std::string out = "\"";
    for (char c : token) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.push_back('(');
        out.append(parts[i]);
        out.push_back(')');
    }
    return out;
}

class Parser {
public:
    Parser(const IndexSchema& schema, std::string_view text) : schema_(schema), text_(text) {}

    Result<Node> parse_all() { return parse_group(0, std::nullopt); }

private:
    struct Item {
        Occur occur;
        bool occur_given;
        Node node;
        bool and_with_previous;
    };

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    std::string_view read_word() {
        std::size_t begin = pos_;
        while (!at_end() && !ends_word(peek())) ++pos_;
        return text_.substr(begin, pos_ - begin);
    }

    Result<Node> parse_group(int depth, std::optional<FieldHandle> field) {
        std::vector<Item> items;
        bool pending_and = false;
        bool pending_not = false;
        while (true) {
            skip_blanks();
            if (at_end()) break;
            if (peek() == ')') {
                if (depth == 0) return fail(k_unmatched_bracket_text);
                ++pos_;
                break;
            }

            // Operators stand alone as bare words.
            std::size_t start = pos_;
            std::string_view word = read_word();
            if (word == "AND" || word == "OR" || word == "NOT") {
                if (word == "AND") pending_and = !items.empty();
                if (word == "OR") pending_and = false;
                if (word == "NOT") pending_not = true;
                continue;
            }
            pos_ = start;

            Occur occur = Occur::should;
            bool occur_given = false;
            if (peek() == '+' || peek() == '-') {
                occur = peek() == '+' ? Occur::must : Occur::must_not;
                occur_given = true;
                ++pos_;
            }
            if (pending_not) {
                occur = Occur::must_not;
                occur_given = true;
                pending_not = false;
            }

            auto operand = parse_operand(depth, field);
            if (!operand) return std::unexpected(operand.error());
            items.push_back(Item{occur, occur_given, std::move(*operand), pending_and});
            pending_and = false;
        }
        return combine(std::move(items));
    }

    Result<Node> parse_operand(int depth, std::optional<FieldHandle> field) {
        // A field prefix: an identifier right before a colon.
        std::size_t start = pos_;
        std::string_view word = read_word();
        if (auto colon = word.find(':'); colon != std::string_view::npos) {
            std::string_view name = word.substr(0, colon);
            if (is_identifier(name)) {
                auto handle = find_field(name);
                if (!handle) return std::unexpected(handle.error());
                field = *handle;
                pos_ = start + colon + 1;
            } else {
                pos_ = start;
            }
        } else {
            pos_ = start;
        }

        Node node;
        node.field = field;
        if (at_end()) return node;
        if (peek() == '(') {
            if (depth + 1 > k_max_bracket_depth) return fail(k_too_deep_text);
            ++pos_;
            return parse_group(depth + 1, field);
        }
        if (peek() == '"') {
            ++pos_;
            std::size_t begin = pos_;
            while (!at_end() && peek() != '"') ++pos_;
            node.tokens = tokenize(text_.substr(begin, pos_ - begin));
            if (!at_end()) ++pos_;
            return node;
        }
        node.tokens = tokenize(read_word());
        return node;
    }

    Result<FieldHandle> find_field(std::string_view name) const {
        for (FieldHandle handle = 0; handle < schema_.fields.size(); ++handle) {
            const FieldSpec& spec = schema_.fields[handle];
            if (spec.name != name) continue;
            if (!spec.indexed) return fail(k_unindexed_field_text + std::string(name) + "'");
            return handle;
        }
        return fail(k_unknown_field_text + std::string(name) + "'");
    }

    // Runs of items joined by AND become one group of required clauses; the
    // runs themselves, and items standing alone, are joined by OR.
    static Node combine(std::vector<Item> items) {
        Node group;
        group.is_group = true;
        for (std::size_t i = 0; i < items.size();) {
            std::size_t end = i + 1;
            while (end < items.size() && items[end].and_with_previous) ++end;
            if (end - i == 1) {
                group.clauses.push_back(Clause{items[i].occur, std::move(items[i].node)});
            } else {
                Node conjunction;
                conjunction.is_group = true;
                for (std::size_t k = i; k < end; ++k) {
                    Occur occur = items[k].occur_given ? items[k].occur : Occur::must;
                    conjunction.clauses.push_back(Clause{occur, std::move(items[k].node)});
                }
                group.clauses.push_back(Clause{Occur::should, std::move(conjunction)});
            }
            i = end;
        }
        return group;
    }

    const IndexSchema& schema_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

// What a node comes to: nothing to search for (no tokens), a node that can
// match no document, or an FTS5 expression.
struct Written {
    enum class Kind { ignored, never, expression } kind;
    std::string text;
};

class Writer {
public:
    // With for_ranking, optional clauses beside required ones are kept, joined
    // by OR to the required ones: the expression then matches more documents
    // than the query, but holds every phrase that adds to their scores.
    Writer(const IndexSchema& schema, const std::string& default_filter, bool for_ranking = false)
        : schema_(schema), default_filter_(default_filter), for_ranking_(for_ranking) {}

    // Whether some group wrote had optional clauses beside required ones.
    bool dropped_optional() const { return dropped_optional_; }

    // For a group of optional leaves only, two or more with tokens: the same
    // phrases in the same order as write() gives them, joined by AND.
    std::optional<std::string> write_all_required(const Node& node) const {
        if (!node.is_group) return std::nullopt;
        std::vector<std::string> phrases;
        for (const auto& [occur, clause] : node.clauses) {
            if (occur != Occur::should || clause.is_group) return std::nullopt;
            Written written = write_leaf(clause);
            if (written.kind == Written::Kind::expression)
                phrases.push_back(std::move(written.text));
        }
        if (phrases.size() < 2) return std::nullopt;
        return join(phrases, " AND ");
    }

    Written write(const Node& node) const {
        if (!node.is_group) return write_leaf(node);

        std::vector<std::string> required, optional, excluded;
        bool any_clause = false;
        for (const auto& [occur, clause] : node.clauses) {
            // Excluded clauses always as they match: a wider one would drop
            // documents of the query from the ranking expression.
            Written written = occur == Occur::must_not && for_ranking_
                                  ? Writer(schema_, default_filter_).write(clause)
                                  : write(clause);
            if (written.kind == Written::Kind::ignored) continue;
            any_clause = true;
            bool matches = written.kind == Written::Kind::expression;
            switch (occur) {
                case Occur::must:
                    if (!matches) return {Written::Kind::never, {}};
                    required.push_back(std::move(written.text));
                    break;
                case Occur::should:
                    if (matches) optional.push_back(std::move(written.text));
                    break;
                case Occur::must_not:
                    if (matches) excluded.push_back(std::move(written.text));
                    break;
            }
        }
        if (!any_clause) return {Written::Kind::ignored, {}};
        // FTS5 has no optional operands beside required ones, so with required
        // clauses present the optional ones are left out of the matching
        // expression; they only rank, through the ranking one.
        // Excluded clauses alone match nothing.
        std::string positive;
        if (!required.empty()) {
            positive = join(required, " AND ");
            if (!optional.empty()) {
                dropped_optional_ = true;
                if (for_ranking_) positive = "(" + positive + ") OR " + join(optional, " OR ");
            }
        } else if (!optional.empty()) {
            positive = join(optional, " OR ");
        } else {
            return {Written::Kind::never, {}};
        }
        if (excluded.empty()) return {Written::Kind::expression, std::move(positive)};
        return {Written::Kind::expression,
                "(" + positive + ") NOT (" + join(excluded, " OR ") + ")"};
    }

private:
    Written write_leaf(const Node& leaf) const {
        if (leaf.tokens.empty()) return {Written::Kind::ignored, {}};
        std::string phrase;
        for (std::size_t i = 0; i < leaf.tokens.size(); ++i) {
            if (i) phrase.append(" + ");
            phrase.append(fts5_string(leaf.tokens[i]));
        }
        if (leaf.field) {
            phrase = std::string(schema_.fields[*leaf.field].name) + " : (" + phrase + ")";
        } else if (!default_filter_.empty()) {
            phrase = default_filter_ + " : (" + phrase + ")";
        }
        return {Written::Kind::expression, std::move(phrase)};
    }

    const IndexSchema& schema_;
    const std::string& default_filter_;
    bool for_ranking_;
    // Set while writing; mutable so that write() stays a reading of the tree.
    mutable bool dropped_optional_ = false;
};

}  // namespace

QueryParser::QueryParser(const IndexSchema& schema, std::vector<FieldHandle> default_fields)
    : schema_(schema), default_fields_(std::move(default_fields)) {
    std::size_t indexed = 0;
    for (const FieldSpec& spec : schema_.fields) indexed += spec.indexed ? 1 : 0;
    std::vector<FieldHandle> sorted = default_fields_;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    bool all_indexed =
        sorted.size() == indexed && std::all_of(sorted.begin(), sorted.end(), [&](FieldHandle h) {
            return h < schema_.fields.size() && schema_.fields[h].indexed;
        });
    if (!all_indexed) {
        default_filter_.push_back('{');
        for (std::size_t i = 0; i < default_fields_.size(); ++i) {
            if (i) default_filter_.push_back(' ');
            default_filter_.append(schema_.fields.at(default_fields_[i]).name);
        }
        default_filter_.push_back('}');
    }
}

Result<std::optional<std::string>> QueryParser::parse(std::string_view query) const {
    auto tree = Parser(schema_, query).parse_all();
    if (!tree) return std::unexpected(tree.error());
    Written written = Writer(schema_, default_filter_).write(*tree);
    if (written.kind != Written::Kind::expression) return std::nullopt;
    return std::move(written.text);
}

std::optional<std::string> QueryParser::ranking_expression(std::string_view query) const {
    auto tree = Parser(schema_, query).parse_all();
    if (!tree) return std::nullopt;
    Writer writer(schema_, default_filter_, true);
    Written written = writer.write(*tree);
    if (!writer.dropped_optional() || written.kind != Written::Kind::expression)
        return std::nullopt;
    return std::move(written.text);
}

std::optional<std::string> QueryParser::all_words_required(std::string_view query) const {
    auto tree = Parser(schema_, query).parse_all();
    if (!tree) return std::nullopt;
    return Writer(schema_, default_filter_).write_all_required(*tree);
}

}  // namespace quillory
