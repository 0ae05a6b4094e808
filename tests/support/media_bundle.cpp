/*
 * Builds the media folder tests use: symlinks to the real ffmpeg, ffprobe, font and optionally
 * whisper, whose paths come from QUILLORY_TEST_ macros, or a FakeTranscriber shell script in
 * whisper's place. The fake records its arguments with argument_recording_lines and replays stored
 * stderr and stdout lines. make_test_video and grey_pixels run the real ffmpeg to make input
 * videos and to read decoded frames back.
 */
#include "support/media_bundle.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/program_run.hpp"
#include "support/fake_programs.hpp"

namespace quillory::testing {

namespace fs = std::filesystem;

namespace {

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& line : lines) out << line << '\n';
}

}  // namespace

void lay_out_media_bundle(const fs::path& root) {
    fs::create_directories(root / "binaries");
    fs::create_directories(root / "resources");
    fs::create_symlink(QUILLORY_TEST_FFMPEG, root / "binaries/ffmpeg");
    fs::create_symlink(QUILLORY_TEST_FFPROBE, root / "binaries/ffprobe");
    fs::create_symlink(QUILLORY_TEST_FONT, root / "resources/font.ttf");
}

std::string ffmpeg_program() { return QUILLORY_TEST_FFMPEG; }
std::string ffprobe_program() { return QUILLORY_TEST_FFPROBE; }

void install_real_whisper(const fs::path& root) {
    fs::create_directories(root / "binaries");
    // The old link or fake is removed first, because create_symlink fails when the name exists.
    fs::remove(root / "binaries/whisper");
    fs::create_symlink(QUILLORY_TEST_WHISPER, root / "binaries/whisper");
}

FakeTranscriber::FakeTranscriber(fs::path root) : root_(std::move(root)) { install(); }

// Rewrites the data files and the script from the current public fields on every call.
void FakeTranscriber::install() const {
    const fs::path data = root_ / "fake_whisper";
    fs::create_directories(data / "calls");
    write_lines(data / "stderr", stderr_lines);
    write_lines(data / "stdout", stdout_lines);
    const fs::path program = root_ / "binaries/whisper";
    fs::create_directories(program.parent_path());
    // Removing first makes a symlink left by install_real_whisper be replaced rather than written
    // through to the real program.
    fs::remove(program);
    std::ofstream script(program);
    // Shell builtins and absolute paths only; the clip is the argument after -f.
    script << "#!/bin/sh\n"
           << argument_recording_lines(data / "calls")
           << (vanish_after_first_run ? "/bin/rm -f \"$0\"\n" : "") << "clip=''; prev=''\n"
           << "for a in \"$@\"; do [ \"$prev\" = -f ] && clip=\"$a\"; prev=\"$a\"; done\n"
           << "/bin/cat '" << (data / "stderr").string() << "' >&2\n"
           << "/bin/cat '" << (data / "stdout").string() << "'\n"
           << (say_clip_name ? "printf 'heard %s\\n' \"${clip##*/}\"\n" : "") << "exit "
           << exit_status << "\n";
    script.close();
    ::chmod(program.c_str(), 0755);
}

std::vector<std::vector<std::string>> FakeTranscriber::calls() const {
    return read_recorded_calls(root_ / "fake_whisper/calls");
}

void make_test_video(const fs::path& target, double seconds, bool with_sound,
                     const std::string& size, const std::string& picture) {
    const std::string length = std::to_string(seconds);
    // A picture with its own options gets :size and a bare name gets =size, so testsrc becomes
    // testsrc=size=32x24:rate=1.
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     picture +
                                         (picture.find('=') == std::string::npos ? "=" : ":") +
                                         "size=" + size + ":rate=1"};
    if (with_sound) {
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    }
    // to_string gives six decimals, so 2 seconds is passed to -t as 2.000000.
    args.insert(args.end(), {"-t", length, "-c:v", "mpeg4"});
    // PCM needs no encoder time, which keeps the five-minute videos quick.
    if (with_sound) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    args.push_back(target.string());
    // A non-zero exit counts as a failure just as a failed start does.
    auto made = run_program(QUILLORY_TEST_FFMPEG, args, false);
    if (!made || made->exit_status != 0)
        throw std::runtime_error("ffmpeg could not make " + target.string());
}

std::string grey_pixels(const fs::path& image) {
    // The raw grey frame is written beside the image and removed after reading.
    const fs::path raw = image.string() + ".grey";
    auto made = run_program(QUILLORY_TEST_FFMPEG,
                            {"-v", "error", "-y", "-i", image.string(), "-f", "rawvideo",
                             "-pix_fmt", "gray", raw.string()},
                            false);
    if (!made || made->exit_status != 0)
        throw std::runtime_error("ffmpeg could not decode " + image.string());
    std::ifstream in(raw, std::ios::binary);
    // Gray rawvideo has one byte per pixel, so a 32x24 frame gives 768 bytes.
    std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    return pixels;
}

}  // namespace quillory::testing
