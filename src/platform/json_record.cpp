/*
 * Reads JSON into typed values in two passes: the whole text is first cut into a flat list of
 * tokens, each with the byte offset where it ends, and JsonReader then walks that list with a
 * cursor. tokenize drives nlohmann's SAX parser through CountingIterator, whose shared Progress
 * tells Tokenizer how far the lexer has read at each event. The parser stops at the first syntax
 * error, which becomes the last token. Each read method checks the token at the cursor, and State
 * keeps only the first failure, with its line and column.
 */
#include "platform/json_record.hpp"

#include <algorithm>
#include <iterator>

namespace quillory {

namespace {

// Kept values nested deeper than this fail, so a hostile text cannot exhaust the stack of
// whoever walks the value later. Skipped members may nest deeper: nothing walks them.
constexpr std::size_t k_max_depth = 128;
// The text spells out k_max_depth, so the two change together.
constexpr std::string_view k_too_deep = "nesting deeper than 128 levels";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view k_bom_refused = "a byte-order mark is not JSON";

enum class Kind : std::uint8_t {
    begin_object,
    end_object,
    begin_array,
    end_array,
    key,
    scalar,
    syntax_error,
};

struct Token {
    Kind kind = Kind::syntax_error;
    std::size_t end = 0;  // byte offset just after the token
    Json value;           // a key's text, a scalar, or a syntax error's message
};

// Progress is shared by every copy of the iterators and read by Tokenizer: read is the number of
// bytes the lexer has stepped past, and reached_end turns true once the lexer has met the end.
struct Progress {
    std::size_t read = 0;
    bool reached_end = false;
};

// Walks the text for nlohmann's lexer and counts the bytes it reads, so that each SAX event
// knows where its token ended; notes when the lexer met the end of the text.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Copies keep the same Progress pointer, so the count holds however often the parser copies
    // the iterator.
    CountingIterator(const char* at, Progress* progress) : at_(at), progress_(progress) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        ++progress_->read;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // The lexer tests for the end by comparing with the end iterator, so a true answer marks the
    // end as met.
    bool operator==(const CountingIterator& other) const {
        const bool same = at_ == other.at_;
        if (same) progress_->reached_end = true;
        return same;
    }

private:
    const char* at_;
    Progress* progress_;
};

// Turns nlohmann's SAX events into tokens that carry their end offset.
class Tokenizer {
public:
    Tokenizer(std::vector<Token>& tokens, const Progress& progress)
        : tokens_(tokens), progress_(progress) {}

    // Each event records the bytes read so far as its token's end and returns true so that parsing
    // goes on.
    bool null() { return add(Kind::scalar, Json(nullptr)); }
    bool boolean(bool v) { return add(Kind::scalar, Json(v)); }
    bool number_integer(Json::number_integer_t v) { return number(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return number(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return number(Json(v)); }
    bool string(std::string& v) { return add(Kind::scalar, Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }
    bool key(std::string& k) { return add(Kind::key, Json(std::move(k))); }
    bool start_object(std::size_t) { return open(Kind::begin_object); }
    bool start_array(std::size_t) { return open(Kind::begin_array); }
    bool end_object() { return close(Kind::end_object); }
    bool end_array() { return close(Kind::end_array); }

    // nlohmann's own wording without its "[json.exception...] parse error at ...: " head.
    bool parse_error(std::size_t position, const std::string&, const Json::exception& e) {
        std::string_view what = e.what();
        const auto head = what.find(": ");
        if (head != std::string_view::npos) what.remove_prefix(head + 2);
        // The parser's position becomes the token's end, so the message gets its line and column
        // from State::fail like any other.
        return syntax_error(std::string(what), position);
    }

    // Returning false stops the parser, which is why a syntax error is always the last token in
    // the list.
    bool syntax_error(std::string message, std::size_t at) {
        tokens_.push_back({Kind::syntax_error, at, Json(std::move(message))});
        return false;
    }

private:
    bool add(Kind kind, Json value) {
        tokens_.push_back({kind, progress_.read, std::move(value)});
        return true;
    }
    // The lexer reads one byte past a number unless the text ended there.
    bool number(Json value) {
        // Example: in [12] the lexer has read all 4 bytes when the number is reported, so its end
        // is 3, just after the 2. For the text 12 alone the lexer met the end, so read, which is
        // 2, is used as it is.
        const std::size_t end = progress_.reached_end ? progress_.read : progress_.read - 1;
        tokens_.push_back({Kind::scalar, end, std::move(value)});
        return true;
    }
    bool open(Kind kind) { return add(kind, Json()); }
    bool close(Kind kind) { return add(kind, Json()); }

    std::vector<Token>& tokens_;
    const Progress& progress_;
};

// The tokens of a text, up to and including its first syntax error.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Progress progress;
    Tokenizer tokenizer(tokens, progress);
    // nlohmann skips a byte-order mark; it is not JSON, so it fails like any other byte.
    if (text.starts_with(k_byte_order_mark)) {
        tokenizer.syntax_error(std::string(k_bom_refused), 1);
        return tokens;
    }
    const char* begin = text.data();
    Json::sax_parse(CountingIterator(begin, &progress),
                    CountingIterator(begin + text.size(), &progress), &tokenizer);
    return tokens;
}

// What was found, in the words of the type messages.
std::string describe(const Token& t) {
    switch (t.kind) {
        case Kind::begin_array:
            return "sequence";
        case Kind::begin_object:
            return "map";
        case Kind::scalar:
            break;
        // Keys, closing brackets and syntax errors all read as value.
        default:
            return "value";
    }
    const Json& v = t.value;
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean `" + v.dump() + "`";
    // Floats are tested before is_number, which is true for them too.
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_number()) return "integer `" + v.dump() + "`";
    // Strings are shown as compact JSON with their quotes and escapes.
    return "string " + to_compact_json(v);
}

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

// State holds one reader's text, tokens and cursor. failed latches: once an error is stored, later
// failures return false but leave that error unchanged.
struct JsonReader::State {
    std::string owned_text;  // the text of a value read through over_value()
    std::string_view text;
    bool positions = true;
    std::vector<Token> tokens;
    std::size_t next = 0;
    bool failed = false;
    Error error;

    const Token& peek() const {
        static const Token k_past_end{Kind::syntax_error, 0, Json("unexpected end of input")};
        return next < tokens.size() ? tokens[next] : k_past_end;
    }
    void consume() { ++next; }

    // The message ends with the line and the column (in bytes, 0 before the line's first
    // byte) just after the last byte that was read.
    bool fail(std::string message, std::size_t offset) {
        if (failed) return false;
        failed = true;
        if (positions) {
            offset = std::min(offset, text.size());
            const std::string_view before = text.substr(0, offset);
            const auto line_start = before.rfind('\n');
            const std::size_t column =
                line_start == std::string_view::npos ? offset : offset - line_start - 1;
            const auto line = 1 + std::count(before.begin(), before.end(), '\n');
            message += " at line " + std::to_string(line) + " column " + std::to_string(column);
        }
        error = Error(std::move(message));
        return false;
    }
    bool fail_at(const Token& t, std::string message) { return fail(std::move(message), t.end); }

    bool syntax(const Token& t) { return fail_at(t, t.value.get<std::string>()); }

    bool invalid_type(const Token& t, std::string_view expecting) {
        // Where a value was expected, a syntax error is reported as itself rather than as a wrong
        // type.
        if (t.kind == Kind::syntax_error) return syntax(t);
        return fail_at(t, "invalid type: " + describe(t) + ", expected " + std::string(expecting));
    }
    bool invalid_value(const Token& t, std::string_view expecting) {
        return fail_at(t, "invalid value: " + describe(t) + ", expected " + std::string(expecting));
    }

    // Consumes one whole value; fails only on a syntax error inside it.
    bool skip() {
        // open counts nesting. A scalar leaves it at 0 and the loop ends after one token, while a
        // bracket keeps the loop going until its match; for example, [1,[2]] consumes six tokens.
        int open = 0;
        do {
            const Token& t = peek();
            if (t.kind == Kind::syntax_error) return syntax(t);
            if (t.kind == Kind::begin_array || t.kind == Kind::begin_object) ++open;
            if (t.kind == Kind::end_array || t.kind == Kind::end_object) --open;
            consume();
        } while (open > 0);
        return true;
    }
};

JsonReader::JsonReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

JsonReader JsonReader::over_text(std::string_view text) {
    auto state = std::make_unique<State>();
    // Only a view of the text is kept, so the caller's text must outlive the reader, since fail
    // reads it to find the line and column.
    state->text = text;
    state->tokens = tokenize(text);
    return JsonReader(std::move(state));
}

// A parsed value is read through its compact text, so both roads share one reader; its
// positions would only point into that text, so messages leave them out.
JsonReader JsonReader::over_value(const Json& value) {
    auto state = std::make_unique<State>();
    state->owned_text = to_compact_json(value);
    // The view points into owned_text in the same heap State, which does not move when the reader
    // moves.
    state->text = state->owned_text;
    state->positions = false;
    state->tokens = tokenize(state->text);
    return JsonReader(std::move(state));
}

const Error& JsonReader::error() const { return state_->error; }

// Like every read method, this consumes the token only on success, and a failure leaves its
// message in error().
bool JsonReader::read_string(std::string& out) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind != Kind::scalar || !t.value.is_string()) return s.invalid_type(t, "a string");
    out = t.value.get<std::string>();
    s.consume();
    return true;
}

bool JsonReader::read_bool(bool& out) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind != Kind::scalar || !t.value.is_boolean()) return s.invalid_type(t, "a boolean");
    out = t.value.get<bool>();
    s.consume();
    return true;
}

bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    const Json& v = t.value;
    // Floats such as 1.0 are a wrong type. Negative integers, and unsigned ones above max, are the
    // right type but out of range: for example, 300 against a max of 255 reads invalid value:
    // integer `300`.
    if (t.kind != Kind::scalar || !v.is_number_integer()) return s.invalid_type(t, expecting);
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() > max : v.get<std::int64_t>() < 0)
        return s.invalid_value(t, expecting);
    out = v.get<std::uint64_t>();
    s.consume();
    return true;
}

bool JsonReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    const Json& v = t.value;
    if (t.kind != Kind::scalar || !v.is_number_integer()) return s.invalid_type(t, expecting);
    // The parser gives non-negative integers as unsigned, so those are compared as uint64 rather
    // than converted to int64, where values above its range would not fit. Signed ones are checked
    // against both bounds.
    const bool in_range = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                              : v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max;
    if (!in_range) return s.invalid_value(t, expecting);
    out = v.get<std::int64_t>();
    s.consume();
    return true;
}

bool JsonReader::read_float(double& out, const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    // Any number is taken, integers included, and converted to double.
    if (t.kind != Kind::scalar || !t.value.is_number()) return s.invalid_type(t, expecting);
    out = t.value.get<double>();
    s.consume();
    return true;
}

// Only a null is consumed; Presence::value leaves the token in place for the caller to read as the
// value itself.
JsonReader::Presence JsonReader::take_null() {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == Kind::syntax_error) {
        s.syntax(t);
        return Presence::failed;
    }
    if (t.kind != Kind::scalar || !t.value.is_null()) return Presence::value;
    s.consume();
    return Presence::null;
}

bool JsonReader::skip_value() { return state_->skip(); }

// Rebuilds the value with open as the stack of containers being filled; place puts each new value
// at the top level, at the end of the innermost array, or under the last key. A pointer in open
// stays valid because its parent gets no new member until that child is closed and popped.
bool JsonReader::read_any(Json& out) {
    State& s = *state_;
    Json result;
    std::vector<Json*> open;
    std::string key;
    auto place = [&](Json value) -> Json* {
        if (open.empty()) {
            result = std::move(value);
            return &result;
        }
        Json& parent = *open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key];  // a repeated key keeps its first place and its last value
        slot = std::move(value);
        return &slot;
    };
    // The loop ends when the outermost container closes, or after one token for a top-level
    // scalar.
    do {
        const Token& t = s.peek();
        switch (t.kind) {
            case Kind::syntax_error:
                return s.syntax(t);
            case Kind::begin_object:
            case Kind::begin_array:
                // With 128 containers open the next one fails, so kept values nest at most 128
                // deep.
                if (open.size() == k_max_depth) return s.fail_at(t, std::string(k_too_deep));
                open.push_back(
                    place(t.kind == Kind::begin_object ? Json::object() : Json::array()));
                break;
            case Kind::end_object:
            case Kind::end_array:
                open.pop_back();
                break;
            case Kind::key:
                key = t.value.get<std::string>();
                break;
            case Kind::scalar:
                place(t.value);
                break;
        }
        s.consume();
    } while (!open.empty());
    out = std::move(result);
    return true;
}

bool JsonReader::begin_sequence(const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind != Kind::begin_array) return s.invalid_type(t, expecting);
    s.consume();
    return true;
}

// This looks without consuming: on item the caller reads the element, and on end it calls
// end_sequence.
JsonReader::Step JsonReader::next_element() {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == Kind::end_array) return Step::end;
    if (t.kind == Kind::syntax_error) {
        s.syntax(t);
        return Step::failed;
    }
    return Step::item;
}

bool JsonReader::end_sequence() {
    // Consumes the end_array that next_element found, so it is meant only after Step::end.
    state_->consume();
    return true;
}

// A record comes either as an array of its fields in order or as an object keyed by field name;
// each field's read writes into target.
bool JsonReader::read_record(const json_detail::RecordShape& shape, void* target) {
    State& s = *state_;
    const auto& fields = shape.fields;
    const std::size_t wanted = fields.size();
    auto length_message = [&](std::size_t found) {
        return "invalid length " + std::to_string(found) + ", expected " + shape.expecting +
               " with " + std::to_string(wanted) + (wanted == 1 ? " element" : " elements");
    };

    if (s.peek().kind == Kind::begin_array) {
        s.consume();
        std::size_t found = 0;
        for (;; ++found) {
            const Step step = next_element();
            if (step == Step::failed) return false;
            if (step == Step::end) break;
            // Elements past the field count are skipped but counted, so [1,2,3] for two fields
            // fails at the closing bracket with invalid length 3, expected ... with 2 elements.
            if (found < wanted ? !fields[found].read(*this, target) : !s.skip()) return false;
        }
        const Token& end = s.peek();
        // The token here is the end_array that next_element reported.
        s.consume();
        if (found != wanted) return s.fail_at(end, length_message(found));
        return true;
    }

    if (s.peek().kind != Kind::begin_object) return s.invalid_type(s.peek(), shape.expecting);
    s.consume();
    std::vector<bool> seen(wanted, false);
    for (;;) {
        const Token& t = s.peek();
        if (t.kind == Kind::end_object) break;
        if (t.kind == Kind::syntax_error) return s.syntax(t);
        // Inside an object the parser emits a key before every member value, so this token is a
        // key.
        const std::string& key = t.value.get_ref<const std::string&>();
        auto found = std::find_if(fields.begin(), fields.end(),
                                  [&](const json_detail::FieldSpec& f) { return f.key == key; });
        // An unknown key is consumed together with its value and ignored.
        if (found == fields.end()) {
            s.consume();
            if (!s.skip()) return false;
            continue;
        }
        const auto index = static_cast<std::size_t>(found - fields.begin());
        // A second occurrence of a known key fails at that key.
        if (seen[index]) return s.fail_at(t, "duplicate field " + backquoted(key));
        seen[index] = true;
        s.consume();
        if (!found->read(*this, target)) return false;
    }
    const Token& end = s.peek();
    s.consume();
    // Missing fields that are not optional fail at the closing brace, and the first one in field
    // order is the one reported.
    for (std::size_t i = 0; i < wanted; ++i) {
        if (!seen[i] && !fields[i].optional)
            return s.fail_at(end, "missing field " + backquoted(fields[i].key));
    }
    return true;
}

bool JsonReader::finish() {
    State& s = *state_;
    // The parser reports whatever follows the top-level value as a syntax error.
    if (s.next < s.tokens.size()) return s.syntax(s.peek());
    return true;
}

void json_detail::append_json_string(std::string& out, std::string_view text) {
    // Printable ASCII but the quote and the backslash stands as it is; anything
    // else is left to the library, escapes and broken UTF-8 alike.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    // For example, ab is written as "ab" directly, while a text holding a tab goes to the library,
    // which escapes it.
    if (!plain) {
        out += to_compact_json(Json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Fails on a syntax error, a byte-order mark, nesting past 128 levels or text after the value,
// each message ending with its line and column.
Result<Json> parse_json_text(std::string_view text) {
    JsonReader in = JsonReader::over_text(text);
    Json value;
    if (!in.read_any(value) || !in.finish()) return std::unexpected(in.error());
    return value;
}

}  // namespace quillory
