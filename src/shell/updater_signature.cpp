/*
 * Parses minisign public keys and signatures, each given as base64 text of its whole file, and
 * checks a file against them with libsodium. Both parsers decode the outer base64 to text, split
 * it into lines and decode the key or signature line. In that line the first 2 bytes name the
 * algorithm, the next 8 are the key id, and the rest is the key or signature. verify_minisign
 * compares key ids, then checks the Ed25519 signature over the file or its BLAKE2b hash, then the
 * global signature over the signature bytes followed by the trusted comment. Both checks must
 * pass.
 */
#include "shell/updater_signature.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quillory {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_untrusted_prefix = "untrusted comment:";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";
constexpr std::string_view k_legacy_algorithm = "Ed";
constexpr std::string_view k_prehashed_algorithm = "ED";
// 2 algorithm bytes, 8 key id bytes and a 32-byte key, matching the memcpy offsets used by the
// parser.
constexpr std::size_t k_key_bytes = 2 + 8 + 32;
// As for keys, but with a 64-byte signature after the key id.
constexpr std::size_t k_signature_bytes = 2 + 8 + 64;
constexpr std::size_t k_read_piece = 1 << 16;

constexpr std::string_view k_bad_key = "the update public key is not a minisign public key: ";
constexpr std::string_view k_bad_signature = "the update signature is not a minisign signature: ";
constexpr std::string_view k_other_key = "the update is signed with another key (key id ";
constexpr std::string_view k_not_matching = "the update package does not match its signature";
constexpr std::string_view k_comment_not_matching =
    "the trusted comment of the update signature does not match its signature";
constexpr std::string_view k_unreadable = "the update package cannot be read: ";

bool sodium_ready() {
    // sodium_init runs only on the first call, and its outcome is kept for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string trimmed(std::string_view text) {
    // Only spaces, CR and LF are stripped from the two ends. Tabs and inner whitespace stay and
    // make the base64 decoding fail.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    return std::string(text);
}

Result<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    const std::string clean = trimmed(text);
    // Leaves room for the decoded bytes with slack: a 56-character key line gives 56/4*3+3 = 45
    // bytes for its 42 decoded ones. length then trims the vector to the real count.
    std::vector<std::uint8_t> out(clean.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // `end` must reach the end of the text, so any trailing character that is not base64 refuses
    // the input instead of being ignored.
    if (sodium_base642bin(out.data(), out.size(), clean.data(), clean.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != clean.data() + clean.size()) {
        return fail("not base64");
    }
    out.resize(length);
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The CR before each LF is dropped, so CRLF files give the same lines. "a\nb\n" gives
        // {"a","b"} with no empty last line, while an empty line in the middle is kept.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decoded_text(std::string_view encoded) {
    auto bytes = from_base64(encoded);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        // Bytes are printed last first, two upper-case digits each: {0x12,0x34,0,0,0,0,0,0xAB}
        // reads "AB00000000003412".
        out += digits[*it >> 4];
        out += digits[*it & 0xF];
    }
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view setting) {
    auto file = decoded_text(setting);
    if (!file) return fail(std::string(k_bad_key) + "the setting is not base64");
    const auto lines = lines_of(*file);
    // Only the first two lines are used, and any later ones are ignored.
    if (lines.size() < 2 || !lines[0].starts_with(k_untrusted_prefix))
        return fail(std::string(k_bad_key) + "it does not have the two lines of a key file");
    auto bytes = from_base64(lines[1]);
    if (!bytes || bytes->size() != k_key_bytes ||
        std::memcmp(bytes->data(), k_legacy_algorithm.data(), 2) != 0) {
        return fail(std::string(k_bad_key) + "its second line is not an Ed25519 key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view encoded) {
    auto file = decoded_text(encoded);
    if (!file) return fail(std::string(k_bad_signature) + "it is not base64");
    const auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(k_untrusted_prefix) ||
        !lines[2].starts_with(k_trusted_prefix)) {
        return fail(std::string(k_bad_signature) +
                    "it does not have the four lines of a signature");
    }
    auto bytes = from_base64(lines[1]);
    if (!bytes || bytes->size() != k_signature_bytes)
        return fail(std::string(k_bad_signature) + "its second line is not a signature");
    const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), 2);
    MinisignSignature out;
    // "ED" marks a signature over the hash of the file and "Ed" one over the file itself. Any
    // other tag is refused.
    if (algorithm == k_prehashed_algorithm) {
        out.prehashed = true;
    } else if (algorithm != k_legacy_algorithm) {
        return fail(std::string(k_bad_signature) + "unknown signature algorithm");
    }
    std::memcpy(out.key_id.data(), bytes->data() + 2, out.key_id.size());
    std::memcpy(out.signature.data(), bytes->data() + 10, out.signature.size());
    // The comment is the rest of the third line after the prefix, with any trailing CR already
    // dropped by lines_of. The global signature is checked over exactly these bytes.
    out.trusted_comment = lines[2].substr(k_trusted_prefix.size());
    auto global = from_base64(lines[3]);
    if (!global || global->size() != out.global_signature.size())
        return fail(std::string(k_bad_signature) + "its fourth line is not a signature");
    std::memcpy(out.global_signature.data(), global->data(), global->size());
    return out;
}

Result<void> verify_minisign(const fs::path& file, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
    if (!sodium_ready()) return fail("libsodium cannot be initialised");
    // A different key id fails before the file is opened, and the message names both ids in
    // minisign's printed form.
    if (signature.key_id != key.key_id) {
        return fail(std::string(k_other_key) + minisign_key_id_text(signature.key_id) +
                    ", expected " + minisign_key_id_text(key.key_id) + ")");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(std::string(k_unreadable) + file.string());

    std::vector<unsigned char> message;
    if (signature.prehashed) {
        crypto_generichash_state state;
        message.resize(crypto_generichash_BYTES_MAX);
        // An unkeyed hash with the 64-byte maximum output; that digest is the message the
        // signature covers.
        crypto_generichash_init(&state, nullptr, 0, message.size());
        std::vector<char> piece(k_read_piece);
        // The last read is short and sets failbit, which ends the loop after its gcount bytes are
        // hashed. Only bad() tells a read error apart from reaching the end.
        while (in) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(piece.data()),
                                      static_cast<unsigned long long>(in.gcount()));
        }
        if (in.bad()) return fail(std::string(k_unreadable) + file.string());
        crypto_generichash_final(&state, message.data(), message.size());
    } else {
        message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return fail(std::string(k_unreadable) + file.string());
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return fail(std::string(k_not_matching));
    }

    // The global message is the 64 signature bytes followed by the comment, so a changed comment
    // fails even when the file's signature passes.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail(std::string(k_comment_not_matching));
    }
    return {};
}

}  // namespace quillory
