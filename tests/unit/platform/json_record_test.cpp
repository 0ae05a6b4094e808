#include "platform/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillory {
namespace {

struct SamplePreference {
    std::string shortcut;
    std::optional<std::string> description;
};

JsonRecord<SamplePreference> json_record(std::type_identity<SamplePreference>) {
    return JsonRecord<SamplePreference>("ShortcutPreference")
        .field("shortcut", &SamplePreference::shortcut)
        .field("description", &SamplePreference::description);
}

struct SampleOpenAI {
    std::string api_key;
};

JsonRecord<SampleOpenAI> json_record(std::type_identity<SampleOpenAI>) {
    return JsonRecord<SampleOpenAI>("OpenAIConfig").field("api_key", &SampleOpenAI::api_key);
}

struct SampleAzure {
    std::string api_key;
    std::string endpoint;
};

JsonRecord<SampleAzure> json_record(std::type_identity<SampleAzure>) {
    return JsonRecord<SampleAzure>("AzureOpenAIConfig")
        .field("api_key", &SampleAzure::api_key)
        .field("endpoint", &SampleAzure::endpoint);
}

struct SampleKeys {
    std::optional<SampleOpenAI> openai_config;
    std::optional<SampleAzure> azure_openai_config;
    std::optional<bool> use_vendara_models;
};

JsonRecord<SampleKeys> json_record(std::type_identity<SampleKeys>) {
    return JsonRecord<SampleKeys>("Keys")
        .field("openai_config", &SampleKeys::openai_config)
        .field("azure_openai_config", &SampleKeys::azure_openai_config)
        .field("use_vendara_models", &SampleKeys::use_vendara_models);
}

struct SampleNumbers {
    std::uint32_t small = 0;
    std::int64_t big = 0;
    double ratio = 0;
    std::vector<std::string> tags;
    Json extra;
};

JsonRecord<SampleNumbers> json_record(std::type_identity<SampleNumbers>) {
    return JsonRecord<SampleNumbers>("Numbers")
        .field("small", &SampleNumbers::small)
        .field("big", &SampleNumbers::big)
        .field("ratio", &SampleNumbers::ratio)
        .field("tags", &SampleNumbers::tags)
        .field("extra", &SampleNumbers::extra);
}

struct SampleStrict {
    std::string a;
    std::optional<std::string> b;
    std::optional<std::string> c;
};

JsonRecord<SampleStrict> json_record(std::type_identity<SampleStrict>) {
    return JsonRecord<SampleStrict>("Strict")
        .field("a", &SampleStrict::a)
        .field("b", &SampleStrict::b)
        .field("c", &SampleStrict::c)
        .deny_unknown_fields();
}

template <class T>
std::string failure(std::string_view text) {
    auto result = read_json_text<T>(text);
    return result ? std::string("(read)") : result.error().message();
}

struct Case {
    std::string text;
    std::string message;
};

void expect_messages(const std::vector<Case>& cases, std::string (*read)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.message) << "input: " << c.text;
}

TEST(JsonRecord, ReadsObjectsWithOptionalAndUnknownMembers) {
    auto plain = read_json_text<SamplePreference>(R"({"shortcut":"Cmd+I"})");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->shortcut, "Cmd+I");
    EXPECT_FALSE(plain->description);

    auto full = read_json_text<SamplePreference>(
        " {\"description\" : \"x\",\n \"other\":[1,{\"a\":[null,true]}], "
        "\"shortcut\":\"A/é\"}\n\n");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->shortcut, "A/é");
    EXPECT_EQ(full->description, "x");

    auto null_description =
        read_json_text<SamplePreference>(R"({"shortcut":"a","description":null})");
    ASSERT_TRUE(null_description);
    EXPECT_FALSE(null_description->description);

    // Skipped members may nest deeper than kept values.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    auto deep_skipped = read_json_text<SamplePreference>(R"({"x":)" + deep + R"(,"shortcut":"a"})");
    ASSERT_TRUE(deep_skipped) << deep_skipped.error().message();

    auto positional = read_json_text<SamplePreference>(R"(["Cmd+I",null])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->shortcut, "Cmd+I");
}

TEST(JsonRecord, FailuresOfARecordNameTheProblemAndThePlace) {
    expect_messages(
        {
            {"", "EOF while parsing a value at line 1 column 0"},
            {"   ", "EOF while parsing a value at line 1 column 3"},
            {"\n", "EOF while parsing a value at line 2 column 0"},
            {"{}", "missing field `shortcut` at line 1 column 2"},
            {R"({"description":"d"})", "missing field `shortcut` at line 1 column 19"},
            {"{\n}", "missing field `shortcut` at line 2 column 1"},
            {R"({"shortcut":"a","shortcut":"b"})",
             "duplicate field `shortcut` at line 1 column 26"},
            {R"({"shortcut":"a","short\u0063ut":"b"})",
             "duplicate field `shortcut` at line 1 column 31"},
            {"{\r\n\"shortcut\":\"a\",\r\n\"shortcut\":1}",
             "duplicate field `shortcut` at line 3 column 10"},
            {R"({"shortcut":"a", "shortcut" : "b"})",
             "duplicate field `shortcut` at line 1 column 28"},
            {R"({"description":null,"description":"x","shortcut":"a"})",
             "duplicate field `description` at line 1 column 33"},
            {R"({"shortcut":5})",
             "invalid type: integer `5`, expected a string at line 1 column 13"},
            {R"({"shortcut":null})", "invalid type: null, expected a string at line 1 column 16"},
            {R"({"shortcut":["a"]})",
             "invalid type: sequence, expected a string at line 1 column 12"},
            {R"({"shortcut":{}})", "invalid type: map, expected a string at line 1 column 12"},
            {R"({"shortcut":true})",
             "invalid type: boolean `true`, expected a string at line 1 column 16"},
            {R"({"shortcut":"a","description":-2.5})",
             "invalid type: floating point `-2.5`, expected a string at line 1 column 34"},
            {"{\n  \"shortcut\": 5\n}",
             "invalid type: integer `5`, expected a string at line 2 column 15"},
            {R"("Cmd+I")",
             "invalid type: string \"Cmd+I\", expected struct ShortcutPreference at line 1 column "
             "7"},
            {R"("a\"b\n")",
             "invalid type: string \"a\\\"b\\n\", expected struct ShortcutPreference at line 1 "
             "column 8"},
            {"null", "invalid type: null, expected struct ShortcutPreference at line 1 column 4"},
            {"12",
             "invalid type: integer `12`, expected struct ShortcutPreference at line 1 column 2"},
            {"[]",
             "invalid length 0, expected struct ShortcutPreference with 2 elements at line 1 "
             "column 2"},
            {R"(["Cmd+I"])",
             "invalid length 1, expected struct ShortcutPreference with 2 elements at line 1 "
             "column 9"},
            {R"(["a",null,3])", "trailing characters at line 1 column 11"},
            {R"(["a",null,])", "trailing comma at line 1 column 11"},
            {R"([5,null])", "invalid type: integer `5`, expected a string at line 1 column 2"},
            {R"({"shortcut":"a"} x)", "trailing characters at line 1 column 18"},
            {R"({"shortcut":"a"}})", "trailing characters at line 1 column 17"},
        },
        failure<SamplePreference>);
}

TEST(JsonRecord, SyntaxErrorsInsideARecord) {
    expect_messages(
        {
            {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
            {"x", "expected value at line 1 column 1"},
            {R"({"shortcut":"a",})", "trailing comma at line 1 column 17"},
            {"{\n\"shortcut\":\"a\",\n}", "trailing comma at line 3 column 1"},
            {R"({"shortcut" "a"})", "expected `:` at line 1 column 13"},
            {R"({"shortcut":"a" "b":1})", "expected `,` or `}` at line 1 column 17"},
            {R"({shortcut:1})", "key must be a string at line 1 column 2"},
            {R"({"shortcut":"a")", "EOF while parsing an object at line 1 column 15"},
            {R"({"shortcut":"a",)", "EOF while parsing a value at line 1 column 16"},
            {R"({"shortcut":)", "EOF while parsing a value at line 1 column 12"},
            {R"({"shortcut":})", "expected value at line 1 column 13"},
            {R"({"shortcut":"a)", "EOF while parsing a string at line 1 column 14"},
            {R"({"shortcut":tru})", "expected ident at line 1 column 16"},
            {R"({"shortcut":nul)", "EOF while parsing a value at line 1 column 15"},
            {"{\"shortcut\":\"a\tb\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
             "15"},
            {R"({"shortcut":"a\qb"})", "invalid escape at line 1 column 16"},
            {R"({"shortcut":-})", "invalid number at line 1 column 14"},
            {R"({"shortcut":01})", "invalid number at line 1 column 14"},
            {R"({"shortcut":1.})", "invalid number at line 1 column 15"},
            // Inside a skipped member some problems read differently.
            {R"({"x":[1,],"shortcut":"a"})", "expected value at line 1 column 9"},
            {R"({"x":{"a":1,},"shortcut":"a"})", "key must be a string at line 1 column 13"},
            {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
            {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
            {R"({"x":[00]})", "invalid number at line 1 column 8"},
            {R"({"x":1.})", "invalid number at line 1 column 8"},
        },
        failure<SamplePreference>);
}

TEST(JsonRecord, NestedRecordsAndTheirPositionalForms) {
    auto empty = read_json_text<SampleKeys>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->openai_config || empty->azure_openai_config || empty->use_vendara_models);

    auto full = read_json_text<SampleKeys>(
        R"({"openai_config":{"api_key":"k1"},"azure_openai_config":["k2","https://e"],)"
        R"("use_vendara_models":false,"service_added":{"x":1}})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->openai_config->api_key, "k1");
    EXPECT_EQ(full->azure_openai_config->endpoint, "https://e");
    EXPECT_EQ(full->use_vendara_models, false);

    expect_messages(
        {
            {R"({"openai_config":{}})", "missing field `api_key` at line 1 column 19"},
            {R"({"azure_openai_config":{}})", "missing field `api_key` at line 1 column 25"},
            {R"({"azure_openai_config":{"api_key":"k"}})",
             "missing field `endpoint` at line 1 column 38"},
            {R"({"use_vendara_models":"true"})",
             "invalid type: string \"true\", expected a boolean at line 1 column 28"},
            {R"({"openai_config":"k"})",
             "invalid type: string \"k\", expected struct OpenAIConfig at line 1 column 20"},
            {R"({"openai_config":[]})",
             "invalid length 0, expected struct OpenAIConfig with 1 element at line 1 column 19"},
            {R"({"azure_openai_config":["k"]})",
             "invalid length 1, expected struct AzureOpenAIConfig with 2 elements at line 1 "
             "column 28"},
            {R"({"openai_config":["k","x"]})", "trailing characters at line 1 column 23"},
            {"[null,null]",
             "invalid length 2, expected struct Keys with 3 elements at line 1 column 11"},
            {"[null,null,null,null]", "trailing characters at line 1 column 17"},
            {R"({"openai_config":{"api_key":"a","api_key":"b"}})",
             "duplicate field `api_key` at line 1 column 41"},
        },
        failure<SampleKeys>);
}

TEST(JsonRecord, NumbersListsAndKeptValues) {
    auto ok = read_json_text<SampleNumbers>(
        R"({"small":4294967295,"big":-9223372036854775808,"ratio":3,"tags":["a","b"],)"
        R"("extra":{"z":[1,2.5,"t"],"a":null}})");
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->small, 4294967295u);
    EXPECT_EQ(ok->big, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(ok->ratio, 3.0);
    EXPECT_EQ(ok->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(to_compact_json(ok->extra), R"({"z":[1,2.5,"t"],"a":null})");

    const std::string rest = R"(,"big":1,"ratio":1,"tags":[],"extra":0})";
    expect_messages(
        {
            {R"({"small":4294967296)" + rest,
             "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
            {R"({"small":-1)" + rest,
             "invalid value: integer `-1`, expected u32 at line 1 column 11"},
            {R"({"small":1.5)" + rest,
             "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
            {R"({"small":1e20)" + rest,
             "invalid type: floating point `1e20`, expected u32 at line 1 column 13"},
            {R"({"small":100.0)" + rest,
             "invalid type: floating point `100.0`, expected u32 at line 1 column 14"},
            {R"({"small":0.00012)" + rest,
             "invalid type: floating point `0.00012`, expected u32 at line 1 column 16"},
            {R"({"small":1,"big":9223372036854775808,"ratio":1,"tags":[],"extra":0})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
            {R"({"small":1,"big":-9223372036854775809,"ratio":1,"tags":[],"extra":0})",
             "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 "
             "column 37"},
            {R"({"small":1,"big":1,"ratio":"x","tags":[],"extra":0})",
             "invalid type: string \"x\", expected f64 at line 1 column 30"},
            {R"({"small":1,"big":1,"ratio":1,"tags":"a","extra":0})",
             "invalid type: string \"a\", expected a sequence at line 1 column 39"},
            {R"({"small":1,"big":1,"ratio":1,"tags":["a",1],"extra":0})",
             "invalid type: integer `1`, expected a string at line 1 column 42"},
            {R"({"small":1,"big":1,"ratio":1,"tags":["a",],"extra":0})",
             "trailing comma at line 1 column 42"},
            {R"({"small":1,"big":1,"ratio":1,"tags":[]})",
             "missing field `extra` at line 1 column 39"},
            {R"({"small":1,"big":1,"ratio":1,"tags":[],"extra":[1,]})",
             "trailing comma at line 1 column 51"},
            {R"({"small":1,"big":1,"ratio":1e400,"tags":[],"extra":0})",
             "number out of range at line 1 column 32"},
        },
        failure<SampleNumbers>);
}

TEST(JsonRecord, UnknownMembersCanBeRefused) {
    EXPECT_TRUE(read_json_text<SampleStrict>(R"({"a":"x","c":null})"));
    expect_messages(
        {
            {R"({"a":"x","d":1})",
             "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 12"},
            {R"({"A":"x"})", "unknown field `A`, expected one of `a`, `b`, `c` at line 1 column 4"},
        },
        failure<SampleStrict>);
}

TEST(JsonRecord, ValuesReadWithoutPositions) {
    struct ValueCase {
        Json value;
        std::string message;
    };
    const std::vector<ValueCase> cases = {
        {Json(nullptr), "invalid type: null, expected struct ShortcutPreference"},
        {Json::object(), "missing field `shortcut`"},
        {Json{{"shortcut", 5}}, "invalid type: integer `5`, expected a string"},
        {Json{{"shortcut", "a"}, {"description", false}},
         "invalid type: boolean `false`, expected a string"},
        {Json::array({"a"}),
         "invalid length 1, expected struct ShortcutPreference with 2 elements"},
        {Json::array({"a", nullptr, 3}), "invalid length 3, expected fewer elements in array"},
        {Json("x"), "invalid type: string \"x\", expected struct ShortcutPreference"},
    };
    for (const auto& c : cases) {
        auto result = read_json_value<SamplePreference>(c.value);
        ASSERT_FALSE(result) << c.value.dump();
        EXPECT_EQ(result.error().message(), c.message) << c.value.dump();
    }
    auto ok = read_json_value<SamplePreference>(Json{{"x", {1, 2}}, {"shortcut", "Cmd+I"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->shortcut, "Cmd+I");
    auto numbers = read_json_value<SampleNumbers>(
        Json{{"small", 7}, {"big", -3}, {"ratio", 2}, {"tags", {"t"}}, {"extra", {{"k", 1}}}});
    ASSERT_TRUE(numbers) << numbers.error().message();
    EXPECT_EQ(numbers->small, 7u);
    EXPECT_EQ(numbers->extra, (Json{{"k", 1}}));
    EXPECT_EQ(read_json_value<SampleNumbers>(Json{{"small", -3}}).error().message(),
              "invalid value: integer `-3`, expected u32");
}

TEST(JsonRecord, WritesEveryMemberInOrderWithNullForAbsent) {
    SampleKeys keys;
    keys.azure_openai_config = SampleAzure{"k", "https://e/"};
    EXPECT_EQ(
        to_compact_json(write_json_value(keys)),
        R"({"openai_config":null,"azure_openai_config":{"api_key":"k","endpoint":"https://e/"},)"
        R"("use_vendara_models":null})");
}

TEST(ParseJsonText, KeepsOrderAndReportsSyntax) {
    auto value = parse_json_text(R"( {"b":1,"a":[true,null,"é/"],"b":3} )");
    ASSERT_TRUE(value) << value.error().message();
    EXPECT_EQ(to_compact_json(*value), R"({"b":3,"a":[true,null,"é/"]})");

    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_json_text(deep_ok));

    expect_messages(
        {
            {"", "EOF while parsing a value at line 1 column 0"},
            {"[1,2", "EOF while parsing a list at line 1 column 4"},
            {"[1 2]", "expected `,` or `]` at line 1 column 4"},
            {"[1,]", "trailing comma at line 1 column 4"},
            {R"({"a":1,})", "trailing comma at line 1 column 8"},
            {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
            {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
            {R"({"a")", "EOF while parsing an object at line 1 column 4"},
            {"{", "EOF while parsing an object at line 1 column 1"},
            {"[", "EOF while parsing a list at line 1 column 1"},
            {"]", "expected value at line 1 column 1"},
            {"nul", "EOF while parsing a value at line 1 column 3"},
            {"nulx", "expected ident at line 1 column 4"},
            {"-", "EOF while parsing a value at line 1 column 1"},
            {"1.", "EOF while parsing a value at line 1 column 2"},
            {"1.x", "invalid number at line 1 column 3"},
            {"1e", "EOF while parsing a value at line 1 column 2"},
            {"1e+x", "invalid number at line 1 column 4"},
            {"01", "invalid number at line 1 column 2"},
            {"1e400", "number out of range at line 1 column 5"},
            {R"("\x")", "invalid escape at line 1 column 3"},
            {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
            {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
            {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
            {"\"a\nb\"",
             "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
             "column 0"},
            {"1 2", "trailing characters at line 1 column 3"},
            {"{\"a\":1}\n\n }", "trailing characters at line 3 column 2"},
            {std::string(128, '[') + std::string(128, ']'),
             "recursion limit exceeded at line 1 column 128"},
        },
        [](std::string_view text) {
            auto result = parse_json_text(text);
            return result ? std::string("(read)") : result.error().message();
        });
}

TEST(CompactJson, LeavesSlashAndNonAsciiAloneAndEscapesControls) {
    Json value = {{"path", "/Users/me/Desktop/Bildschirmfoto 10.30.00 – Größe.png"},
                  {"text", "a\"b\\c\n\t\x01"}};
    EXPECT_EQ(to_compact_json(value),
              "{\"path\":\"/Users/me/Desktop/Bildschirmfoto 10.30.00 – Größe.png\","
              "\"text\":\"a\\\"b\\\\c\\n\\t\\u0001\"}");
    EXPECT_EQ(to_compact_json(Json("bad \xFF byte")), "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace quillory
