#include "platform/random_id.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace quillory {
namespace {

TEST(RandomId, TenCharactersOfTheAlphabetAndNeverTheSame) {
    ASSERT_EQ(k_random_id_alphabet.size(), 64u);
    std::set<std::string> seen;
    std::array<int, 64> hits{};
    for (int i = 0; i < 2000; ++i) {
        const std::string id = random_id();
        ASSERT_EQ(id.size(), 10u);
        for (char c : id) {
            auto at = k_random_id_alphabet.find(c);
            ASSERT_NE(at, std::string_view::npos) << id;
            ++hits[at];
        }
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // 20,000 draws over 64 letters: each is expected about 312 times; a letter
    // that never comes up means the low bits are not what index the alphabet.
    for (std::size_t i = 0; i < hits.size(); ++i)
        EXPECT_GT(hits[i], 150) << k_random_id_alphabet[i];
    EXPECT_EQ(random_id(3).size(), 3u);
}

}  // namespace
}  // namespace quillory
