#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// A field's number in the index schema.
using FieldHandle = std::size_t;

enum class FieldKind { text, bytes };

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    bool indexed;
    bool stored;
};

inline constexpr std::size_t k_field_count = 7;

// The schema in field order 0 to 6.
struct IndexSchema {
    std::array<FieldSpec, k_field_count> fields;
};

// The schema with the handles of its seven fields, in this member order.
struct SchemaConfig {
    IndexSchema schema;
    FieldHandle old_file_name_path;
    FieldHandle new_file_name_path;
    FieldHandle ocr_texts;
    FieldHandle image_understanding;
    FieldHandle keywords;
    FieldHandle new_file_name_full_path;
    FieldHandle created_at;
};

SchemaConfig build_schema();

// One stored index document: the first stored text value of each field, by
// handle; none where the document has no text value for that field.
struct StoredDocument {
    std::array<std::optional<std::string>, k_field_count> values;
};

}  // namespace quillory
