/*
 * One document branch of a rename run. It logs progress to standard output, asks process_doc_file
 * for the naming answer, then passes the answer to finish_renamed_file or the error to
 * notify_and_mark_failed.
 */
#include "rename/document_branch.hpp"

#include <iostream>

#include "rename/rename_doc.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_processing_line = "Processing doc file: ";
constexpr std::string_view k_error_line = "Error in doc renaming: ";
constexpr std::string_view k_done_line = "Doc file processed: DONE!  ----->";
constexpr std::string_view k_pushed_text = " pushed -> ";

}  // namespace

Result<void> run_document_branch(const std::string& path, RunState& run) {
    std::cout << k_processing_line << path << '\n';
    auto answer = process_doc_file(path, run.app, run.queue, run.links);
    if (!answer) {
        std::cout << k_error_line << answer.error().report() << '\n';
        // A naming failure for this one file is reported and marked on its entry; whatever
        // notify_and_mark_failed returns decides whether the run goes on.
        return notify_and_mark_failed(path, answer.error(), run);
    }
    KindSteps steps;
    // Captures the path by reference, so the step is only valid while the caller's path is alive.
    steps.after_renamed = [&path](const RenameResponse& record) {
        std::cout << k_done_line << path << k_pushed_text << to_debug_text(record) << '\n';
    };
    return finish_renamed_file(path, std::move(*answer), run, steps);
}

}  // namespace quillory
