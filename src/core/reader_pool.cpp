/*
 * Keeps up to two idle reader connections under a mutex and hands one out only for the file
 * identity (device and inode from stat) it was opened on.
 */
#include "core/reader_pool.hpp"

#include <sys/stat.h>

namespace quillory {

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::unique_ptr<ReaderConnection> ReaderPool::take(const FileIdentity& file) {
    std::lock_guard lock(mutex_);
    while (!idle_.empty()) {
        std::unique_ptr<ReaderConnection> connection = std::move(idle_.back());
        idle_.pop_back();
        // A popped connection to any other file is destroyed here, not put back.
        if (connection->file == file) return connection;
    }
    return nullptr;
}

void ReaderPool::give_back(std::unique_ptr<ReaderConnection> connection) {
    // An unfinished statement would hold the file's shared lock.
    for (auto& [sql, statement] : connection->statements) sqlite3_reset(statement.get());
    std::lock_guard lock(mutex_);
    // When the pool is full, the connection closes as it leaves scope.
    if (idle_.size() < k_idle_readers) idle_.push_back(std::move(connection));
}

void ReaderPool::clear() {
    // Declared before the lock, so the connections close after the mutex is released.
    std::vector<std::unique_ptr<ReaderConnection>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
}

}  // namespace quillory
