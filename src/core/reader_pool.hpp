#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fts5_functions.hpp"
#include "core/sqlite_handle.hpp"

namespace quillory {

// Which file a path names; a file kept open keeps its identity, so no other
// file at the path can have the same one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at a path; none when nothing is there.
std::optional<FileIdentity> identity_of(const std::filesystem::path& file);

// A reader's connection with what it keeps from one search to the next.
struct ReaderConnection {
    // Reached by the connection's auxiliary functions, so they outlive the connection.
    std::unique_ptr<ScoreGateState> gate;
    std::unique_ptr<WalkState> walk;
    SqliteConnection db;
    std::vector<std::string> columns;
    // By the address of the statement's text; finalized before the connection closes.
    std::vector<std::pair<const char*, SqliteStatement>> statements;
    std::optional<FileIdentity> file;
};

// Idle reader connections of one index. Any thread.
class ReaderPool {
public:
    // An idle connection to the file with this identity; none when there is none.
    std::unique_ptr<ReaderConnection> take(const FileIdentity& file);
    // Keeps the connection for a later reader, its statements reset, while
    // there is room.
    void give_back(std::unique_ptr<ReaderConnection> connection);
    // Drops every idle connection.
    void clear();

private:
    // Searches take turns under the index slot's lock, so one is mostly enough.
    static constexpr std::size_t k_idle_readers = 2;

    std::mutex mutex_;
    std::vector<std::unique_ptr<ReaderConnection>> idle_;
};

}  // namespace quillory
