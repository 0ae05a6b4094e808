/*
 * Checks that local_paths_from_uri_list keeps only file URIs naming this machine, percent-decoded
 * byte for byte and in list order. It also checks that existing_paths keeps only names that
 * resolve to something on disk.
 */
#include "platform/uri_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

TEST(UriList, LocalFilesInOrderBytesExact) {
    struct Case {
        std::string label, list;
        std::vector<std::string> paths;
    };
    // The second argument is this machine's host name: an empty host, localhost or that name pass,
    // and any other host is dropped. Malformed escapes stay literal, an encoded NUL drops only its
    // entry, and non-UTF-8 bytes pass unchanged. Blanks around a line are trimmed while encoded
    // ones stay.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"one", "file:///home/ann/a.png\r\n", {"/home/ann/a.png"}},
        {"order kept",
         "file:///b.png\r\nfile:///a.png\r\nfile:///c.pdf",
         {"/b.png", "/a.png", "/c.pdf"}},
        {"percent decoded",
         "file:///home/ann/My%20Pictures/Gr%C3%BC%C3%9Fe%20%25%23.png\n",
         {"/home/ann/My Pictures/Grüße %#.png"}},
        {"stray percent",
         "file:///tmp/100%.png\r\nfile:///tmp/%zz%4",
         {"/tmp/100%.png", "/tmp/%zz%4"}},
        {"comments and blanks", "# copied\r\n\r\n  file:///x.png  \r\n", {"/x.png"}},
        {"other schemes",
         "https://example.com/a.png\r\nsmb://server/share/b.png\r\nfile:///c.png",
         {"/c.png"}},
        {"hosts",
         "file://localhost/a.png\r\nfile://thishost/b.png\r\nfile://otherhost/c.png",
         {"/a.png", "/b.png"}},
        {"scheme case", "FILE:///a.png", {"/a.png"}},
        {"single slash", "file:/a.png", {"/a.png"}},
        {"relative or broken", "file:a.png\r\nfile://\r\nfile:///ok.png", {"/ok.png"}},
        {"encoded NUL", "file:///a%00b.png\r\nfile:///c.png", {"/c.png"}},
        {"separator in a name", "file:///a%3C-%7C-%3Eb.png", {"/a<-|->b.png"}},
        {"blank and line feed ending names", "file:///n%20\r\nfile:///m%0A\r\n", {"/n ", "/m\n"}},
        {"not UTF-8, not replaced", "file:///p/%FF%FE.png", {"/p/\xff\xfe.png"}},
        {"ending NUL byte", std::string("file:///z.png\r\n\0", 16), {"/z.png"}},
        {"only text", "just some copied words", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_paths_from_uri_list(c.list, "thishost"), c.paths) << c.label;
}

TEST(UriList, OnlyPathsThatExistAreKept) {
    testing::TempDir dir;
    const auto file = (dir.path() / "a.png").string();
    std::ofstream(file) << "x";
    const auto fifo = (dir.path() / "f.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(file, dir.path() / "link.png");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.png");
    const auto link = (dir.path() / "link.png").string();
    // A fifo counts as existing, and a symlink is kept under its own name when its target exists.
    // The missing file and the dangling link are dropped, and order is kept.
    EXPECT_EQ(existing_paths({file, (dir.path() / "renamed-away.png").string(), fifo, link,
                              (dir.path() / "dangling.png").string()}),
              (std::vector<std::string>{file, fifo, link}));
}

}  // namespace
}  // namespace quillory
