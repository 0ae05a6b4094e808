/*
 * Tests the updater's minisign signature checks. The fixture's verify helper parses a public key
 * setting and a signature setting, then checks a package file written to a temporary folder before
 * each test. A test therefore gets either success or an error whose message names the failure.
 * Both signature forms are tried with a key made per test, followed by signatures from other keys,
 * altered bytes, an edited trusted comment, unreadable settings and the printed form of a key id.
 */
#include "shell/updater_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/temp_dir.hpp"
#include "update_fixtures.hpp"

namespace quillory {
namespace {

using testing::TempDir;
using testing::TestKey;

class SignatureTest : public ::testing::Test {
protected:
    // Parses the key before the signature, so an unusable key setting is reported even when the
    // signature is unusable too. A parse error is passed on unchanged as the unexpected value, and
    // the file on disk is read only once both settings parsed.
    Result<void> verify(const std::string& signature_setting, const std::string& key_setting) {
        auto key = parse_minisign_public_key(key_setting);
        if (!key) return std::unexpected(key.error());
        auto signature = parse_minisign_signature(signature_setting);
        if (!signature) return std::unexpected(signature.error());
        return verify_minisign(file, *signature, *key);
    }

    TempDir dir;
    std::filesystem::path file = dir / "package.tar.gz";
    // The explicit length of 27 keeps the embedded zero byte and the text after it, which a plain
    // literal would cut off at the zero. The checks therefore have to hash the whole file and not
    // stop at the first zero.
    std::string content = std::string("package bytes \0 with a zero", 27);
    TestKey key = TestKey::make();
    // Runs after the member initialisers, so the path and content already exist when the file is
    // written; every test verifies against these bytes.
    void SetUp() override { testing::write_file(file, content); }
};

TEST_F(SignatureTest, BothFormsOfAGoodSignatureVerify) {
    // Each form must parse, report which form it is in its prehashed field, and verify against the
    // same key and file.
    for (bool prehashed : {true, false}) {
        auto signature = parse_minisign_signature(key.sign(content, prehashed));
        ASSERT_TRUE(signature) << signature.error().report();
        EXPECT_EQ(signature->prehashed, prehashed);
        // The trusted comment is the text TestKey::sign writes; pinning it fails a parser that
        // drops or trims any part of it, including the tab separators.
        EXPECT_EQ(signature->trusted_comment, "timestamp:1718000000\tfile:update.tar.gz\thashed");
        auto verified = verify(key.sign(content, prehashed), key.setting());
        EXPECT_TRUE(verified) << (verified ? "" : verified.error().report());
    }
}

TEST_F(SignatureTest, ChangedBytesAnotherKeyOrAnAlteredTrustedCommentFail) {
    const TestKey other = TestKey::make();
    TestKey same_id_other_key = TestKey::make();
    // Copying the key id lets this signature pass the id comparison, so only the signature check
    // itself can catch it, which gives a different message from the another-key case.
    same_id_other_key.key_id = key.key_id;

    // Swaps the trusted comment of a good signature file for another text.
    auto with_comment = [&](const std::string& comment) {
        // Decodes the base64 signature setting back to the text of the signature file; n receives
        // the decoded length, which is shorter than the buffer sized to the base64 text.
        auto file_text = [](const std::string& b64) {
            std::vector<unsigned char> out(b64.size());
            size_t n = 0;
            sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL);
            return std::string(out.begin(), out.begin() + static_cast<long>(n));
        }(key.sign(content));
        // 18 is the length of the searched marker including its leading newline, so start lands on
        // the first character of the comment, and the replaced span runs up to the next newline.
        auto start = file_text.find("\ntrusted comment: ") + 18;
        file_text.replace(start, file_text.find('\n', start) - start, comment);
        return testing::base64(file_text);
    };

    struct Case {
        const char* name;
        std::string signature;
        std::string key_setting;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another key", other.sign(content), key.setting(), "signed with another key"},
        {"same key id, other key", same_id_other_key.sign(content), key.setting(),
         "does not match its signature"},
        {"other bytes, pre-hashed", key.sign(content + "x"), key.setting(),
         "does not match its signature"},
        {"other bytes, legacy", key.sign(content + "x", false), key.setting(),
         "does not match its signature"},
        {"altered trusted comment", with_comment("timestamp:1\tfile:other.tar.gz"), key.setting(),
         "trusted comment"},
        {"not base64", "***", key.setting(), "not a minisign signature"},
        {"not a signature file", testing::base64("hello\n"), key.setting(),
         "not a minisign signature"},
        {"key setting not a key", key.sign(content),
         testing::base64("untrusted comment: x\nAAAA\n"), "not a minisign public key"},
    };
    for (const auto& c : cases) {
        auto verified = verify(c.signature, c.key_setting);
        // Every case must fail and its message must contain the expected part; the key is parsed
        // first, so only the last case fails on the key.
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.error().message().find(c.message), std::string::npos)
            << c.name << ": " << verified.error().message();
    }
}

TEST_F(SignatureTest, KeyIdIsPrintedAsMinisignDoes) {
    // The bytes are printed last first in upper-case hex: 0x5B, the final byte, leads the text and
    // 0x10, the first byte, ends it.
    std::array<std::uint8_t, 8> id{0x10, 0x9F, 0x3E, 0x7C, 0x2A, 0x1D, 0x0F, 0x5B};
    EXPECT_EQ(minisign_key_id_text(id), "5B0F1D2A7C3E9F10");
}

}  // namespace
}  // namespace quillory
