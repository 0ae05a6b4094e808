#pragma once

#include <filesystem>
#include <memory>

#include "core/index_reader.hpp"
#include "core/index_schema.hpp"
#include "core/index_writer.hpp"
#include "core/stored_answer.hpp"
#include "platform/error.hpp"

namespace quillory {

class ReaderPool;  // reader_pool.hpp

// The search index: one SQLite file in the index directory holding an FTS5
// table whose columns are the schema's fields in schema order (so a field
// handle is a column number). Indexed fields are tokenized by our tokenizer
// with positions; the others are stored only. Holds the file's path and idle
// reader connections, each used again only while the path still names the file
// it has open, so readers and writers always see the file as it is on disk.
class SearchIndex {
public:
    // Fails when the directory holds no index, or one that cannot be read.
    static Result<SearchIndex> open(const std::filesystem::path& dir);
    // A new empty index with this schema, replacing whatever file was there.
    static Result<SearchIndex> create(const std::filesystem::path& dir, const IndexSchema& schema);

    // A writer with an 80,000,000-byte page cache.
    Result<IndexWriter> writer() const;

    // SQLite's quick check of the whole file (pages, b-trees, records); fails
    // with the first problem found. Reads only; costs one pass over the file.
    Result<void> check() const;

    // Puts other's file in place of this index's with one rename; readers
    // opened before keep the old file. No writer may be open on either.
    Result<void> replace_with(const SearchIndex& other) const;
    // A new reader; fails with SQLite's error text. Takes a connection that an
    // earlier reader of the same file left in the pool, which copies of this
    // index share, or opens one.
    Result<IndexReader> reader() const;

    const std::filesystem::path& file() const { return file_; }

private:
    explicit SearchIndex(std::filesystem::path file);

    std::filesystem::path file_;
    std::shared_ptr<ReaderPool> readers_;
};

// Whether an error of the index says its file is damaged (SQLite's "malformed"
// or "not a database"), as opposed to a query or a lock problem.
bool is_damaged_index_error(const Error& error);

}  // namespace quillory
