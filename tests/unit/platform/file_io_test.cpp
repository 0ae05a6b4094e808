/*
 * Tests read_whole_file, which reads a path into a string under a byte limit and reports failures
 * with the system's error text, and tests make_pipe's descriptor handling. The cases cover binary
 * content, missing paths, directories, files at and over the limit, FIFOs, device files, and
 * symbolic links under both LinkRule values. Each hostile read is also timed, so a FIFO or an
 * endless device must be refused before any read blocks or runs on.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

TEST(ReadWholeFile, ReadsEveryByteOrGivesTheSystemText) {
    testing::TempDir dir;
    // An embedded NUL and over 200000 bytes check that the read is binary and is not cut at a zero
    // byte or a buffer size.
    const std::string content = std::string("a\0b\n", 4) + std::string(200000, 'x');
    std::ofstream(dir / "f.bin", std::ios::binary) << content;
    EXPECT_EQ(read_whole_file((dir / "f.bin").string(), k_mib), content);

    EXPECT_EQ(read_whole_file((dir / "missing").string(), k_mib).error().message(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(dir.path().string(), k_mib).error().message(),
              "Is a directory (os error 21)");
}

TEST(ReadWholeFile, HostileFilesAreRefusedAtOnce) {
    testing::TempDir dir;
    std::ofstream(dir / "at-bound", std::ios::binary) << std::string(1000, 'a');
    std::ofstream(dir / "over-bound", std::ios::binary) << std::string(1001, 'a');
    // Opening a FIFO that has no writer blocks, so refusing it quickly is what the timing check
    // proves.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::filesystem::create_symlink(dir / "at-bound", dir / "link.png");
    std::filesystem::create_symlink(dir / "fifo.png", dir / "fifo-link.png");
    struct Case {
        const char* name;
        LinkRule links;
        std::string message;  // empty: the read succeeds
    };
    // The limit of 1000 bytes is inclusive: exactly 1000 reads, 1001 fails. With LinkRule::refuse
    // any link is rejected before its target is examined; with follow, the target's own type
    // decides.
    const Case cases[] = {
        {"at-bound", LinkRule::refuse, ""},
        {"over-bound", LinkRule::refuse, "The file is larger than 1000 bytes"},
        {"fifo.png", LinkRule::refuse, "Not a regular file"},
        {"fifo-link.png", LinkRule::follow, "Not a regular file"},
        {"zero.png", LinkRule::refuse, "The file is a symbolic link"},
        {"zero.png", LinkRule::follow, "Not a regular file"},
        {"link.png", LinkRule::refuse, "The file is a symbolic link"},
        {"link.png", LinkRule::follow, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        auto read = read_whole_file((dir / c.name).string(), 1000, c.links);
        // Every case must finish in under a second, so none may block on a FIFO or read /dev/zero
        // up to the limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (c.message.empty()) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(read->size(), 1000u);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message(), c.message);
        }
    }
    // Even with a 64 MiB limit, /dev/zero is refused by its type rather than read until the limit.
    EXPECT_EQ(read_whole_file("/dev/zero", 64 * k_mib).error().message(), "Not a regular file");
    EXPECT_EQ(size_text(64 * k_mib), "64 MiB");
}

TEST(MakePipe, EndsAreCloseOnExecAndClosedWhenDropped) {
    int read_end = -1;
    {
        auto pipe = make_pipe();
        ASSERT_TRUE(pipe) << pipe.error().message();
        // FD_CLOEXEC on both ends keeps them from being inherited by programs started later.
        for (int fd : {pipe->read.get(), pipe->write.get()})
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ASSERT_EQ(::write(pipe->write.get(), "hello", 5), 5);
        // Closing the write end is needed for read_to_end to see end of file and return.
        pipe->write.reset();
        EXPECT_EQ(read_to_end(pipe->read.get()), "hello");
        read_end = pipe->read.get();
    }
    // Once the pipe leaves scope its read descriptor is closed, so F_GETFD on that number fails.
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
}

}  // namespace
}  // namespace quillory
