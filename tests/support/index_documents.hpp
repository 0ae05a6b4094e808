#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/index_schema.hpp"
#include "core/search_index.hpp"

namespace quillory::testing {

// The texts of one history row, as the rebuild puts them into the index.
struct IndexRow {
    std::string new_file_name;
    std::string old_file_name;
    std::string ocr_texts;
    std::string image_understanding;
    std::string keywords;
    std::optional<std::string> new_file_name_full_path = "/home/user/Pictures/file";
    std::optional<std::string> created_at = "2024-01-01 00:00:00";
};

StoredDocument to_document(const IndexRow& row);

// A new index in dir holding the rows in this order; stops the test on failure.
SearchIndex make_index(const std::filesystem::path& dir, const std::vector<IndexRow>& rows);

}  // namespace quillory::testing
