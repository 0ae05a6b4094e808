#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillory::testing {

// A bundle folder as the shell lays it out, for a RecordingAppHandle's
// resources: binaries/ffmpeg and binaries/ffprobe are the real programs,
// resources/font.ttf the real font. binaries/whisper is whatever the test puts
// there (a FakeTranscriber, or the real one with install_real_whisper).
void lay_out_media_bundle(const std::filesystem::path& root);
// The real converter and prober.
std::string ffmpeg_program();
std::string ffprobe_program();
void install_real_whisper(const std::filesystem::path& root);

// A transcriber that speaks whisper's command line: for each run it records its
// arguments, writes stderr_lines on standard error, stdout_lines and then (when
// say_clip_name) "heard <clip file name>" on standard output, and exits with
// exit_status.
class FakeTranscriber {
public:
    explicit FakeTranscriber(std::filesystem::path root);

    std::vector<std::string> stderr_lines = {"progress =  40%", "progress = 100%"};
    std::vector<std::string> stdout_lines;
    bool say_clip_name = true;
    int exit_status = 0;
    // Removes itself after its first run, so later runs find no program.
    bool vanish_after_first_run = false;

    // Writes binaries/whisper with the settings above; call again after a change.
    void install() const;
    // The arguments of each run, in run order.
    std::vector<std::vector<std::string>> calls() const;

private:
    std::filesystem::path root_;
};

// Makes a .mov test video with ffmpeg's own sources (a picture source such as
// "testsrc", with a sine tone when with_sound), small and at one frame per
// second so that even long ones take little time.
void make_test_video(const std::filesystem::path& target, double seconds, bool with_sound,
                     const std::string& size = "32x24", const std::string& picture = "testsrc");

// The frame's pixels as 8-bit grey values, row by row.
std::string grey_pixels(const std::filesystem::path& image);

}  // namespace quillory::testing
