#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillory::testing {

// A throwaway minisign key pair, made with libsodium.
struct TestKey {
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
    std::array<std::uint8_t, 8> key_id{};

    static TestKey make();
    // The build setting: base64 of the two-line public-key file.
    std::string setting() const;
    // The manifest's signature of the bytes: base64 of the four-line signature file.
    std::string sign(const std::string& bytes, bool prehashed = true,
                     const std::string& trusted_comment =
                         "timestamp:1718000000\tfile:update.tar.gz\thashed") const;
};

std::string base64(const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// A bundle folder: an executable "quillory", resources/, icons/, binaries/, the .desktop
// file, and "version.txt" holding the marker.
void make_bundle(const std::filesystem::path& folder, const std::string& marker);

struct TarEntry {
    enum class Kind { file, folder, link, hard_link, fifo } kind = Kind::file;
    std::string path;
    std::string content;  // a file's bytes, a link's target
    int mode = 0644;
};

// The entries of a folder (walked in name order), under prefix.
std::vector<TarEntry> entries_of(const std::filesystem::path& folder, const std::string& prefix);
// A .tar.gz of the entries, as bytes.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace quillory::testing
