#pragma once

#include <filesystem>
#include <memory>

#include "core/index_schema.hpp"
#include "platform/error.hpp"

namespace quillory {

struct WriterConnection;  // index_writer.cpp

// Changes one index; made per rebuild by SearchIndex::writer(). Changes become
// visible to new readers, and survive a crash, only at commit(); a writer
// dropped or a process ended before that leaves the last commit standing.
// Holds the index file's write lock from its first change to its commit. Used
// from one thread at a time, under the index slot's lock.
//
// A rebuild:
//   auto writer = index.writer();          // check it
//   writer->clear_all(); writer->commit();
//   for (...) writer->add_document(doc);
//   writer->commit();
//
// Besides the documents, commit() writes the term table (every indexed term
// with the columns that hold it and its document count), in the same
// transaction, so readers never see one without the other. It is learnt from
// the tokenizer while documents are added to an index it emptied with
// clear_all(), or that was empty when the writer was made; a writer that adds
// to documents it has not seen reads the table back from the index instead. From the
// same collection it stores, for every one-character query, the answer of the
// search over the indexed columns (see IndexReader::first_keystroke_answer).
class IndexWriter {
public:
    IndexWriter(IndexWriter&&) noexcept;
    IndexWriter& operator=(IndexWriter&&) noexcept;
    ~IndexWriter();

    // Removes every document.
    Result<void> clear_all();
    // Adds one document; its address (rowid) is above every earlier one, so
    // documents keep the order in which they were added. A field whose value is
    // none is stored as absent.
    Result<void> add_document(const StoredDocument& document);
    // Makes every change since the last commit durable and visible.
    Result<void> commit();

private:
    friend class SearchIndex;
    // A writer of the file, whose layout it checks; its collector sees every
    // document when the file holds none.
    static Result<IndexWriter> open(const std::filesystem::path& file);
    explicit IndexWriter(std::unique_ptr<WriterConnection> connection);
    Result<void> begin_if_needed();
    Result<void> prepare_insert();
    Result<void> write_term_table();
    Result<void> write_first_keystrokes();

    std::unique_ptr<WriterConnection> connection_;
};

}  // namespace quillory
