/*
 * Builds the inputs the updater tests feed in: minisign-format keys and signatures made with
 * libsodium, bundle folders on disk, and .tar.gz archives written in memory with libarchive.
 * TestKey::make must run first, since it initialises libsodium and holds the secret key that sign
 * uses; setting and sign both wrap their text files in one more layer of base64. entries_of turns
 * a bundle folder into TarEntry records, and make_tar_gz packs any entry list, including links,
 * hard links and fifos that a real folder walk never produces.
 */
#include "update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillory::testing {

namespace fs = std::filesystem;

namespace {

// Copies the raw bytes of any byte container into a string.
std::string bytes_of(const auto& array) { return std::string(array.begin(), array.end()); }

// Signs the message with the 64-byte secret key and returns the 64-byte detached signature; the
// length out-parameter is not needed, since it is fixed.
std::string detached(const std::string& message, const std::array<unsigned char, 64>& sk) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk.data());
    return bytes_of(sig);
}

}  // namespace

std::string base64(const std::string& bytes) {
    // The encoded length libsodium reports includes a terminating NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL so the string holds only the base64 text.
    out.resize(out.size() - 1);
    return out;
}

TestKey TestKey::make() {
    // libsodium must be initialised before keys or random bytes are made.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    TestKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    // The eight-byte key id is random, so each key made carries a different id.
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
}

std::string TestKey::setting() const {
    // The key line is 42 bytes before encoding: the two-byte algorithm tag, the eight-byte id,
    // then the 32-byte public key.
    const std::string line = base64("Ed" + bytes_of(key_id) + bytes_of(public_key));
    return base64("untrusted comment: minisign public key\n" + line + "\n");
}

std::string TestKey::sign(const std::string& bytes, bool prehashed,
                          const std::string& trusted_comment) const {
    std::string message = bytes;
    // Prehashed signing signs the 64-byte BLAKE2b hash of the bytes instead of the bytes
    // themselves, and is tagged "ED" instead of "Ed" below.
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(),
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        message = bytes_of(hash);
    }
    const std::string signature = detached(message, secret_key);
    // The global signature covers the file signature followed by the trusted comment, so changing
    // either breaks it.
    const std::string global = detached(signature + trusted_comment, secret_key);
    // Four lines: the untrusted comment, base64 of tag, key id and signature (74 bytes), the
    // trusted comment, then base64 of the global signature.
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             base64((prehashed ? "ED" : "Ed") + bytes_of(key_id) + signature) +
                             "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
    return base64(file);
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
    // Creates missing parent folders first, then overwrites any file already there.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void make_bundle(const fs::path& folder, const std::string& marker) {
    write_file(folder / "quillory", "#!/bin/sh\necho " + marker + "\n");
    // Mode 0755, so the launcher is executable and the unpack test can check the owner's exec bit
    // survives.
    fs::permissions(folder / "quillory", fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    write_file(folder / "resources" / "font.ttf", "font " + marker);
    write_file(folder / "icons" / "icon_system_tray.png", "png " + marker);
    // binaries is left empty; only the folder is part of the layout.
    fs::create_directories(folder / "binaries");
    write_file(folder / "quillory.desktop", "[Desktop Entry]\nName=Quillory\n");
    write_file(folder / "version.txt", marker);
}

std::vector<TarEntry> entries_of(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(folder)) paths.push_back(e.path());
    // Sorting fixes the archive order, so parents always come before their contents.
    std::sort(paths.begin(), paths.end());
    std::vector<TarEntry> out;
    // A non-empty prefix gets its own folder entry first, so the archive has a single top folder.
    if (!prefix.empty()) out.push_back({TarEntry::Kind::folder, prefix, "", 0755});
    for (const auto& p : paths) {
        TarEntry entry;
        entry.path = (fs::path(prefix) / fs::relative(p, folder)).string();
        // fs::status follows symlinks, so a link in the folder is packed as the file or folder it
        // points to.
        const auto status = fs::status(p);
        // Keeps only the permission bits, leaving out set-id and sticky bits.
        entry.mode = static_cast<int>(status.permissions()) & 0777;
        if (fs::is_directory(status)) {
            entry.kind = TarEntry::Kind::folder;
        } else {
            entry.content = read_file(p);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Stops libarchive padding the final block, so the bytes end where the gzip stream ends.
    archive_write_set_bytes_in_last_block(a, 1);
    // Appends every chunk libarchive writes to the output string and reports it all written.
    auto on_write = [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    archive_write_open(a, &out, nullptr, on_write, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::hard_link:
                // A hard link is written as a regular entry that names its target and carries no
                // data.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(a, entry);
        // Only regular files with content get data written; every other kind has a header alone.
        if (e.kind == TarEntry::Kind::file && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace quillory::testing
