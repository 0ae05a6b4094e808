/*
 * Tests `ZipArchive` on in-memory archives built by the `zip_bytes` fixture: member lookup,
 * whole-member reads, and errors for missing members. It also checks that opening fails on bytes
 * that are not a complete zip, and that a read with a size limit stops once the inflated output
 * passes it.
 */
#include "platform/ooxml_package.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/office_fixtures.hpp"

namespace quillory {
namespace {

using testing::zip_bytes;

TEST(ZipArchive, ReadsMembersWhole) {
    auto archive = ZipArchive::open(zip_bytes({{"a.txt", "alpha"}, {"dir/b.xml", "<b/>"}}));
    ASSERT_TRUE(archive) << archive.error().report();
    EXPECT_TRUE(archive->contains("dir/b.xml"));
    EXPECT_FALSE(archive->contains("c.txt"));
    EXPECT_EQ(archive->read("a.txt").value(), "alpha");
    auto missing = archive->read("c.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Missing part c.txt in the archive");
}

// Both cuts remove the archive's tail, the first one halfway and the second by only ten bytes, and
// each must be refused at open time.
TEST(ZipArchive, RefusesWhatIsNoCompleteArchive) {
    const std::string whole = zip_bytes({{"a.txt", std::string(5000, 'x')}});
    for (const std::string& bytes :
         {std::string(), std::string("plain text, not a zip"), std::string("%PDF-1.4\n"),
          whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 10)}) {
        auto archive = ZipArchive::open(bytes);
        ASSERT_FALSE(archive) << bytes.size();
        EXPECT_TRUE(archive.error().message().starts_with("Not a readable zip archive: "))
            << archive.error().message();
    }
}

TEST(ZipArchive, StopsInflatingAMemberPastTheLimit) {
    // Ten megabytes of zeros deflate to a few kilobytes.
    auto archive = ZipArchive::open(zip_bytes({{"bomb.xml", std::string(10 << 20, '\0')}}));
    ASSERT_TRUE(archive);
    // 1 MiB is below the 10 MiB member, so the read fails with a message naming the member and the
    // limit in bytes. An 11 MiB limit lets the same member through.
    auto read = archive->read("bomb.xml", 1 << 20);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("bomb.xml"), std::string::npos);
    EXPECT_NE(read.error().message().find("1048576"), std::string::npos);
    EXPECT_TRUE(archive->read("bomb.xml", 11 << 20));
}

TEST(ZipArchive, StopsAMemberWhoseDeclaredSizeLies) {
    // A member that says it is small in its headers but inflates to more: the limit
    // counts what comes out, not what the headers claim.
    std::string bytes = zip_bytes({{"bomb.xml", std::string(4 << 20, 'z')}});
    const std::uint32_t real = 4 << 20;
    const std::uint32_t claimed = 1000;
    std::size_t patched = 0;
    // Every 4-byte window is compared in native byte order, so any other field or compressed byte
    // run equal to 4 MiB would also be patched. The count check below catches that.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        std::uint32_t value;
        std::memcpy(&value, bytes.data() + i, 4);
        if (value == real) {
            std::memcpy(bytes.data() + i, &claimed, 4);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2u);  // local header and central directory
    auto archive = ZipArchive::open(bytes);
    if (!archive)
        GTEST_SKIP() << "libzip rejects the inconsistent archive: " << archive.error().message();
    // The headers now claim 1000 bytes, so only counting the real output can trip the 1 MiB limit.
    auto read = archive->read("bomb.xml", 1 << 20);
    ASSERT_FALSE(read);
}

}  // namespace
}  // namespace quillory
