#pragma once

// Minisign signatures of update packages, checked with libsodium. Qt-free.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The key as the build setting holds it: the standard base64 text of the two-line
// public-key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting);

// A signature as the manifest carries it: the standard base64 text of the four-line
// signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view encoded);

// Checks the file's signature and the trusted comment's signature against the key.
// Reads the file in pieces for the pre-hashed form; the legacy form needs it whole.
Result<void> verify_minisign(const std::filesystem::path& file, const MinisignSignature& signature,
                             const MinisignPublicKey& key);

// The key id as minisign prints it: 16 upper-case hex digits.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace quillory
