/*
 * Checks the creation time as text, how it is picked from statx fields, pixel sizes read from
 * image headers, and base64 encoding. TimeZone swaps the process TZ for one test and restores it,
 * since format_file_created_at renders in local time. Image bytes come from test_images helpers,
 * some edited in place to reach one header field.
 */
#include "rename/file_metadata.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "rename/base64.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;

// Sets the process time zone for one test.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        // The current TZ is saved so the destructor can restore it, or unset it if there was none.
        // tzset makes the C library reread the variable.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(FormatFileCreatedAt, FractionAndOffsetRules) {
    constexpr std::int64_t k_moment = 1714572202;  // 2024-05-01 14:03:22 UTC
    struct Case {
        const char* tz;
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction shows 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly: 100 ns
    // needs nine and 5 ms gives .005. TZ uses POSIX signs, west positive, so IST-05:30 prints
    // +05:30 and XYZ+03 prints -03:00. An offset with seconds keeps them.
    const std::vector<Case> cases = {
        {"UTC0", 0, "2024-05-01 14:03:22 +00:00"},
        {"UTC0", 123'000'000, "2024-05-01 14:03:22.123 +00:00"},
        {"UTC0", 123'456'000, "2024-05-01 14:03:22.123456 +00:00"},
        {"UTC0", 123'456'789, "2024-05-01 14:03:22.123456789 +00:00"},
        {"UTC0", 100, "2024-05-01 14:03:22.000000100 +00:00"},
        {"UTC0", 5'000'000, "2024-05-01 14:03:22.005 +00:00"},
        {"IST-05:30", 0, "2024-05-01 19:33:22 +05:30"},
        {"XYZ+03", 0, "2024-05-01 11:03:22 -03:00"},
        {"ABC-01:02:03", 0, "2024-05-01 15:05:25 +01:02:03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TimeZone zone(c.tz);
        EXPECT_EQ(format_file_created_at(k_moment, c.nanos), c.text);
    }
}

TEST(ReadFileCreatedAt, BirthTimeOfARealFileAndTheMissingFileMessage) {
    TempDir dir;
    TimeZone zone("UTC0");
    write_bytes(dir / "a.png", "x");
    // The day is taken in UTC before the call, matching the UTC0 zone, because a file just written
    // is born on that day.
    const std::time_t before = std::time(nullptr);
    auto created = read_file_created_at((dir / "a.png").string());
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(std::regex_match(
        *created,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})? \+00:00)")))
        << *created;
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&before));
    EXPECT_TRUE(created->starts_with(day));

    auto missing = read_file_created_at((dir / "gone.png").string());
    ASSERT_FALSE(missing);
    // The message carries the system error text and its errno, 2 for a missing file.
    EXPECT_EQ(missing.error().message(),
              "Failed to retrieve metadata, error: No such file or directory (os error 2)");
}

TEST(CreationTimeOf, BirthTimeElseTheEarlierOfModificationAndStatusChange) {
    auto stamp = [](std::int64_t sec, std::uint32_t nsec) {
        statx_timestamp t{};
        t.tv_sec = sec;
        t.tv_nsec = nsec;
        return t;
    };
    struct Case {
        const char* label;
        unsigned mask;
        std::optional<std::pair<std::int64_t, std::uint32_t>> expected;
    };
    // birth 100, modified 300.5, status changed 300.2
    const std::vector<Case> cases = {
        {"birth time kept", STATX_BTIME | STATX_MTIME | STATX_CTIME, {{100, 0}}},
        {"no birth time: the earlier", STATX_MTIME | STATX_CTIME, {{300, 2}}},
        {"only the modification time", STATX_MTIME, {{300, 5}}},
        {"only the status change", STATX_CTIME, {{300, 2}}},
        {"no time at all", 0, std::nullopt},
    };
    // The nanosecond fields are 5 and 2, so without a birth bit the status change at (300, 2) is
    // earlier. A field counts only when its mask bit is set; with no bits the result is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        struct statx st {};
        st.stx_mask = c.mask;
        st.stx_btime = stamp(100, 0);
        st.stx_mtime = stamp(300, 5);
        st.stx_ctime = stamp(300, 2);
        auto created = creation_time_of(st);
        ASSERT_EQ(created.has_value(), c.expected.has_value());
        if (created) {
            EXPECT_EQ(created->tv_sec, c.expected->first);
            EXPECT_EQ(created->tv_nsec, c.expected->second);
        }
    }
}

TEST(ReadPixelSize, HeadersOfEachImageFormat) {
    struct Case {
        const char* format;
        std::string bytes;
        std::uint32_t width, height;
    };
    const std::vector<Case> cases = {
        {"png", png_image(37, 21), 37, 21},
        {"jpeg", jpeg_image(64, 48), 64, 48},
        {"gif", gif_image(300, 2), 300, 2},
        {"webp", webp_image(17, 9), 17, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto size = read_pixel_size(c.bytes);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(size->width, c.width);
        EXPECT_EQ(size->height, c.height);
        EXPECT_EQ(format_image_dimension(*size),
                  std::to_string(c.width) + "x" + std::to_string(c.height));
    }
    // Plain text, a PNG cut to 12 bytes, a WebP header whose VP8 chunk stops after its name, and
    // no bytes at all must each fail with the common prefix.
    for (const std::string& bad : {std::string("not an image"), png_image(4, 4).substr(0, 12),
                                   std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), std::string()}) {
        auto size = read_pixel_size(bad);
        ASSERT_FALSE(size);
        EXPECT_TRUE(size.error().message().starts_with("Unable to read the image size: "));
    }
}

// The same JPEG with its baseline frame header (SOF0) made another frame type
// and sample precision: the header is what the size comes from.
std::string with_frame_type(std::string jpeg, unsigned char marker, unsigned char precision) {
    // After the marker come its two-byte length and then the precision at offset 4. With no
    // baseline frame header the result is empty, which the test rejects.
    const auto at = jpeg.find("\xff\xc0");
    if (at == std::string::npos) return {};
    jpeg[at + 1] = static_cast<char>(marker);
    jpeg[at + 4] = static_cast<char>(precision);
    return jpeg;
}

TEST(ReadPixelSize, EveryKindOfJpegFrame) {
    const std::string baseline = cjpeg_image(45, 23, "");
    struct Case {
        const char* kind;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"baseline", baseline},
        {"progressive", cjpeg_image(45, 23, "-progressive")},
        {"arithmetic", cjpeg_image(45, 23, "-arithmetic")},
        {"arithmetic progressive", cjpeg_image(45, 23, "-arithmetic -progressive")},
        {"extended sequential, 12-bit", with_frame_type(baseline, 0xc1, 12)},
        {"truncated after its first scan began",
         baseline.substr(0, baseline.find("\xff\xda") + 20)},
    };
    // A file cut 20 bytes into its first scan still reads, since the frame header with the size
    // comes before any scan.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_FALSE(c.bytes.empty());
        auto size = read_pixel_size(c.bytes);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(format_image_dimension(*size), "45x23");
    }
}

TEST(ReadPixelSize, HostileHeadersFailCleanly) {
    const std::string jpeg = cjpeg_image(8, 8, "");
    // Cut before its first scan, the frame header is whole, yet the read must fail, unlike the
    // case that reaches a scan.
    const std::vector<std::pair<const char*, std::string>> cases = {
        // A Huffman table whose counts add up to more than 256 codes.
        {"jpeg with a bad DHT count", std::string("\xff\xd8\xff\xc4\x42\x01\x13\x02\xff", 9)},
        {"jpeg start alone", std::string("\xff\xd8\xff", 3)},
        {"jpeg cut before its first scan", jpeg.substr(0, jpeg.find("\xff\xda"))},
        {"jpeg with a zero width",
         [&] {
             std::string bad = jpeg;
             const auto at = bad.find("\xff\xc0");
             // Offsets 7 and 8 after the marker hold the width in a baseline frame header.
             bad[at + 7] = bad[at + 8] = '\0';
             return bad;
         }()},
        {"pnm with a size past any integer", "P6\n4294967295 4294967295\n255\n\x01\x02"},
        {"png with a zero height",
         [] {
             std::string bad = png_image(3, 3);
             // The IHDR height sits at bytes 20 to 23, after the signature, chunk length, type and
             // width.
             bad.replace(20, 4, std::string(4, '\0'));
             return bad;
         }()},
        {"png without IHDR first",
         std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIEND", 16) + std::string(8, '\x01')},
        {"gif cut in its screen size", "GIF89a\x10"},
        {"bmp", "BM" + std::string(60, '\x01')},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        auto size = read_pixel_size(bytes);
        ASSERT_FALSE(size);
        EXPECT_TRUE(size.error().message().starts_with("Unable to read the image size: "))
            << size.error().message();
    }
}

TEST(EncodeBase64, StandardAlphabetWithPaddingAndNoLineBreaks) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("f"), "Zg==");
    EXPECT_EQ(encode_base64("fo"), "Zm8=");
    EXPECT_EQ(encode_base64("foo"), "Zm9v");
    EXPECT_EQ(encode_base64("\xFB\xFF\xBF"), "+/+/");
    // Large input crosses the internal pieces without padding in between.
    std::string big(7u << 20, '\0');
    // Bytes cycle through 251 values, a count not divisible by 3, so the pattern shifts across
    // three-byte groups.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    const std::string text = encode_base64(big);
    ASSERT_EQ(text.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // 7,340,032 bytes make 2,446,678 four-character groups, the last holding one byte and two
    // padding characters.
    EXPECT_EQ(text.find('='), text.size() - 2);  // 7 MiB leaves one byte over
    std::string decoded(text.size() / 4 * 3, '\0');
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    // EVP_DecodeBlock writes three bytes per four characters, padding included, so two surplus
    // bytes are cut before comparing.
    decoded.resize(big.size());
    EXPECT_TRUE(decoded == big);
}

}  // namespace
}  // namespace quillory
