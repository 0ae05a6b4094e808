#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillory {

// One hit of an answer that the rebuild stored.
struct StoredHit {
    std::int64_t address;
    float score;
};
inline constexpr std::size_t k_stored_hits = 10;

// The ten best hits, best first (equal scores in address order), and the count
// of every match.
struct StoredAnswer {
    std::vector<StoredHit> hits;
    std::uint64_t total = 0;
};

// The hits as the index stores them: per hit the address as 8 bytes, then the
// score as 4, both in the machine's byte order (the index file never leaves
// the machine).
std::string encode_hits(const std::vector<StoredHit>& hits);
// The hits of encode_hits's bytes; a partial hit at the end is left out.
std::vector<StoredHit> decode_hits(std::string_view bytes);

}  // namespace quillory
