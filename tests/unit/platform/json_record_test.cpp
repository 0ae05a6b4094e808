/*
 * Checks how structs are read from JSON and written back through the record descriptions that the
 * `json_record` overloads below build, one per struct, listing members in a fixed order. That
 * order serves three purposes: it maps members by name, it maps positional arrays, and it sets the
 * member order on output. Reading from text is checked by the exact failure message, including the
 * line and column where reading stopped; reading from a `Json` value carries no position. Writing
 * is checked by comparing the direct text writer with the route through `Json` and
 * `to_compact_json`. Plain parsing and compact output are covered separately.
 */
#include "platform/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

struct Inner {
    std::string key;
    std::string place;
};

// The field order here is also the positional order, so `["k","p"]` reads as key then place, and
// writing emits `key` before `place`.
JsonRecord<Inner> json_record(std::type_identity<Inner>) {
    return JsonRecord<Inner>("Inner").field("key", &Inner::key).field("place", &Inner::place);
}

struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::optional<Inner> inner;
};

// `note` and `inner` may be absent or null, and then stay empty. `name` is required. The three
// fields are why a positional array must have exactly three elements.
JsonRecord<Sample> json_record(std::type_identity<Sample>) {
    return JsonRecord<Sample>("Sample")
        .field("name", &Sample::name)
        .field("note", &Sample::note)
        .field("inner", &Sample::inner);
}

// Covers integers with a range to check, a double, a string list and a raw `Json` member kept as
// read. None of these is optional, so a missing `extra` fails.
struct Numbers {
    std::uint16_t small = 0;
    std::int64_t big = 0;
    double ratio = 0;
    std::vector<std::string> tags;
    Json extra;
};

JsonRecord<Numbers> json_record(std::type_identity<Numbers>) {
    return JsonRecord<Numbers>("Numbers")
        .field("small", &Numbers::small)
        .field("big", &Numbers::big)
        .field("ratio", &Numbers::ratio)
        .field("tags", &Numbers::tags)
        .field("extra", &Numbers::extra);
}

// Returns "(read)" on success, so a case that unexpectedly succeeds shows as a message mismatch
// rather than a call to `error()` on a value.
template <class T>
std::string failure(std::string_view text) {
    auto result = read_json_text<T>(text);
    return result ? std::string("(read)") : result.error().message();
}

struct Case {
    std::string text;
    std::string message;
};

template <class T>
void expect_failures(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(failure<T>(c.text), c.message) << "input: " << c.text;
}

TEST(JsonRecord, ReadsObjectsWithOptionalNullAndUnknownMembers) {
    // Members may come in any order. Unknown members, nested ones included, are skipped, and
    // whitespace and trailing newlines around the object are accepted.
    auto full = read_json_text<Sample>(
        " {\"note\" : \"x\",\n \"other\":[1,{\"a\":[null,true]}], \"name\":\"A/é\",\n"
        " \"inner\":{\"place\":\"p\",\"key\":\"k\",\"more\":null}}\n\n");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->name, "A/é");
    EXPECT_EQ(full->note, "x");
    EXPECT_EQ(full->inner->key, "k");
    EXPECT_EQ(full->inner->place, "p");

    auto nulls = read_json_text<Sample>(R"({"name":"a","note":null,"inner":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->note || nulls->inner);

    // Skipped members may nest deeper than kept values.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // Three hundred nested arrays exceed the 128-level limit that `parse_json_text` enforces
    // below, yet reading succeeds because the skipped member is not held to that limit.
    EXPECT_TRUE(read_json_text<Sample>(R"({"x":)" + deep + R"(,"name":"a"})"));

    // A JSON array fills the fields by position, recursively for `inner`.
    auto positional = read_json_text<Sample>(R"(["a",null,["k","p"]])");
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->inner->place, "p");
}

TEST(JsonRecord, FailuresNameTheProblemAndWhereReadingStopped) {
    expect_failures<Sample>({
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n}", "missing field `name` at line 2 column 1"},
        {R"({"inner":{"place":"p"},"name":"a"})", "missing field `key` at line 1 column 22"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","n\u0061me":"b"})", "duplicate field `name` at line 1 column 23"},
        {"{\r\n\"name\":\"a\",\r\n\"name\":1}", "duplicate field `name` at line 3 column 6"},
        {R"({"name":"a","inner":{"key":"k","key":"k"}})",
         "duplicate field `key` at line 1 column 36"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 9"},
        {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"name":-2.5})",
         "invalid type: floating point `-2.5`, expected a string at line 1 column 12"},
        {R"({"name":"a","inner":"k"})",
         "invalid type: string \"k\", expected struct Inner at line 1 column 23"},
        {R"("a\"b\n")",
         "invalid type: string \"a\\\"b\\n\", expected struct Sample at line 1 column 8"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
        {R"(["a",null,[]])",
         "invalid length 0, expected struct Inner with 2 elements at line 1 column 12"},
        {R"(["a",null,["k"]])",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 15"},
        {R"(["a",null,null,4])",
         "invalid length 4, expected struct Sample with 3 elements at line 1 column 17"},
        {R"([5,null,null])", "invalid type: integer `5`, expected a string at line 1 column 2"},
    });
}

// Syntax errors keep the parser's wording; the position is ours.
TEST(JsonRecord, SyntaxErrorsEndWithThePlace) {
    // Here the column includes the character the parser choked on, so empty input reports column
    // 0. The tab case stops at column 11, the raw tab inside the string.
    for (const auto& [text, ending] : std::vector<std::pair<std::string, std::string>>{
             {"", " at line 1 column 0"},
             {"\n\n  x", " at line 3 column 3"},
             {R"({"name":"a",})", " at line 1 column 13"},
             {R"({"name":"a"} x)", " at line 1 column 14"},
             {R"({"name":"a"}})", " at line 1 column 13"},
             {R"({"x":[1,],"name":"a"})", " at line 1 column 9"},
             {"{\"name\":\"a\tb\"}", " at line 1 column 11"},
         }) {
        const std::string message = failure<Sample>(text);
        EXPECT_TRUE(message.starts_with("syntax error while parsing")) << message;
        EXPECT_TRUE(message.ends_with(ending)) << text << ": " << message;
    }
    // The three mark bytes are reported as column 1.
    EXPECT_EQ(failure<Sample>("\xEF\xBB\xBF{}"),
              "a byte-order mark is not JSON at line 1 column 1");
    // A problem before the syntax error is the one reported.
    EXPECT_EQ(failure<Sample>(R"({"name":5,)"),
              "invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(JsonRecord, NumbersListsAndKeptValues) {
    // These are the bounds for u16 and i64. An integer is accepted for a double. `extra` keeps its
    // members in document order, `z` before `a`.
    auto ok = read_json_text<Numbers>(
        R"({"small":65535,"big":-9223372036854775808,"ratio":3,"tags":["a","b"],)"
        R"("extra":{"z":[1,2.5,"t"],"a":null}})");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->small, 65535u);
    EXPECT_EQ(ok->big, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ok->ratio, 3.0);
    EXPECT_EQ(ok->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(to_compact_json(ok->extra), R"({"z":[1,2.5,"t"],"a":null})");

    // Each case swaps only the value under test and keeps the other members valid. Out-of-range
    // numbers give "invalid value", while a wrong kind of token gives "invalid type".
    const std::string rest = R"(,"big":1,"ratio":1,"tags":[],"extra":0})";
    expect_failures<Numbers>({
        {R"({"small":65536)" + rest,
         "invalid value: integer `65536`, expected u16 at line 1 column 14"},
        {R"({"small":-1)" + rest, "invalid value: integer `-1`, expected u16 at line 1 column 11"},
        {R"({"small":1.5)" + rest,
         "invalid type: floating point `1.5`, expected u16 at line 1 column 12"},
        {R"({"small":1,"big":9223372036854775808,"ratio":1,"tags":[],"extra":0})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
        {R"({"small":1,"big":1,"ratio":"x","tags":[],"extra":0})",
         "invalid type: string \"x\", expected f64 at line 1 column 30"},
        {R"({"small":1,"big":1,"ratio":1,"tags":"a","extra":0})",
         "invalid type: string \"a\", expected a sequence at line 1 column 39"},
        {R"({"small":1,"big":1,"ratio":1,"tags":["a",1],"extra":0})",
         "invalid type: integer `1`, expected a string at line 1 column 42"},
        {R"({"small":1,"big":1,"ratio":1,"tags":[]})", "missing field `extra` at line 1 column 39"},
    });
}

// Messages match the text-based ones minus the position suffix. Invalid UTF-8 in a quoted string
// shows as U+FFFD, encoded as EF BF BD.
TEST(JsonRecord, ValuesReadWithoutPositions) {
    struct ValueCase {
        Json value;
        std::string message;
    };
    const std::vector<ValueCase> cases = {
        {Json(nullptr), "invalid type: null, expected struct Sample"},
        {Json::object(), "missing field `name`"},
        {Json{{"name", 5}}, "invalid type: integer `5`, expected a string"},
        {Json::array({"a"}), "invalid length 1, expected struct Sample with 3 elements"},
        {Json("bad \xFF"), "invalid type: string \"bad \xEF\xBF\xBD\", expected struct Sample"},
    };
    for (const auto& c : cases) {
        auto result = read_json_value<Sample>(c.value);
        ASSERT_FALSE(result) << c.value.dump();
        EXPECT_EQ(result.error().message(), c.message) << c.value.dump();
    }
    // Unknown members are ignored here too.
    auto ok = read_json_value<Sample>(Json{{"x", {1, 2}}, {"name", "a"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "a");
}

// Every member is written, absent optionals as `null`, in the order of the record description.
TEST(JsonRecord, WritesEveryMemberInOrderWithNullForAbsent) {
    Sample sample;
    sample.name = "n";
    sample.inner = Inner{"k", "p"};
    EXPECT_EQ(to_compact_json(write_json_value(sample)),
              R"({"name":"n","note":null,"inner":{"key":"k","place":"p"}})");
}

// The text written straight is the text made through Json, whatever the
// strings hold: quotes, backslashes, controls, DEL, UTF-8 and broken UTF-8.
TEST(JsonRecord, TextWrittenStraightIsTheTextThroughJson) {
    const std::vector<std::string> texts = {
        "",
        "plain /path/to a.png",
        "a\"b",
        "back\\slash",
        "line\nend\t\x01\x1f",
        "del\x7f",
        "Größe – 10.30.00",
        "bad \xFF byte",
        "cut \xE2\x80",
        "\"",
        "~ !#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        std::string written;
        // `append_json_text` writes text directly without building a `Json`. Each form below, a
        // bare string, a record, a vector of records including a default `Sample`, and a record
        // with a raw `Json` member, must produce the same bytes as the `Json` route.
        append_json_text(written, text);
        EXPECT_EQ(written, to_compact_json(Json(text)));

        Sample sample;
        sample.name = text;
        sample.note = text + text;
        sample.inner = Inner{text, "p"};
        written.clear();
        append_json_text(written, sample);
        EXPECT_EQ(written, to_compact_json(write_json_value(sample)));
        written.clear();
        append_json_text(written, std::vector<Sample>{sample, Sample{}});
        EXPECT_EQ(written,
                  to_compact_json(write_json_value(std::vector<Sample>{sample, Sample{}})));

        Numbers numbers;
        numbers.small = 7;
        numbers.big = -1;
        numbers.ratio = 0.1;
        numbers.tags = {text, "", text};
        numbers.extra = Json{{"k", text}, {"n", nullptr}};
        written.clear();
        append_json_text(written, numbers);
        EXPECT_EQ(written, to_compact_json(write_json_value(numbers)));
    }
}

TEST(ParseJsonText, KeepsOrderAndLimitsNesting) {
    // Unlike record reading, plain parsing accepts duplicate keys. The last value wins but keeps
    // the first key's position, giving `{"b":3,"a":...}`.
    auto value = parse_json_text(R"( {"b":1,"a":[true,null,"é/"],"b":3} )");
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(to_compact_json(*value), R"({"b":3,"a":[true,null,"é/"]})");

    // 128 nested arrays are allowed. The 129th opening bracket fails, reported at column 129.
    EXPECT_TRUE(parse_json_text(std::string(128, '[') + std::string(128, ']')));
    auto deep = parse_json_text(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "nesting deeper than 128 levels at line 1 column 129");

    auto broken = parse_json_text("[1,\n2");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().ends_with(" at line 2 column 1"))
        << broken.error().message();
}

TEST(CompactJson, LeavesSlashAndNonAsciiAloneAndEscapesControls) {
    Json value = {{"path", "/Users/me/Desktop/Bildschirmfoto 10.30.00 – Größe.png"},
                  {"text", "a\"b\\c\n\t\x01"}};
    EXPECT_EQ(to_compact_json(value),
              "{\"path\":\"/Users/me/Desktop/Bildschirmfoto 10.30.00 – Größe.png\","
              "\"text\":\"a\\\"b\\\\c\\n\\t\\u0001\"}");
    // A byte that is not valid UTF-8 is replaced with U+FFFD instead of failing.
    EXPECT_EQ(to_compact_json(Json("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace quillory
