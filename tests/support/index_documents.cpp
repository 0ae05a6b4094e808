/*
 * Turns IndexRow texts into stored documents keyed by the schema's field paths, and writes them
 * into a new index through one writer and one commit.
 */
#include "support/index_documents.hpp"

#include <stdexcept>

namespace quillory::testing {

StoredDocument to_document(const IndexRow& row) {
    // A schema is built per row only to read its field paths.
    SchemaConfig config = build_schema();
    StoredDocument document;
    document.values[config.new_file_name_path] = row.new_file_name;
    document.values[config.old_file_name_path] = row.old_file_name;
    document.values[config.ocr_texts] = row.ocr_texts;
    document.values[config.image_understanding] = row.image_understanding;
    document.values[config.keywords] = row.keywords;
    document.values[config.new_file_name_full_path] = row.new_file_name_full_path;
    document.values[config.created_at] = row.created_at;
    return document;
}

SearchIndex make_index(const std::filesystem::path& dir, const std::vector<IndexRow>& rows) {
    auto index = SearchIndex::create(dir, build_schema().schema);
    // Each failure throws with the step named, so a test stops at the first one.
    if (!index) throw std::runtime_error("create: " + index.error().report());
    auto writer = index->writer();
    if (!writer) throw std::runtime_error("writer: " + writer.error().report());
    for (const IndexRow& row : rows) {
        if (auto added = writer->add_document(to_document(row)); !added) {
            throw std::runtime_error("add: " + added.error().report());
        }
    }
    // Rows become visible only through this single commit, made after all of them are added.
    if (auto committed = writer->commit(); !committed) {
        throw std::runtime_error("commit: " + committed.error().report());
    }
    return std::move(*index);
}

}  // namespace quillory::testing
