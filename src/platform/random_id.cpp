/*
 * Makes random identifiers: a fresh seed from the OS drives libsodium's deterministic generator,
 * and the low six bits of each output byte pick one of the 64 characters of the alphabet.
 */
#include "platform/random_id.hpp"

#include <sodium.h>

#include <vector>

namespace quillory {

std::string random_id(std::size_t length) {
    static const int initialised = sodium_init();
    (void)initialised;  // fails only without an OS random source; randombytes then aborts

    unsigned char seed[randombytes_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    std::vector<unsigned char> stream(length);
    randombytes_buf_deterministic(stream.data(), stream.size(), seed);
    sodium_memzero(seed, sizeof seed);

    std::string id;
    id.reserve(length);
    // For example, byte 0xc5 gives 0xc5 & 0x3f = 5, which is '3'.
    for (unsigned char byte : stream) id += k_random_id_alphabet[byte & 0x3f];
    return id;
}

}  // namespace quillory
