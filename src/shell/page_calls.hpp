#pragma once

#include <QRegularExpression>
#include <string_view>

#include "core/app_config.hpp"
#include "core/command.hpp"
#include "shell/file_scope.hpp"
#include "shell/page_scope.hpp"

namespace quillory {

// The page-side system calls that need no window: files inside the file-system
// scope, paths, the version and the check of shell open. Every file is opened
// beneath its scope folder. Any thread; each call stands alone.
class PageCalls {
public:
    // The file-system scope, the version and the open pattern are the configuration's.
    PageCalls(const AppConfig& config, ScopeFolders folders);

    // Answers the call or rejects it; an unknown call is "not allowed" and does nothing.
    CommandResult call(std::string_view name, const Json& args) const;
    // True when name is one of the calls above.
    static bool handles(std::string_view name);

    // Addresses the pages may open in the default browser.
    Result<void> check_open_address(std::string_view address) const;

    const ScopeFolders& folders() const { return folders_; }

private:
    Result<ScopedPath> file_argument(const Json& args, const char* key,
                                     PageFileAccess access) const;

    ScopeFolders folders_;
    FileScope fs_scope_;
    std::string version_;
    // PCRE2 matches on the heap: a long address cannot overflow the stack.
    QRegularExpression open_pattern_;
};

}  // namespace quillory
