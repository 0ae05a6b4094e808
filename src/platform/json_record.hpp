#pragma once

// Typed reading and writing of plain records as JSON, on nlohmann's SAX parser.
//
// Reading fails with messages of these forms, which the rest of the program shows and
// compares:
//   missing field `shortcut` at line 1 column 2
//   duplicate field `shortcut` at line 1 column 27
//   invalid type: string "true", expected a boolean at line 1 column 29
//   invalid length 3, expected struct RenameResponse with 11 elements at line 1 column 13
// Syntax errors carry nlohmann's wording. The position is the line (from 1) and the column
// in bytes just after the token at which reading stopped (0 before a line's first byte). A
// value read from an already parsed Json has no position, so its messages end without one.
//
// Rules of every record read:
//  - an object with the named keys (case-sensitive), or an array holding the fields in
//    declared order (exactly as many);
//  - a member of type std::optional<U> may be missing or null (both read as absent); every
//    other member is required, and the first missing one in declared order is reported;
//  - a key given twice fails; unknown keys are skipped;
//  - only white space may follow the top-level value of a text.
//
// Member types: std::string, bool, integers (range-checked), float/double, std::vector<U>,
// std::optional<U>, Json (kept whole), and any record type that has a json_record().
//
// Usage:
//   struct OpenAIConfig { std::string api_key; };
//   // Found by argument-dependent lookup: declare it in the namespace of the type.
//   inline JsonRecord<OpenAIConfig> json_record(std::type_identity<OpenAIConfig>) {
//       return JsonRecord<OpenAIConfig>("OpenAIConfig").field("api_key", &OpenAIConfig::api_key);
//   }
//   Result<OpenAIConfig> keys = read_json_text<OpenAIConfig>(file_text);
//   Result<OpenAIConfig> from_value = read_json_value<OpenAIConfig>(answer["keys"]);
//   Json written = write_json_value(*keys);   // every field in order, absent ones as null
//   Result<Json> any = parse_json_text(file_text);              // just parse, same messages
//
// json_record() is called once per type (the description is kept in a function-local
// constant), so it must not depend on run-time state.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json.hpp"

namespace quillory {

class JsonReader;

namespace json_detail {

// A record's description with the member type erased, so the reading logic lives in one
// place in json_record.cpp.
struct FieldSpec {
    std::string key;
    bool optional = false;
    std::function<bool(JsonReader&, void*)> read;
};

struct RecordShape {
    std::string expecting;  // "struct Name"
    std::vector<FieldSpec> fields;
};

}  // namespace json_detail

// A cursor over one JSON document (a text or a parsed value). Each read call consumes one
// value; on failure it returns false and keeps the first error, which error() then gives.
// Codecs of new member types use these calls; callers normally use read_json_text().
class JsonReader {
public:
    // The text must outlive the reader.
    static JsonReader over_text(std::string_view text);
    static JsonReader over_value(const Json& value);

    JsonReader(JsonReader&&) noexcept;
    JsonReader& operator=(JsonReader&&) noexcept;
    ~JsonReader();

    bool read_string(std::string& out);
    bool read_bool(bool& out);
    // `expecting` names the type in messages, for example "u32".
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, const char* expecting);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const char* expecting);
    bool read_float(double& out, const char* expecting);
    bool read_any(Json& out);
    bool skip_value();

    enum class Presence { value, null, failed };
    // Consumes a null and answers null; answers value (consuming nothing) for anything else.
    Presence take_null();

    enum class Step { item, end, failed };
    // A sequence: begin_sequence, then next_element before each element until it answers
    // end, then end_sequence.
    bool begin_sequence(const char* expecting);
    Step next_element();
    bool end_sequence();

    bool read_record(const json_detail::RecordShape& shape, void* target);

    // After the top-level value: only white space may follow.
    bool finish();

    const Error& error() const;

private:
    struct State;
    explicit JsonReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

template <class T>
class JsonRecord;

// How one member type is read and written. Specialised below for the supported types;
// those that can also write their compact text straight into a string (write_text).
template <class T>
struct JsonCodec;

// Appends the compact text of value, exactly as to_compact_json(write_json_value(value))
// gives it: straight for the types whose codec writes text, through Json for the rest.
// A queue of thousands of entries makes an entry's text at every update.
template <class T>
void append_json_text(std::string& out, const T& value);

namespace json_detail {
// A JSON string of text, as to_compact_json(Json(text)) gives it.
void append_json_string(std::string& out, std::string_view text);
}  // namespace json_detail

template <class T>
concept JsonRecordType = requires {
    { json_record(std::type_identity<T>{}) } -> std::same_as<JsonRecord<T>>;
};

template <class T>
concept JsonReadable = requires(JsonReader& in, T& out, const T& value) {
    { JsonCodec<T>::read(in, out) } -> std::same_as<bool>;
    { JsonCodec<T>::write(value) } -> std::same_as<Json>;
};

template <class T>
class JsonRecord {
public:
    // `name` is the type's name as messages show it ("struct Name").
    explicit JsonRecord(std::string_view name) { shape_.expecting = "struct " + std::string(name); }

    template <class F>
    JsonRecord&& field(std::string_view key, F T::*member) && {
        add(key, member);
        return std::move(*this);
    }
    template <class F>
    JsonRecord& field(std::string_view key, F T::*member) & {
        add(key, member);
        return *this;
    }

    bool read(JsonReader& in, T& out) const { return in.read_record(shape_, &out); }

    Json write(const T& value) const {
        Json out = Json::object();
        for (const auto& writer : writers_) writer(value, out);
        return out;
    }

    void write_text(std::string& out, const T& value) const {
        out += '{';
        for (std::size_t i = 0; i < text_writers_.size(); ++i) {
            if (i > 0) out += ',';
            text_writers_[i](value, out);
        }
        out += '}';
    }

    const json_detail::RecordShape& shape() const { return shape_; }

private:
    template <class F>
    void add(std::string_view key, F T::*member) {
        static_assert(JsonReadable<F>, "member type has no JsonCodec");
        json_detail::FieldSpec spec;
        spec.key = std::string(key);
        spec.optional = is_optional<F>::value;
        spec.read = [member](JsonReader& in, void* target) {
            return JsonCodec<F>::read(in, static_cast<T*>(target)->*member);
        };
        shape_.fields.push_back(std::move(spec));
        writers_.push_back([member, name = std::string(key)](const T& value, Json& out) {
            out[name] = JsonCodec<F>::write(value.*member);
        });
        std::string quoted;
        json_detail::append_json_string(quoted, key);
        quoted += ':';
        text_writers_.push_back(
            [member, quoted = std::move(quoted)](const T& value, std::string& out) {
                out += quoted;
                append_json_text(out, value.*member);
            });
    }

    template <class F>
    struct is_optional : std::false_type {};
    template <class U>
    struct is_optional<std::optional<U>> : std::true_type {};

    json_detail::RecordShape shape_;
    std::vector<std::function<void(const T&, Json&)>> writers_;
    std::vector<std::function<void(const T&, std::string&)>> text_writers_;
};

template <JsonRecordType T>
const JsonRecord<T>& json_record_of() {
    static const JsonRecord<T> record = json_record(std::type_identity<T>{});
    return record;
}

template <JsonRecordType T>
struct JsonCodec<T> {
    static bool read(JsonReader& in, T& out) { return json_record_of<T>().read(in, out); }
    static Json write(const T& value) { return json_record_of<T>().write(value); }
    static void write_text(std::string& out, const T& value) {
        json_record_of<T>().write_text(out, value);
    }
};

template <>
struct JsonCodec<std::string> {
    static bool read(JsonReader& in, std::string& out) { return in.read_string(out); }
    static Json write(const std::string& value) { return Json(value); }
    static void write_text(std::string& out, const std::string& value) {
        json_detail::append_json_string(out, value);
    }
};

template <>
struct JsonCodec<bool> {
    static bool read(JsonReader& in, bool& out) { return in.read_bool(out); }
    static Json write(bool value) { return Json(value); }
    static void write_text(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <>
struct JsonCodec<Json> {
    static bool read(JsonReader& in, Json& out) { return in.read_any(out); }
    static Json write(const Json& value) { return value; }
};

namespace json_detail {
template <class I>
constexpr const char* integer_name() {
    constexpr int bits = std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0);
    if constexpr (std::is_signed_v<I>) {
        return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
    } else {
        return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
    }
}
}  // namespace json_detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
         sizeof(I) <= 8) struct JsonCodec<I> {
    static bool read(JsonReader& in, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t value = 0;
            if (!in.read_signed(value, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                json_detail::integer_name<I>()))
                return false;
            out = static_cast<I>(value);
        } else {
            std::uint64_t value = 0;
            if (!in.read_unsigned(value, std::numeric_limits<I>::max(),
                                  json_detail::integer_name<I>()))
                return false;
            out = static_cast<I>(value);
        }
        return true;
    }
    static Json write(I value) { return Json(value); }
};

template <std::floating_point F>
struct JsonCodec<F> {
    static bool read(JsonReader& in, F& out) {
        double value = 0;
        if (!in.read_float(value, sizeof(F) == 4 ? "f32" : "f64")) return false;
        out = static_cast<F>(value);
        return true;
    }
    static Json write(F value) { return Json(static_cast<double>(value)); }
};

template <JsonReadable U>
struct JsonCodec<std::optional<U>> {
    static bool read(JsonReader& in, std::optional<U>& out) {
        switch (in.take_null()) {
            case JsonReader::Presence::null:
                out.reset();
                return true;
            case JsonReader::Presence::failed:
                return false;
            case JsonReader::Presence::value:
                break;
        }
        U value{};
        if (!JsonCodec<U>::read(in, value)) return false;
        out = std::move(value);
        return true;
    }
    static Json write(const std::optional<U>& value) {
        return value ? JsonCodec<U>::write(*value) : Json(nullptr);
    }
    static void write_text(std::string& out, const std::optional<U>& value) {
        if (value)
            append_json_text(out, *value);
        else
            out += "null";
    }
};

template <JsonReadable U>
struct JsonCodec<std::vector<U>> {
    static bool read(JsonReader& in, std::vector<U>& out) {
        out.clear();
        if (!in.begin_sequence("a sequence")) return false;
        for (;;) {
            switch (in.next_element()) {
                case JsonReader::Step::failed:
                    return false;
                case JsonReader::Step::end:
                    return in.end_sequence();
                case JsonReader::Step::item:
                    break;
            }
            U value{};
            if (!JsonCodec<U>::read(in, value)) return false;
            out.push_back(std::move(value));
        }
    }
    static Json write(const std::vector<U>& values) {
        Json out = Json::array();
        for (const auto& value : values) out.push_back(JsonCodec<U>::write(value));
        return out;
    }
    static void write_text(std::string& out, const std::vector<U>& values) {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out += ',';
            append_json_text(out, values[i]);
        }
        out += ']';
    }
};

// Reads a whole text as T; only white space may follow the value.
template <JsonReadable T>
Result<T> read_json_text(std::string_view text) {
    JsonReader in = JsonReader::over_text(text);
    T value{};
    if (!JsonCodec<T>::read(in, value) || !in.finish()) return std::unexpected(in.error());
    return value;
}

// Reads an already parsed value as T; messages carry no position.
template <JsonReadable T>
Result<T> read_json_value(const Json& json) {
    JsonReader in = JsonReader::over_value(json);
    T value{};
    if (!JsonCodec<T>::read(in, value)) return std::unexpected(in.error());
    return value;
}

template <JsonReadable T>
Json write_json_value(const T& value) {
    return JsonCodec<T>::write(value);
}

template <class T>
void append_json_text(std::string& out, const T& value) {
    if constexpr (requires { JsonCodec<T>::write_text(out, value); }) {
        JsonCodec<T>::write_text(out, value);
    } else {
        out += to_compact_json(JsonCodec<T>::write(value));
    }
}

// Parses a whole text into a Json keeping key order (a repeated key keeps its first place and
// its last value), with the reader's messages on failure.
Result<Json> parse_json_text(std::string_view text);

}  // namespace quillory
