#include "rename/document_branch.hpp"

namespace quillory {

namespace {
constexpr std::string_view k_documents_unavailable = "Renaming documents is not available yet";
}

// Until documents can be read, each one fails visibly: the pages are told and
// its entry shows the reason. The run goes on with the next file.
Result<void> run_document_branch(const std::string& path, RunState& run) {
    return notify_and_mark_failed(path, Error(std::string(k_documents_unavailable)), run);
}

}  // namespace quillory
