#include "platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

TEST(ReadWholeFile, ReadsEveryByteOrGivesTheSystemText) {
    testing::TempDir dir;
    const std::string content = std::string("a\0b\n", 4) + std::string(200000, 'x');
    std::ofstream(dir / "f.bin", std::ios::binary) << content;
    EXPECT_EQ(read_whole_file((dir / "f.bin").string()), content);

    EXPECT_EQ(read_whole_file((dir / "missing").string()).error().message(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(dir.path().string()).error().message(),
              "Is a directory (os error 21)");
}

TEST(MakePipe, EndsAreCloseOnExecAndClosedWhenDropped) {
    int read_end = -1;
    {
        auto pipe = make_pipe();
        ASSERT_TRUE(pipe) << pipe.error().message();
        for (int fd : {pipe->read.get(), pipe->write.get()})
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ASSERT_EQ(::write(pipe->write.get(), "hello", 5), 5);
        pipe->write.reset();
        EXPECT_EQ(read_to_end(pipe->read.get()), "hello");
        read_end = pipe->read.get();
    }
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
}

}  // namespace
}  // namespace quillory
