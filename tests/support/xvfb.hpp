#pragma once

#include <memory>
#include <string>

#include "platform/child_process.hpp"
#include "platform/error.hpp"

namespace quillory::testing {

// A private X server for tests: Xvfb on a display it picks itself, reachable
// through its local socket only (no TCP). Stopped by its pid when dropped.
class XvfbServer {
public:
    static Result<std::unique_ptr<XvfbServer>> start();
    ~XvfbServer();

    // ":N"
    const std::string& display() const { return display_; }

private:
    XvfbServer(std::unique_ptr<ChildProcess> child, std::string display);
    std::unique_ptr<ChildProcess> child_;
    std::string display_;
};

}  // namespace quillory::testing
