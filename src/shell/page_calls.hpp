#pragma once

#include <string_view>

#include "core/command.hpp"
#include "shell/page_scope.hpp"

namespace quillory {

// The page-side system calls that need no window: files inside the file-system
// scope, paths, the version and the checks of shell open and HTTP requests.
// Any thread; each call stands alone.
class PageCalls {
public:
    explicit PageCalls(ScopeFolders folders);

    // Answers the call or rejects it; an unknown call is "not allowed" and does nothing.
    CommandResult call(std::string_view name, const Json& args) const;
    // True when name is one of the calls above.
    static bool handles(std::string_view name);

    // Addresses the pages may open in the default browser.
    static Result<void> check_open_address(std::string_view address);
    // Addresses the pages may send HTTP requests to.
    Result<void> check_http_address(std::string_view address) const;

    const ScopeFolders& folders() const { return folders_; }

private:
    Result<std::filesystem::path> file_argument(const Json& args, const char* key) const;

    ScopeFolders folders_;
    PathScope fs_scope_;
};

}  // namespace quillory
