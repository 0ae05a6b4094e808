/*
 * Builds the fixed index schema. The handles follow SchemaConfig's member order, so ocr_texts is
 * field 3 and the full path, which is stored as bytes and not indexed, is field 2.
 */
#include "core/index_schema.hpp"

namespace quillory {

SchemaConfig build_schema() {
    IndexSchema schema{{{
        {"old_file_name_path", FieldKind::text, true, true},
        {"new_file_name_path", FieldKind::text, true, true},
        {"new_file_name_full_path", FieldKind::bytes, false, true},
        {"ocr_texts", FieldKind::text, true, true},
        {"image_understanding", FieldKind::text, true, true},
        {"keywords", FieldKind::text, true, true},
        {"created_at", FieldKind::text, false, true},
    }}};
    return SchemaConfig{schema, 0, 1, 3, 4, 5, 2, 6};
}

}  // namespace quillory
