#include "platform/json_record.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quillory {

namespace {

// Containers nested deeper than this fail, so a hostile text cannot exhaust the stack of
// whoever walks the value later.
constexpr int k_max_depth = 128;

constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_object = "EOF while parsing an object";
constexpr std::string_view k_eof_string = "EOF while parsing a string";
constexpr std::string_view k_expected_colon = "expected `:`";
constexpr std::string_view k_expected_list_comma = "expected `,` or `]`";
constexpr std::string_view k_expected_object_comma = "expected `,` or `}`";
constexpr std::string_view k_expected_ident = "expected ident";
constexpr std::string_view k_expected_value = "expected value";
constexpr std::string_view k_invalid_escape = "invalid escape";
constexpr std::string_view k_invalid_number = "invalid number";
constexpr std::string_view k_number_out_of_range = "number out of range";
constexpr std::string_view k_invalid_code_point = "invalid unicode code point";
constexpr std::string_view k_control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view k_key_must_be_string = "key must be a string";
constexpr std::string_view k_lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view k_trailing_comma = "trailing comma";
constexpr std::string_view k_trailing_characters = "trailing characters";
constexpr std::string_view k_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view k_recursion_limit = "recursion limit exceeded";
constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";

enum class TokenKind : std::uint8_t {
    begin_object,
    end_object,
    begin_array,
    end_array,
    key,
    null,
    boolean,
    unsigned_number,
    signed_number,
    float_number,
    string,
    syntax_error,
};

// Where the parser stood after the last good token; decides the message of a syntax error.
enum class Phase : std::uint8_t {
    top_value,
    top_done,
    object_open,
    object_key,
    object_value,
    array_open,
    array_value,
};

struct Token {
    TokenKind kind = TokenKind::null;
    bool boolean = false;
    Phase phase = Phase::top_value;  // syntax errors only
    std::size_t end = 0;             // byte offset just after the token (texts only)
    std::size_t size = 0;            // elements of an array (parsed values only)
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string text;  // keys and strings
};

// Syntax errors are worded differently inside a value that is being skipped.
enum class Mode { reading, skipping };

// ---- tokenizing a text with nlohmann's SAX parser ----

struct InputProgress {
    std::size_t delivered = 0;
    bool reached_end = false;
};

// Hands the text to the lexer byte by byte and counts, so that each SAX event knows where
// its token ended.
class CountingInput {
public:
    using char_type = char;

    CountingInput(std::string_view text, InputProgress* progress)
        : text_(text), progress_(progress) {}

    std::char_traits<char>::int_type get_character() {
        if (progress_->delivered < text_.size())
            return std::char_traits<char>::to_int_type(text_[progress_->delivered++]);
        progress_->reached_end = true;
        return std::char_traits<char>::eof();
    }

private:
    std::string_view text_;
    InputProgress* progress_;
};

class Tokenizer {
public:
    Tokenizer(std::vector<Token>& tokens, const InputProgress& progress)
        : tokens_(tokens), progress_(progress) {}

    bool null() { return value(plain(TokenKind::null)); }
    bool boolean(bool v) {
        Token t = plain(TokenKind::boolean);
        t.boolean = v;
        return value(std::move(t));
    }
    bool number_integer(std::int64_t v) {
        Token t = number(TokenKind::signed_number);
        t.signed_value = v;
        return value(std::move(t));
    }
    bool number_unsigned(std::uint64_t v) {
        Token t = number(TokenKind::unsigned_number);
        t.unsigned_value = v;
        return value(std::move(t));
    }
    bool number_float(double v, const std::string&) {
        Token t = number(TokenKind::float_number);
        t.float_value = v;
        return value(std::move(t));
    }
    bool string(std::string& v) {
        Token t = plain(TokenKind::string);
        t.text = std::move(v);
        return value(std::move(t));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        push(plain(TokenKind::begin_object));
        containers_.push_back(true);
        phase_ = Phase::object_open;
        return true;
    }
    bool key(std::string& k) {
        Token t = plain(TokenKind::key);
        t.text = std::move(k);
        push(std::move(t));
        phase_ = Phase::object_key;
        return true;
    }
    bool end_object() { return close(TokenKind::end_object); }
    bool start_array(std::size_t) {
        push(plain(TokenKind::begin_array));
        containers_.push_back(false);
        phase_ = Phase::array_open;
        return true;
    }
    bool end_array() { return close(TokenKind::end_array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        add_syntax_error();
        return false;
    }

    void add_syntax_error() {
        Token t;
        t.kind = TokenKind::syntax_error;
        t.phase = phase_;
        t.end = last_end_;
        tokens_.push_back(std::move(t));
    }

private:
    Token plain(TokenKind kind) const {
        Token t;
        t.kind = kind;
        t.end = progress_.delivered;
        return t;
    }
    // The lexer reads one byte past a number unless the text ended.
    Token number(TokenKind kind) const {
        Token t;
        t.kind = kind;
        t.end = progress_.reached_end ? progress_.delivered : progress_.delivered - 1;
        return t;
    }
    void push(Token t) {
        last_end_ = t.end;
        tokens_.push_back(std::move(t));
    }
    bool value(Token t) {
        push(std::move(t));
        after_value();
        return true;
    }
    bool close(TokenKind kind) {
        push(plain(kind));
        containers_.pop_back();
        after_value();
        return true;
    }
    void after_value() {
        if (containers_.empty())
            phase_ = Phase::top_done;
        else
            phase_ = containers_.back() ? Phase::object_value : Phase::array_value;
    }

    std::vector<Token>& tokens_;
    const InputProgress& progress_;
    std::vector<bool> containers_;  // true: object
    Phase phase_ = Phase::top_value;
    std::size_t last_end_ = 0;
};

std::vector<Token> tokenize_text(std::string_view text) {
    std::vector<Token> tokens;
    InputProgress progress;
    Tokenizer tokenizer(tokens, progress);
    // nlohmann skips a byte-order mark; it is not JSON, so it fails like any other byte.
    if (text.starts_with(k_utf8_bom)) {
        tokenizer.add_syntax_error();
        return tokens;
    }
    nlohmann::detail::parser<Json, CountingInput> parser(CountingInput(text, &progress), nullptr,
                                                         false, false);
    parser.sax_parse(&tokenizer, true);
    return tokens;
}

// ---- tokenizing a parsed value ----

void add_value_token(const Json& v, std::vector<Token>& tokens) {
    Token t;
    switch (v.type()) {
        case Json::value_t::object:
            t.kind = TokenKind::begin_object;
            break;
        case Json::value_t::array:
            t.kind = TokenKind::begin_array;
            t.size = v.size();
            break;
        case Json::value_t::boolean:
            t.kind = TokenKind::boolean;
            t.boolean = v.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            t.kind = TokenKind::unsigned_number;
            t.unsigned_value = v.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer:
            t.kind = TokenKind::signed_number;
            t.signed_value = v.get<std::int64_t>();
            break;
        case Json::value_t::number_float:
            t.kind = TokenKind::float_number;
            t.float_value = v.get<double>();
            break;
        case Json::value_t::string:
            t.kind = TokenKind::string;
            t.text = v.get<std::string>();
            break;
        default:
            t.kind = TokenKind::null;
            break;
    }
    tokens.push_back(std::move(t));
}

std::vector<Token> tokenize_value(const Json& root) {
    struct Frame {
        const Json* node;
        Json::const_iterator next;
    };
    std::vector<Token> tokens;
    std::vector<Frame> stack;
    auto enter = [&](const Json& v) {
        add_value_token(v, tokens);
        if (v.is_object() || v.is_array()) stack.push_back({&v, v.cbegin()});
    };
    enter(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.node->cend()) {
            Token t;
            t.kind = frame.node->is_object() ? TokenKind::end_object : TokenKind::end_array;
            tokens.push_back(std::move(t));
            stack.pop_back();
            continue;
        }
        auto it = frame.next++;
        if (frame.node->is_object()) {
            Token t;
            t.kind = TokenKind::key;
            t.text = it.key();
            tokens.push_back(std::move(t));
        }
        enter(it.value());  // may grow the stack; `frame` is not used after this
    }
    return tokens;
}

// ---- texts of messages ----

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decodes one UTF-8 sequence at `i`; answers its length, or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}


// A string quoted and escaped the way the messages show found strings.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_sequence(s, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        switch (cp) {
            case U'\0':
                out += "\\0";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += "}";
                } else {
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
    out += "\"";
    return out;
}

// Shortest round-trip digits, laid out as plain decimals for moderate magnitudes ("1.5",
// "100.0", "0.001") and as "1.5e20" / "1e-7" otherwise.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr);
    std::string out;
    if (sci.front() == '-') {
        out = "-";
        sci.remove_prefix(1);
    }
    auto e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
               digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

std::string unexpected_text(const Token& t) {
    switch (t.kind) {
        case TokenKind::null:
            return "null";
        case TokenKind::boolean:
            return t.boolean ? "boolean `true`" : "boolean `false`";
        case TokenKind::unsigned_number:
            return "integer `" + std::to_string(t.unsigned_value) + "`";
        case TokenKind::signed_number:
            return "integer `" + std::to_string(t.signed_value) + "`";
        case TokenKind::float_number:
            return "floating point `" + float_text(t.float_value) + "`";
        case TokenKind::string:
            return "string " + debug_quoted(t.text);
        case TokenKind::begin_array:
            return "sequence";
        case TokenKind::begin_object:
            return "map";
        default:
            return "value";
    }
}

std::string backquoted(std::string_view s) { return "`" + std::string(s) + "`"; }

std::string unknown_field_message(std::string_view key, const json_detail::RecordShape& shape) {
    std::string out = "unknown field " + backquoted(key) + ", ";
    const auto& f = shape.fields;
    if (f.empty()) return out + "there are no fields";
    out += "expected ";
    if (f.size() == 1) return out + backquoted(f[0].key);
    if (f.size() == 2) return out + backquoted(f[0].key) + " or " + backquoted(f[1].key);
    out += "one of ";
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i > 0) out += ", ";
        out += backquoted(f[i].key);
    }
    return out;
}

// ---- syntax errors, worded by what the text holds where the parser stopped ----

struct Problem {
    std::string_view message;
    std::size_t index;  // the position is that of the byte before this offset
};

class SyntaxProblems {
public:
    SyntaxProblems(std::string_view text, Mode mode) : s_(text), mode_(mode) {}

    Problem at(Phase phase, std::size_t from) const {
        std::size_t p = skip_space(from);
        switch (phase) {
            case Phase::top_value:
                return value(p, k_eof_value);
            case Phase::top_done:
                return peek(k_trailing_characters, p);
            case Phase::array_open:
                return value(p, k_eof_list);
            case Phase::object_open:
                if (p >= s_.size()) return peek(k_eof_object, p);
                if (s_[p] == '"') return string(p);
                return peek(k_key_must_be_string, p);
            case Phase::object_key: {
                if (p >= s_.size()) return peek(k_eof_object, p);
                if (s_[p] != ':') return peek(k_expected_colon, p);
                return value(skip_space(p + 1), k_eof_value);
            }
            case Phase::object_value: {
                if (p >= s_.size()) return peek(k_eof_object, p);
                if (s_[p] != ',') return peek(k_expected_object_comma, p);
                std::size_t q = skip_space(p + 1);
                if (q >= s_.size())
                    return peek(mode_ == Mode::reading ? k_eof_value : k_eof_object, q);
                if (s_[q] == '"') return string(q);
                if (s_[q] == '}' && mode_ == Mode::reading) return peek(k_trailing_comma, q);
                return peek(k_key_must_be_string, q);
            }
            case Phase::array_value: {
                if (p >= s_.size()) return peek(k_eof_list, p);
                if (s_[p] != ',') return peek(k_expected_list_comma, p);
                std::size_t q = skip_space(p + 1);
                if (q < s_.size() && s_[q] == ']')
                    return peek(mode_ == Mode::reading ? k_trailing_comma : k_expected_value, q);
                return value(q, k_eof_value);
            }
        }
        return peek(k_expected_value, p);
    }

private:
    std::size_t skip_space(std::size_t i) const {
        while (i < s_.size() && is_json_space(s_[i])) ++i;
        return i;
    }
    Problem peek(std::string_view message, std::size_t i) const {
        return {message, std::min(i + 1, s_.size())};
    }
    static Problem consumed(std::string_view message, std::size_t i) { return {message, i}; }

    Problem value(std::size_t p, std::string_view eof_message) const {
        if (p >= s_.size()) return peek(eof_message, p);
        char c = s_[p];
        if (c == '"') return string(p);
        if (c == 't') return ident(p, "true");
        if (c == 'f') return ident(p, "false");
        if (c == 'n') return ident(p, "null");
        if (c == '-' || is_digit(c)) return number(p);
        return peek(k_expected_value, p);
    }

    Problem ident(std::size_t p, std::string_view word) const {
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (p + k >= s_.size()) return consumed(k_eof_value, s_.size());
            if (s_[p + k] != word[k]) return consumed(k_expected_ident, p + k + 1);
        }
        return peek(k_expected_value, p);
    }

    Problem number(std::size_t p) const {
        const bool skipping = mode_ == Mode::skipping;
        const std::size_t n = s_.size();
        std::size_t i = p;
        if (s_[i] == '-') ++i;
        if (i >= n) return consumed(skipping ? k_invalid_number : k_eof_value, n);
        char first = s_[i++];
        if (first == '0') {
            if (i < n && is_digit(s_[i])) return peek(k_invalid_number, i);
        } else if (is_digit(first)) {
            while (i < n && is_digit(s_[i])) ++i;
        } else {
            return consumed(k_invalid_number, i);
        }
        if (i < n && s_[i] == '.') {
            ++i;
            if (i >= n) return peek(skipping ? k_invalid_number : k_eof_value, i);
            if (!is_digit(s_[i])) return peek(k_invalid_number, i);
            while (i < n && is_digit(s_[i])) ++i;
        }
        if (i < n && (s_[i] == 'e' || s_[i] == 'E')) {
            ++i;
            if (i < n && (s_[i] == '+' || s_[i] == '-')) ++i;
            if (i >= n) return consumed(skipping ? k_invalid_number : k_eof_value, n);
            if (!is_digit(s_[i++])) return consumed(k_invalid_number, i);
            while (i < n && is_digit(s_[i])) ++i;
        }
        // A well-formed number the parser still refused is one too large for a double.
        return consumed(k_number_out_of_range, i);
    }

    // `p` is at the opening quotation mark.
    Problem string(std::size_t p) const {
        const std::size_t n = s_.size();
        std::size_t i = p + 1;
        auto hex4 = [&](std::size_t at, unsigned& out) {
            out = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                char c = s_[at + k];
                if (!is_hex(c)) return false;
                out =
                    out * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            return true;
        };
        while (true) {
            if (i >= n) return consumed(k_eof_string, n);
            const char c = s_[i];
            if (c == '"') break;
            if (static_cast<unsigned char>(c) < 0x20) return consumed(k_control_character, i + 1);
            if (c != '\\') {
                ++i;
                continue;
            }
            ++i;
            if (i >= n) return consumed(k_eof_string, n);
            const char e = s_[i++];
            if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) continue;
            if (e != 'u') return consumed(k_invalid_escape, i);
            unsigned unit = 0;
            if (n - i < 4) return consumed(k_eof_string, n);
            if (!hex4(i, unit)) return consumed(k_invalid_escape, i + 4);
            i += 4;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return consumed(k_lone_surrogate, i);
            if (unit < 0xD800 || unit > 0xDBFF) continue;
            if (i >= n) return consumed(k_eof_string, n);
            if (s_[i++] != '\\') return consumed(k_end_of_hex_escape, i);
            if (i >= n) return consumed(k_eof_string, n);
            if (s_[i++] != 'u') return consumed(k_end_of_hex_escape, i);
            if (n - i < 4) return consumed(k_eof_string, n);
            if (!hex4(i, unit)) return consumed(k_invalid_escape, i + 4);
            i += 4;
            if (unit < 0xDC00 || unit > 0xDFFF) return consumed(k_lone_surrogate, i);
        }
        if (!is_valid_utf8(s_.substr(p + 1, i - p - 1)))
            return consumed(k_invalid_code_point, i + 1);
        return peek(k_expected_value, p);
    }

    std::string_view s_;
    Mode mode_;
};

}  // namespace

// ---- the reader ----

struct JsonReader::State {
    std::string_view text;
    bool positions = true;
    std::vector<Token> tokens;
    std::size_t next = 0;
    std::size_t consumed = 0;  // offset just after the last consumed token
    int depth = 0;
    bool failed = false;
    Error error;

    const Token& peek() const {
        static const Token k_missing = [] {
            Token t;
            t.kind = TokenKind::syntax_error;
            t.phase = Phase::top_done;
            return t;
        }();
        return next < tokens.size() ? tokens[next] : k_missing;
    }
    void consume() {
        if (next < tokens.size()) consumed = tokens[next].end;
        ++next;
    }

    std::size_t skip_space(std::size_t i) const {
        while (i < text.size() && is_json_space(text[i])) ++i;
        return i;
    }

    // `index`: the message names the byte just before this offset.
    bool fail(std::string message, std::size_t index) {
        if (failed) return false;
        failed = true;
        if (positions) {
            index = std::min(index, text.size());
            std::size_t line_start = text.substr(0, index).rfind('\n');
            line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
            auto line = 1 + std::count(text.begin(), text.begin() + line_start, '\n');
            message += " at line " + std::to_string(line) + " column " +
                       std::to_string(index - line_start);
        }
        error = Error(std::move(message));
        return false;
    }
    bool fail_peek(std::string message, std::size_t offset) {
        return fail(std::move(message), std::min(offset + 1, text.size()));
    }

    bool fail_syntax(const Token& t, Mode mode) {
        Problem p = SyntaxProblems(text, mode).at(t.phase, t.end);
        return fail(std::string(p.message), p.index);
    }

    // A number directly followed by a digit had a leading zero.
    bool leading_zero(const Token& t) {
        if (!positions || t.end >= text.size() || !is_digit(text[t.end])) return false;
        fail_peek(std::string(k_invalid_number), t.end);
        return true;
    }

    bool invalid_type(const Token& t, std::string_view expecting) {
        if (t.kind == TokenKind::syntax_error) return fail_syntax(t, Mode::reading);
        if (t.kind == TokenKind::end_array || t.kind == TokenKind::end_object ||
            t.kind == TokenKind::key)
            return fail_peek(std::string(k_expected_value), t.end - 1);
        if (is_number(t) && leading_zero(t)) return false;
        std::string message =
            "invalid type: " + unexpected_text(t) + ", expected " + std::string(expecting);
        if (t.kind == TokenKind::begin_array || t.kind == TokenKind::begin_object)
            return fail(std::move(message), t.end - 1);
        consume();
        return fail(std::move(message), t.end);
    }

    bool invalid_value(const Token& t, std::string_view expecting) {
        consume();
        return fail("invalid value: " + unexpected_text(t) + ", expected " + std::string(expecting),
                    t.end);
    }

    static bool is_number(const Token& t) {
        return t.kind == TokenKind::unsigned_number || t.kind == TokenKind::signed_number ||
               t.kind == TokenKind::float_number;
    }

    // Enters '[' or '{' at the front.
    bool enter(const Token& t) {
        if (positions && ++depth >= k_max_depth) return fail(std::string(k_recursion_limit), t.end);
        consume();
        return true;
    }
    void leave() {
        consume();
        if (positions) --depth;
    }

    // A message raised inside an object or array without a position of its own names the
    // place after the white space and the closing bracket that follow.
    bool fail_inside(std::string message, char closing) {
        std::size_t i = skip_space(consumed);
        if (i < text.size() && text[i] == closing) ++i;
        return fail(std::move(message), i);
    }
};

JsonReader::JsonReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

JsonReader JsonReader::over_text(std::string_view text) {
    auto state = std::make_unique<State>();
    state->text = text;
    state->tokens = tokenize_text(text);
    return JsonReader(std::move(state));
}

JsonReader JsonReader::over_value(const Json& value) {
    auto state = std::make_unique<State>();
    state->positions = false;
    state->tokens = tokenize_value(value);
    return JsonReader(std::move(state));
}

const Error& JsonReader::error() const { return state_->error; }

bool JsonReader::read_string(std::string& out) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind != TokenKind::string) return s.invalid_type(t, "a string");
    out = t.text;
    s.consume();
    return true;
}

bool JsonReader::read_bool(bool& out) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind != TokenKind::boolean) return s.invalid_type(t, "a boolean");
    out = t.boolean;
    s.consume();
    return true;
}

bool JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == TokenKind::unsigned_number || t.kind == TokenKind::signed_number) {
        if (s.leading_zero(t)) return false;
        const bool negative = t.kind == TokenKind::signed_number && t.signed_value < 0;
        const std::uint64_t v = t.kind == TokenKind::unsigned_number
                                    ? t.unsigned_value
                                    : static_cast<std::uint64_t>(t.signed_value);
        if (negative || v > max) return s.invalid_value(t, expecting);
        out = v;
        s.consume();
        return true;
    }
    return s.invalid_type(t, expecting);
}

bool JsonReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == TokenKind::unsigned_number) {
        if (s.leading_zero(t)) return false;
        if (t.unsigned_value > static_cast<std::uint64_t>(max))
            return s.invalid_value(t, expecting);
        out = static_cast<std::int64_t>(t.unsigned_value);
        s.consume();
        return true;
    }
    if (t.kind == TokenKind::signed_number) {
        if (s.leading_zero(t)) return false;
        if (t.signed_value < min || t.signed_value > max) return s.invalid_value(t, expecting);
        out = t.signed_value;
        s.consume();
        return true;
    }
    return s.invalid_type(t, expecting);
}

bool JsonReader::read_float(double& out, const char* expecting) {
    State& s = *state_;
    const Token& t = s.peek();
    if (!State::is_number(t)) return s.invalid_type(t, expecting);
    if (s.leading_zero(t)) return false;
    switch (t.kind) {
        case TokenKind::unsigned_number:
            out = static_cast<double>(t.unsigned_value);
            break;
        case TokenKind::signed_number:
            out = static_cast<double>(t.signed_value);
            break;
        default:
            out = t.float_value;
            break;
    }
    s.consume();
    return true;
}

JsonReader::Presence JsonReader::take_null() {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == TokenKind::null) {
        s.consume();
        return Presence::null;
    }
    if (t.kind == TokenKind::syntax_error) {
        s.fail_syntax(t, Mode::reading);
        return Presence::failed;
    }
    return Presence::value;
}

bool JsonReader::skip_value() {
    State& s = *state_;
    int open = 0;
    do {
        const Token& t = s.peek();
        switch (t.kind) {
            case TokenKind::syntax_error:
                return s.fail_syntax(t, Mode::skipping);
            case TokenKind::begin_array:
            case TokenKind::begin_object:
                ++open;
                break;
            case TokenKind::end_array:
            case TokenKind::end_object:
                --open;
                break;
            case TokenKind::unsigned_number:
            case TokenKind::signed_number:
            case TokenKind::float_number:
                if (s.leading_zero(t)) return false;
                break;
            default:
                break;
        }
        s.consume();
    } while (open > 0);
    return true;
}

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
    do {
        const Token& t = s.peek();
        switch (t.kind) {
            case TokenKind::syntax_error:
                return s.fail_syntax(t, Mode::reading);
            case TokenKind::begin_object:
            case TokenKind::begin_array: {
                const bool object = t.kind == TokenKind::begin_object;
                if (!s.enter(t)) return false;
                open.push_back(place(object ? Json::object() : Json::array()));
                continue;
            }
            case TokenKind::end_object:
            case TokenKind::end_array:
                s.leave();
                open.pop_back();
                continue;
            case TokenKind::key:
                key = t.text;
                break;
            case TokenKind::null:
                place(nullptr);
                break;
            case TokenKind::boolean:
                place(t.boolean);
                break;
            case TokenKind::string:
                place(t.text);
                break;
            case TokenKind::unsigned_number:
            case TokenKind::signed_number:
            case TokenKind::float_number:
                if (s.leading_zero(t)) return false;
                if (t.kind == TokenKind::unsigned_number)
                    place(t.unsigned_value);
                else if (t.kind == TokenKind::signed_number)
                    place(t.signed_value);
                else
                    place(t.float_value);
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
    if (t.kind != TokenKind::begin_array) return s.invalid_type(t, expecting);
    return s.enter(t);
}

JsonReader::Step JsonReader::next_element() {
    State& s = *state_;
    const Token& t = s.peek();
    if (t.kind == TokenKind::end_array) return Step::end;
    if (t.kind == TokenKind::syntax_error) {
        s.fail_syntax(t, Mode::reading);
        return Step::failed;
    }
    return Step::item;
}

bool JsonReader::end_sequence() {
    state_->leave();
    return true;
}

bool JsonReader::read_record(const json_detail::RecordShape& shape, void* target) {
    State& s = *state_;
    const Token& first = s.peek();
    const auto& fields = shape.fields;

    if (first.kind == TokenKind::begin_array) {
        const std::size_t length = first.size;
        if (!s.enter(first)) return false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (next_element() == Step::failed) return false;
            if (s.peek().kind == TokenKind::end_array) {
                const std::size_t k = fields.size();
                return s.fail_inside("invalid length " + std::to_string(i) + ", expected " +
                                         shape.expecting + " with " + std::to_string(k) +
                                         (k == 1 ? " element" : " elements"),
                                     ']');
            }
            if (!fields[i].read(*this, target)) return false;
        }
        if (s.peek().kind == TokenKind::end_array) {
            s.leave();
            return true;
        }
        if (!s.positions)
            return s.fail(
                "invalid length " + std::to_string(length) + ", expected fewer elements in array",
                0);
        // More elements than fields.
        std::size_t i = s.skip_space(s.consumed);
        if (i >= s.text.size()) return s.fail_peek(std::string(k_eof_list), i);
        if (s.text[i] == ',') {
            std::size_t j = s.skip_space(i + 1);
            const bool comma_then_end = j < s.text.size() && s.text[j] == ']';
            return s.fail_peek(
                std::string(comma_then_end ? k_trailing_comma : k_trailing_characters), j);
        }
        return s.fail_peek(std::string(k_trailing_characters), i);
    }

    if (first.kind != TokenKind::begin_object) return s.invalid_type(first, shape.expecting);
    if (!s.enter(first)) return false;
    std::vector<bool> seen(fields.size(), false);
    for (;;) {
        const Token& t = s.peek();
        if (t.kind == TokenKind::end_object) break;
        if (t.kind == TokenKind::syntax_error) return s.fail_syntax(t, Mode::reading);
        const std::string key = t.text;
        s.consume();
        auto found = std::find_if(fields.begin(), fields.end(),
                                  [&](const json_detail::FieldSpec& f) { return f.key == key; });
        if (found == fields.end()) {
            if (shape.deny_unknown_fields)
                return s.fail_inside(unknown_field_message(key, shape), '}');
            if (!skip_value()) return false;
            continue;
        }
        const auto index = static_cast<std::size_t>(found - fields.begin());
        if (seen[index]) return s.fail_inside("duplicate field " + backquoted(key), '}');
        seen[index] = true;
        if (!found->read(*this, target)) return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !fields[i].optional)
            return s.fail_inside("missing field " + backquoted(fields[i].key), '}');
    }
    s.leave();
    return true;
}

bool JsonReader::finish() {
    State& s = *state_;
    if (!s.positions) return true;
    std::size_t i = s.skip_space(s.consumed);
    if (i < s.text.size()) return s.fail_peek(std::string(k_trailing_characters), i);
    return true;
}

Result<Json> parse_json_text(std::string_view text) {
    JsonReader in = JsonReader::over_text(text);
    Json value;
    if (!in.read_any(value) || !in.finish()) return std::unexpected(in.error());
    return value;
}

}  // namespace quillory
