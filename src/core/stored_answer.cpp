/*
 * Packs stored hits into a flat byte string of 12-byte records and unpacks them. memcpy is used so
 * that no record has to be aligned.
 */
#include "core/stored_answer.hpp"

#include <cstring>

namespace quillory {
namespace {

constexpr std::size_t k_stored_hit_bytes = sizeof(std::int64_t) + sizeof(float);

}  // namespace

std::string encode_hits(const std::vector<StoredHit>& hits) {
    std::string blob;
    for (const StoredHit& hit : hits) {
        char bytes[k_stored_hit_bytes];
        std::memcpy(bytes, &hit.address, sizeof hit.address);
        std::memcpy(bytes + sizeof hit.address, &hit.score, sizeof hit.score);
        // Two hits give 24 bytes.
        blob.append(bytes, sizeof bytes);
    }
    return blob;
}

std::vector<StoredHit> decode_hits(std::string_view bytes) {
    std::vector<StoredHit> hits;
    // 30 bytes decode to two hits; the last 6 bytes are dropped.
    for (std::size_t at = 0; at + k_stored_hit_bytes <= bytes.size(); at += k_stored_hit_bytes) {
        StoredHit hit{};
        std::memcpy(&hit.address, bytes.data() + at, sizeof hit.address);
        std::memcpy(&hit.score, bytes.data() + at + sizeof hit.address, sizeof hit.score);
        hits.push_back(hit);
    }
    return hits;
}

}  // namespace quillory
