/*
 * Checks that each field handle in the SchemaConfig from build_schema addresses the field of the
 * same name, and that the full path and the creation time are stored but not indexed, which is why
 * the parser refuses field queries on them.
 */
#include "core/index_schema.hpp"

#include <gtest/gtest.h>

namespace quillory {

TEST(IndexSchema, HandlesAddressTheirFields) {
    SchemaConfig config = build_schema();
    const auto& f = config.schema.fields;
    EXPECT_EQ(f[config.old_file_name_path].name, "old_file_name_path");
    EXPECT_EQ(f[config.new_file_name_path].name, "new_file_name_path");
    EXPECT_EQ(f[config.new_file_name_full_path].name, "new_file_name_full_path");
    EXPECT_EQ(f[config.ocr_texts].name, "ocr_texts");
    EXPECT_EQ(f[config.image_understanding].name, "image_understanding");
    EXPECT_EQ(f[config.keywords].name, "keywords");
    EXPECT_EQ(f[config.created_at].name, "created_at");
    EXPECT_FALSE(f[config.new_file_name_full_path].indexed);
    EXPECT_FALSE(f[config.created_at].indexed);
}

}  // namespace quillory
