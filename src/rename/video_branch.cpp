#include "rename/video_branch.hpp"

namespace quillory {

namespace {
constexpr std::string_view k_videos_unavailable = "Renaming videos is not available yet";
}

// Until videos can be named, each one fails visibly: the pages are told and
// its entry shows the reason. The run goes on with the next file.
Result<void> run_video_branch(const std::string& path, RunState& run) {
    return notify_and_mark_failed(path, Error(std::string(k_videos_unavailable)), run);
}

}  // namespace quillory
