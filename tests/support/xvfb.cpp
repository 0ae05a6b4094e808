/*
 * Starts Xvfb as a child process and learns its display from the child's first output line; the
 * destructor signals the process and then waits for its event stream to end.
 */
#include "support/xvfb.hpp"

#include <signal.h>

namespace quillory::testing {

Result<std::unique_ptr<XvfbServer>> XvfbServer::start() {
    auto registry = std::make_shared<ChildRegistry>();
    // -displayfd 1: the server picks a free display and prints its number once it is ready.
    auto child = ChildProcess::spawn(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        registry);
    if (!child) return std::unexpected(child.error());
    // Waits for the first non-empty stdout line, which carries the display number; termination or
    // running out of events before that means startup failed.
    while (auto event = (*child)->next_event()) {
        if (event->kind == ChildEvent::Kind::stdout_line && !event->text.empty()) {
            return std::unique_ptr<XvfbServer>(
                new XvfbServer(std::move(*child), ":" + event->text));
        }
        if (event->kind == ChildEvent::Kind::terminated) break;
    }
    return fail("Xvfb did not start");
}

XvfbServer::XvfbServer(std::unique_ptr<ChildProcess> child, std::string display)
    : child_(std::move(child)), display_(std::move(display)) {}

// After SIGTERM, next_event is drained until it returns nothing, so the destructor returns only
// once the child's events have ended.
XvfbServer::~XvfbServer() {
    ::kill(child_->pid(), SIGTERM);
    while (child_->next_event()) {
    }
}

}  // namespace quillory::testing
