#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillory::testing {

// A private session bus: dbus-daemon on a socket in a fresh folder, stopped by
// its process id.
class FakeSessionBus {
public:
    FakeSessionBus();
    ~FakeSessionBus();
    FakeSessionBus(const FakeSessionBus&) = delete;
    FakeSessionBus& operator=(const FakeSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string address_;
};

// Owns org.freedesktop.FileManager1 on a bus and records the URIs of every
// ShowItems call.
class FakeFileManager {
public:
    // answers false: each call is recorded and its reply held back until the fake goes,
    // as a file manager that is slow to start.
    explicit FakeFileManager(const std::string& bus_address, bool answers = true);
    ~FakeFileManager();
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<std::string> shown_uris() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillory::testing
