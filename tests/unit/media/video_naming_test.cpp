/*
 * Tests the video naming step in two layers. Pure helpers are checked against fixed values: frame
 * interval, filter text, float parsing and the probe readers. Then process_video_file runs end to
 * end on generated videos, a fake naming service and a fake transcriber. Each end-to-end test
 * makes or copies a video into the fixture's videos folder, queues the service's next answer, then
 * calls name_video. Afterwards it inspects the work folder, the transcriber's calls, the one
 * request body and the published progress texts. Five-minute videos are built once per suite in a
 * shared temporary folder, and each test processes its own copy.
 */
#include "media/video_naming.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "media_fixture.hpp"
#include "platform/program_run.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
namespace fs = std::filesystem;
using Answer = FakeNamingService::Answer;

// The long videos are made once for the whole suite: five minutes at one tiny
// frame per second.
class VideoNaming : public MediaFixture {
protected:
    // Made on the first long_video call and dropped in TearDownTestSuite, so its videos are shared
    // by every test of the suite but not beyond it.
    static inline std::optional<TempDir> shared;
    static fs::path long_video(double seconds) {
        if (!shared) shared.emplace();
        // The name uses the whole seconds only, so 300 gives long_300.mov and 301 gives
        // long_301.mov; a fraction such as 300.5 would map to long_300.mov.
        const fs::path path = *shared / ("long_" + std::to_string(int(seconds)) + ".mov");
        // A later request for the same length reuses the existing file instead of encoding it
        // again.
        if (!fs::exists(path)) make_test_video(path, seconds, true, "16x16");
        return path;
    }
    // Dropping the optional ends the shared TempDir with the suite.
    static void TearDownTestSuite() { shared.reset(); }

    // Makes a clip in the per-test videos folder; size and picture are passed straight to
    // make_test_video.
    std::string video(const std::string& name, double seconds, bool with_sound,
                      const std::string& size = "32x24", const std::string& picture = "testsrc") {
        const fs::path path = videos / name;
        make_test_video(path, seconds, with_sound, size, picture);
        return path.string();
    }
    // std::filesystem::copy_file throws if the target exists, so each name can be copied in only
    // once per test.
    std::string copy_in(const fs::path& source, const std::string& name) {
        fs::copy_file(source, videos / name);
        return (videos / name).string();
    }
    Result<RenameResponse> name_video(const std::string& path) {
        // The queue is replaced by one fresh entry, so queue[0] afterwards reflects this run
        // alone.
        queue = {fresh_queue_entry(path)};
        return process_video_file(path, app, queue, work);
    }
    // The clip's format as ffprobe sees it: codec, rate, channels, seconds.
    static Json clip_format(const fs::path& clip) {
        auto probe = run_program(ffprobe_program(),
                                 {"-v", "quiet", "-print_format", "json", "-show_format",
                                  "-show_streams", clip.string()},
                                 true);
        // A failed probe gives an empty Json rather than throwing here.
        if (!probe) return Json();
        const Json data = Json::parse(probe->standard_output);
        // Only the first stream is read; the clips checked with this are audio files, so that
        // stream is the sound.
        const Json& stream = data["streams"][0];
        return Json{{"codec", stream["codec_name"]},
                    {"rate", stream["sample_rate"]},
                    {"channels", stream["channels"]},
                    {"seconds", std::stod(data["format"]["duration"].get<std::string>())}};
    }
    void answer_with_name(const std::string& name) {
        // The next rename answers with "Named " plus the name, e.g. "Demo.mov" becomes "Named
        // Demo.mov".
        service.answer_next(FakeNamingService::rename_answer(name, "Named " + name));
    }

    std::vector<RenameResponse> queue;
};

// Progress texts by what they say, in the order they first appear.
std::vector<std::string> stages(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        // The stage is the text before its first digit, so "Transcribing audio clip 20.00%"
        // becomes "Transcribing audio clip "; a text without digits stays whole, and an empty one
        // becomes "none".
        const std::string stage = t.empty() ? "none" : t.substr(0, t.find_first_of("0123456789"));
        // Only consecutive repeats collapse: a stage with rising percentages counts once, but a
        // stage that comes back after another is listed again.
        if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
}

TEST(VideoNamingValues, IntervalIsASixthOfTheDurationRoundedAwayFromZero) {
    // A sixth of the duration, rounded with halves going up: 15/6 = 2.5 gives 3, 45/6 = 7.5 gives
    // 8, 40/6 ≈ 6.67 gives 7 and 20/6 ≈ 3.33 gives 3; a result of 0 becomes 1.
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {15, 3},
        {20, 3},
        {45, 8},
        {40, 7},
        {59.9, 10},
        {3600, 600},
        {10, 2},
        // Under three seconds a sixth rounds to 0, and fps=1/0 gives no frame at all.
        {2, 1},
        {0, 1}};
    for (const auto& [duration, interval] : cases)
        EXPECT_EQ(frame_interval(duration), interval) << duration;
}

TEST(VideoNamingValues, FilterTextIsTheConvertersAsWritten) {
    // One frame every N seconds, each stamped with its presentation time in hours, minutes and
    // seconds; the font path goes in through the same quoting as filter_graph_value.
    EXPECT_EQ(frame_filter(8, "/b/resources/font.ttf"),
              "fps=1/8,drawtext=text='%{pts\\:hms}':x=50:y=100:fontsize=56:fontcolor=white:"
              "box=1:boxcolor=black@1:boxborderw=5:fontfile=\\'/b/resources/font.ttf\\'");
    // The value is wrapped in escaped quotes. A comma gains a backslash and a backslash is
    // doubled, while a colon is left alone; a quote closes the quoting, adds an escaped quote and
    // reopens it.
    EXPECT_EQ(filter_graph_value("/a,b:c'd\\e"), "\\'/a\\,b:c\\'\\\\\\'\\'d\\\\e\\'");
    // Every percent sign is doubled so the image pattern reads it literally, e.g. "%d" becomes
    // "%%d".
    EXPECT_EQ(image_pattern_literal("/x/%d 100%/"), "/x/%%d 100%%/");
}

TEST(VideoNamingValues, DurationTextParsesAsADecimalNumber) {
    // A sign, an exponent and a leading dot are accepted; spaces, hex, two signs and two dots are
    // refused, and empty text has its own message.
    const std::vector<std::pair<std::string, Result<double>>> cases = {
        {"12.5", 12.5},
        {"301.000000", 301},
        {"+2", 2},
        {"1e3", 1000},
        {".5", 0.5},
        {"abc", fail("invalid float literal")},
        {" 1", fail("invalid float literal")},
        {"1.2.3", fail("invalid float literal")},
        {"+-1", fail("invalid float literal")},
        {"0x10", fail("invalid float literal")},
        {"", fail("cannot parse float from empty string")},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_float(text);
        // Comparing success first stops the test before a value is read from a result that holds
        // an error, or the reverse.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(*parsed, *expected) << text;
        } else {
            EXPECT_EQ(parsed.error().message(), expected.error().message()) << text;
        }
    }
}

TEST(VideoNamingValues, SoundAndDurationFromTheProbeData) {
    struct Case {
        const char* probe;
        Result<bool> sound;
        Result<double> duration;
    };
    // Sound means some stream whose codec_type is exactly "audio". "Audio", non-object entries and
    // an empty list all mean no sound, and streams that are missing or not a list are an error.
    // The duration must be text: the number 12 counts as not found, and "x" fails to parse.
    const std::vector<Case> cases = {
        {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":"9.5"}})",
         true, 9.5},
        {R"({"streams":[{"codec_type":"Audio"},7,{"codec_type":1}],"format":{"duration":"1"}})",
         false, 1},
        {R"({"format":{"duration":"x"}})", fail("Streams not found in video metadata"),
         fail("invalid float literal")},
        {R"({"streams":{},"format":{}})", fail("Streams not found in video metadata"),
         fail("Duration not found in video metadata")},
        {R"({"streams":[],"format":{"duration":12}})", false,
         fail("Duration not found in video metadata")},
        {R"({"streams":[]})", false, fail("Duration not found in video metadata")},
    };
    for (const Case& c : cases) {
        const Json probe = Json::parse(c.probe);
        auto sound = video_has_sound(probe);
        ASSERT_EQ(sound.has_value(), c.sound.has_value()) << c.probe;
        if (sound) {
            EXPECT_EQ(*sound, *c.sound) << c.probe;
        } else {
            EXPECT_EQ(sound.error().message(), c.sound.error().message());
        }
        auto duration = video_duration(probe);
        ASSERT_EQ(duration.has_value(), c.duration.has_value()) << c.probe;
        if (duration) {
            EXPECT_EQ(*duration, *c.duration) << c.probe;
        } else {
            EXPECT_EQ(duration.error().message(), c.duration.error().message());
        }
    }
}

TEST_F(VideoNaming, ShortVideoWithSound) {
    // A grey picture, so the stamp is all that changes from frame to frame.
    const std::string path = video("Demo.mov", 10, true, "320x240", "color=c=gray");
    answer_with_name("Demo.mov");
    auto answer = name_video(path);
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->new_file_name, "Named Demo.mov");

    // 10 s at one frame every 2 s, and the one clip of the whole sound.
    EXPECT_EQ(entries_of(work),
              (std::vector<std::string>{"full_audio_clip.wav", "image1.jpg", "image2.jpg",
                                        "image3.jpg", "image4.jpg", "image5.jpg"}));
    // The whole sound as one 16-bit PCM, 16 kHz, mono clip, within 0.1 s of the video's 10 s.
    const Json clip = clip_format(work / "full_audio_clip.wav");
    EXPECT_EQ(clip["codec"], "pcm_s16le");
    EXPECT_EQ(clip["rate"], "16000");
    EXPECT_EQ(clip["channels"], 1);
    EXPECT_NEAR(clip["seconds"].get<double>(), 10, 0.1);

    // The stamp: an opaque black box with white text near the top left corner.
    const std::string first = grey_pixels(work / "image1.jpg");
    const std::string second = grey_pixels(work / "image2.jpg");
    // grey_pixels gives one byte per pixel in row-major order, so 320x240 is 76800 bytes and pixel
    // (x, y) is at y*320+x.
    ASSERT_EQ(first.size(), 320u * 240u);
    auto pixel = [](const std::string& p, int x, int y) {
        return static_cast<unsigned char>(p[y * 320 + x]);
    };
    // The text starts at (50, 100) and the box border is 5 pixels, so (47, 97) lies inside the
    // black border just above and left of the text.
    EXPECT_LT(pixel(first, 47, 97), 40) << "box corner";
    EXPECT_NEAR(pixel(first, 300, 220), 128, 20) << "the picture itself";
    int bright = 0;
    int differing = 0;
    // The scan starts at the text origin and covers the stamp. Bright pixels over 200 are text,
    // and a change of more than 100 between frames 1 and 2 comes from the differing time.
    for (int y = 100; y < 160; ++y) {
        for (int x = 50; x < 310; ++x) {
            bright += pixel(first, x, y) > 200;
            differing += std::abs(pixel(first, x, y) - pixel(second, x, y)) > 100;
        }
    }
    EXPECT_GT(bright, 100) << "white text";
    EXPECT_GT(differing, 20) << "each frame has its own time";

    const auto requests = service.service_requests();
    // Exactly one request is sent for the whole video.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/rename_video");
    const Json body = requests[0].json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // The keys are compared as an ordered list, so the body's key order is checked too.
    EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "base64", "transcriptions", "api_config",
                                              "file_rename_preference_prompt", "meta"}));
    EXPECT_EQ(body["file_name"], "Demo.mov");
    // Five frames, one per image file in the work folder.
    ASSERT_EQ(body["base64"].size(), 5u);
    for (const Json& frame : body["base64"])
        EXPECT_TRUE(frame.get<std::string>().starts_with("/9j/"));
    // A 10 s video has only the full clip; the fake transcriber answers "heard" plus the clip's
    // file name.
    EXPECT_EQ(to_compact_json(body["transcriptions"]),
              R"({"first_clip_transcription":null,"last_clip_transcription":null,)"
              R"("full_clip_transcription":"heard full_audio_clip.wav\n"})");
    // Both settings are sent as null in this setup.
    EXPECT_EQ(body["api_config"], Json());
    EXPECT_EQ(body["file_rename_preference_prompt"], Json());
    ASSERT_EQ(body["meta"].size(), 1u);
    // The same probe is run again so the body's meta can be compared with the prober's own output.
    auto probe = run_program(
        ffprobe_program(),
        {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path}, true);
    ASSERT_TRUE(probe);
    EXPECT_EQ(to_compact_json(body["meta"]["ffprobe"]),
              to_compact_json(Json::parse(probe->standard_output)))
        << "the probe data unchanged, in its key order";

    const auto progress = published_progress(path);
    // Progress starts and ends with an empty text, which stages reports as "none".
    EXPECT_EQ(stages(progress),
              (std::vector<std::string>{
                  "none", "Extracting images from video ", "Extracting audio clips from video ",
                  "Preparing the transcription process...", "Transcribing audio clip ", "none"}));
    // Every text other than the empty ones and "Preparing..." ends with a percentage with two
    // decimals.
    const std::regex form(R"(.* \d+\.\d\d%)");
    for (const auto& text : progress) {
        if (text.empty() || text.starts_with("Preparing")) continue;
        EXPECT_TRUE(std::regex_match(text, form)) << text;
    }
    // The last text before the final clear is the transcription at 100%.
    EXPECT_EQ(progress[progress.size() - 2], "Transcribing audio clip 100.00%");
    // After success the entry's progress is cleared while rename_in_progress stays set.
    EXPECT_EQ(queue[0].progress, std::nullopt);
    EXPECT_EQ(queue[0].rename_in_progress, true);
}

TEST_F(VideoNaming, VideoWithoutSoundIsNotTranscribed) {
    const std::string path = video("Silent.mov", 4, false);
    answer_with_name("Silent.mov");
    auto answer = name_video(path);
    ASSERT_TRUE(answer) << answer.error().report();
    // Without sound no clip is written, so the work folder holds only frames.
    for (const auto& entry : entries_of(work)) EXPECT_TRUE(entry.ends_with(".jpg")) << entry;
    EXPECT_TRUE(whisper->calls().empty());
    const Json body = service.service_requests().at(0).json();
    // The whole transcriptions value is null, not an object of three nulls.
    EXPECT_EQ(body["transcriptions"], Json());
    EXPECT_EQ(body["base64"].size(), entries_of(work).size());
    for (const auto& text : published_progress(path))
        EXPECT_FALSE(text.starts_with("Preparing") || text.starts_with("Transcribing")) << text;
}

TEST_F(VideoNaming, FiveMinutesIsOneFullClip) {
    // Exactly 300 s stays one full clip; with 300/6 = 50 s between frames it gives 6 frames.
    const std::string path = copy_in(long_video(300), "Exact.mov");
    answer_with_name("Exact.mov");
    auto answer = name_video(path);
    ASSERT_TRUE(answer) << answer.error().report();
    const auto calls = whisper->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The argument at index 3 of a transcriber call is the clip's path.
    EXPECT_EQ(calls[0][3], (work / "full_audio_clip.wav").string());
    EXPECT_NEAR(clip_format(work / "full_audio_clip.wav")["seconds"].get<double>(), 300, 0.1);
    const Json body = service.service_requests().at(0).json();
    EXPECT_EQ(body["transcriptions"]["full_clip_transcription"], "heard full_audio_clip.wav\n");
    EXPECT_EQ(body["transcriptions"]["first_clip_transcription"], Json());
    EXPECT_EQ(body["base64"].size(), 6u);
}

TEST_F(VideoNaming, LongerVideoIsCutIntoItsFirstAndLastFiveMinutes) {
    // At 301 s the sound is split into a first and a last clip of 300 s each, and no full clip is
    // made.
    const std::string path = copy_in(long_video(301), "Long.mov");
    answer_with_name("Long.mov");
    auto answer = name_video(path);
    ASSERT_TRUE(answer) << answer.error().report();
    for (const char* clip : {"first_audio_clip.wav", "last_audio_clip.wav"}) {
        const Json format = clip_format(work / clip);
        EXPECT_EQ(format["codec"], "pcm_s16le") << clip;
        EXPECT_EQ(format["rate"], "16000") << clip;
        EXPECT_EQ(format["channels"], 1) << clip;
        EXPECT_NEAR(format["seconds"].get<double>(), 300, 0.1) << clip;
    }
    EXPECT_FALSE(fs::exists(work / "full_audio_clip.wav"));
    const auto calls = whisper->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0][3], (work / "first_audio_clip.wav").string());
    EXPECT_EQ(calls[1][3], (work / "last_audio_clip.wav").string());
    const Json body = service.service_requests().at(0).json();
    EXPECT_EQ(to_compact_json(body["transcriptions"]),
              R"({"first_clip_transcription":"heard first_audio_clip.wav\n",)"
              R"("last_clip_transcription":"heard last_audio_clip.wav\n",)"
              R"("full_clip_transcription":null})");

    std::vector<std::string> transcribing;
    for (const auto& text : published_progress(path))
        if (text.starts_with("Transcribing")) transcribing.push_back(text);
    // Each clip advances the transcription progress in steps, ending at 100%.
    EXPECT_EQ(transcribing,
              (std::vector<std::string>{
                  "Transcribing audio clip 20.00%", "Transcribing audio clip 50.00%",
                  "Transcribing audio clip 70.00%", "Transcribing audio clip 100.00%"}));
}

TEST_F(VideoNaming, TranscriberThatFailsLeavesTheTranscriptEmpty) {
    // The fake transcriber is changed, then installed again so the new settings take effect.
    whisper->say_clip_name = false;
    whisper->exit_status = 1;
    whisper->stderr_lines = {};
    whisper->install();
    const std::string path = video("Quiet.mov", 3, true);
    answer_with_name("Quiet.mov");
    auto answer = name_video(path);
    ASSERT_TRUE(answer) << answer.error().report();
    // A failed transcription still lets naming finish, and the transcript is an empty string
    // rather than null.
    EXPECT_EQ(service.service_requests().at(0).json()["transcriptions"]["full_clip_transcription"],
              "");
}

TEST_F(VideoNaming, FailuresEndTheCallBeforeTheRequest) {
    struct Case {
        std::string name;
        std::function<std::string()> prepare;  // gives the video's path
        std::string message;
        std::string stdout_starts_with;
    };
    const std::vector<Case> cases = {
        // The prober says "{}" of a file it cannot read.
        {"not a video",
         [&] {
             // Text under a video name, which the prober reads as having no streams.
             std::ofstream(videos / "notes.mp4") << "plain text";
             return (videos / "notes.mp4").string();
         },
         "Streams not found in video metadata", ""},
        {"prober output that is not JSON",
         [&] {
             fs::remove(bundle / "binaries/ffprobe");
             // The prober is replaced by a script that prints cut-off JSON; owner_all makes it
             // executable.
             std::ofstream(bundle / "binaries/ffprobe") << "#!/bin/sh\necho '{\"streams\":'\n";
             fs::permissions(bundle / "binaries/ffprobe", fs::perms::owner_all);
             return video("e.mov", 2, true);
         },
         "Failed to parse ffprobe output as JSON", ""},
        {"no ffprobe",
         [&] {
             fs::remove(bundle / "binaries/ffprobe");
             return video("a.mov", 2, true);
         },
         "failed to create `ffprobe` binary command",
         "Error: ==-====> failed to create `ffprobe` binary command: "},
        {"no ffmpeg",
         [&] {
             fs::remove(bundle / "binaries/ffmpeg");
             return video("b.mov", 2, true);
         },
         "Failed to create `ffmpeg` binary command", ""},
        {"no whisper",
         [&] {
             fs::remove(bundle / "binaries/whisper");
             return video("c.mov", 2, true);
         },
         "Failed to transcribe audio, error: failed to create `whisper` binary command", ""},
        {"whisper gone after the first clip",
         [&] {
             // The transcriber removes itself after its first run, and a 301 s video needs two
             // runs, so the second one fails.
             whisper->vanish_after_first_run = true;
             whisper->install();
             return copy_in(long_video(301), "d.mov");
         },
         "Failed to transcribe audio, error: failed to create `whisper` binary command", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle puts back any program an earlier case removed.
        lay_out_fresh_bundle();
        const std::string path = c.prepare();
        ::testing::internal::CaptureStdout();
        auto answer = name_video(path);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message(), c.message);
        // Only the missing-prober case prints anything; every other failure is silent on standard
        // output.
        if (c.stdout_starts_with.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(out.starts_with(c.stdout_starts_with)) << out;
        }
        // No case reaches the naming service.
        EXPECT_TRUE(service.service_requests().empty());
    }
}

TEST_F(VideoNaming, ServiceRefusals) {
    struct Case {
        Answer answer;
        std::string message;
        std::vector<std::string> notifications;
    };
    // A 500 status whose body has no error text.
    Answer no_error_text;
    no_error_text.status = 500;
    no_error_text.body = R"({"detail":"x"})";
    // A success status whose body has no rename answer.
    Answer no_response;
    no_response.body = R"({"ok":true})";
    const std::vector<Case> cases = {
        {FakeNamingService::error_answer(500, "Bad video"),
         "Bad video",
         {"Bad video", "Bad video"}},
        {no_error_text, "", {"", ""}},
        {no_response, "", {}},
    };
    // One silent 2 s video serves every case.
    const std::string path = video("Refused.mov", 2, false);
    for (const Case& c : cases) {
        lay_out_fresh_bundle();
        // Notifications are counted first so only this run's are compared.
        const std::size_t before = app.events_named("notification").size();
        service.answer_next(c.answer);
        auto answer = name_video(path);
        ASSERT_FALSE(answer);
        // A misshapen answer fails with the JSON reader's own words.
        if (!c.notifications.empty()) {
            EXPECT_EQ(answer.error().message(), c.message);
        }
        std::vector<std::string> notified;
        const auto events = app.events_named("notification");
        for (std::size_t i = before; i < events.size(); ++i)
            notified.push_back(events[i].get<std::string>());
        EXPECT_EQ(notified, c.notifications) << c.message;
    }
}

}  // namespace
}  // namespace quillory
