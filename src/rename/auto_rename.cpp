/*
 * Renames one new file that the folder watcher reports, using the same rename run that a user's
 * selection goes through. rename_new_file does the work and returns any error. The public function
 * reports that error both as a notification and on standard error.
 */
#include "rename/auto_rename.hpp"

#include <iostream>
#include <vector>

#include "platform/error.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_recording.hpp"
#include "rename/rename_response.hpp"
#include "rename/rename_selected.hpp"
#include "rename/service_request.hpp"

namespace quillory {

namespace {

Result<void> rename_new_file(const std::string& path, const MainState& state, AppHandle& app) {
    // With a one-element list, `accepted` is either empty or holds just this path.
    const std::vector<std::string> accepted = filter_supported_extensions({path});
    if (accepted.empty())
        return app.emit(k_notification_event, Json(std::string(k_no_supported_created_text)));

    std::vector<RenameResponse> queue = {fresh_queue_entry(path)};
    if (auto sent = app.emit(k_rename_selected_files_event, to_json(queue)); !sent) return sent;
    // accepted.size() is 1 here, so the count sent is always one.
    if (auto sent = app.emit(k_images_added_event, Json(accepted.size())); !sent) return sent;
    // Nobody chose a link that appears in a watched folder: it is not read through.
    return rename_images_and_update_db_and_index(accepted, std::move(queue), state, app,
                                                 LinkRule::refuse);
}

}  // namespace

void auto_rename_newly_created_files(const std::string& path, const MainState& state,
                                     AppHandle& app) {
    auto done = rename_new_file(path, state, app);
    if (done) return;
    (void)app.emit(k_notification_event, Json(done.error().message()));
    std::cerr << done.error().message() << '\n';
}

}  // namespace quillory
