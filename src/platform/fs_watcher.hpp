#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace quillory {

// What happened to a path. A file or folder moved into place, or away, is a
// modify (a change of its name), as is a change of its content or attributes.
enum class FsEventKind { create, modify, remove, access, other };

struct FsEvent {
    FsEventKind kind;
    std::vector<std::string> paths;  // the path concerned first

    bool operator==(const FsEvent&) const = default;
};

// Where a watcher delivers. Both may be called from the watcher's own thread and
// from the thread that registers folders, so they must be thread-safe.
struct FsWatcherSink {
    std::function<void(FsEvent)> event;
    std::function<void(Error)> error;
};

// The operating system's file-system notifications for folders and everything
// below them. Event paths are the registered folder text joined with the names
// below it, so they start with the folder exactly as it was registered.
class FsWatcher {
public:
    // Starts the watcher's reader thread; nothing is watched yet.
    static Result<std::unique_ptr<FsWatcher>> create(FsWatcherSink sink);
    // Stops and joins the reader thread; the sink is not called afterwards.
    virtual ~FsWatcher() = default;

    // Watches the folder and every folder below it; folders that appear below it
    // later are added as they appear (their files present by then come as create
    // events). Fails when the folder itself cannot be watched; a folder below it
    // that cannot be watched is delivered as an error. When a watched folder is
    // removed or moved away, an error says so.
    virtual Result<void> watch_recursive(const std::string& folder) = 0;
};

}  // namespace quillory
