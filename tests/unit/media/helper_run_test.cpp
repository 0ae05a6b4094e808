/*
 * Exercises the helpers that build ffmpeg arguments, parse transcriber progress, follow child
 * process output and run the bundled ffprobe, ffmpeg and whisper programs. Reader tests spawn a
 * small shell script through child() and pass it to await_output_reader with a reader that is
 * expected to call its FinishSignal. Readers publish progress to a SharedQueue copy, and each
 * update shows up as a rename-selected-files event on the RecordingAppHandle. Transcription tests
 * install the FakeTranscriber from MediaFixture, except one that runs the real whisper without its
 * model.
 */
#include "media/helper_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <limits>
#include <regex>
#include <stdexcept>

#include "media/transcription.hpp"
#include "media_fixture.hpp"
#include "platform/program_run.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
namespace fs = std::filesystem;

// Adds one queue entry for Demo.mov. Readers update a copy of it, so tests can check that this
// original stays untouched.
class HelperRun : public MediaFixture {
protected:
    const std::string video = (videos / "Demo.mov").string();
    std::vector<RenameResponse> queue = {fresh_queue_entry(video)};

    // A child that writes the shell script's output, for reader tests.
    std::unique_ptr<ChildProcess> child(const std::string& script) {
        auto started = ChildProcess::spawn("/bin/sh", {"-c", script}, app.children);
        // Throwing turns a failed spawn into a test failure carrying the error report, instead of
        // a missing child.
        if (!started) throw std::runtime_error(started.error().report());
        return std::move(*started);
    }
    // Creates count empty files named image0 up to image{count-1}. Only the number of entries
    // matters to the folder readers.
    void add_entries(const fs::path& folder, int count) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) std::ofstream(folder / ("image" + std::to_string(i)));
    }
};

TEST_F(HelperRun, ClipArgumentsByKind) {
    struct Case {
        AudioClipType type;
        double duration;
        std::vector<std::string> middle;  // between "pcm_s16le" and the output path
    };
    // For first and last clips the clip spans 300 seconds. A last clip seeks to the duration minus
    // 300: 312.5 gives -ss 12.5, while 300.1 gives the exact double difference
    // 0.10000000000002274, printed in its shortest form.
    const std::vector<Case> cases = {
        {AudioClipType::full, 120, {}},
        {AudioClipType::first, 400, {"-t", "300"}},
        {AudioClipType::last, 400, {"-ss", "100", "-t", "300"}},
        {AudioClipType::last, 312.5, {"-ss", "12.5", "-t", "300"}},
        {AudioClipType::last, 300.1, {"-ss", "0.10000000000002274", "-t", "300"}},
    };
    for (const Case& c : cases) {
        auto args = get_ffmpeg_args_command_based_on_audio_clip_type(c.type, c.duration, video,
                                                                     work, "clip.wav");
        ASSERT_TRUE(args) << args.error().report();
        std::vector<std::string> expected = {"-i",  video, "-ar",  "16000",
                                             "-ac", "1",   "-c:a", "pcm_s16le"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back((work / "clip.wav").string());
        EXPECT_EQ(*args, expected) << c.duration;
    }
    // A work folder path that the function cannot turn into text makes it fail before any
    // arguments are returned.
    auto bad = get_ffmpeg_args_command_based_on_audio_clip_type(AudioClipType::full, 10, video,
                                                                "/tmp/\xff", "clip.wav");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Invalid output path");
}

TEST_F(HelperRun, ShortestDecimalsHaveNoExponent) {
    // Shortest round-trip decimals are written out in full, so 1e21 and 1e-6 never reach a command
    // line in exponent form.
    EXPECT_EQ(shortest_decimal(100), "100");
    EXPECT_EQ(shortest_decimal(12.5), "12.5");
    EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
    EXPECT_EQ(shortest_decimal(0.000001), "0.000001");
}

TEST_F(HelperRun, ProgressLines) {
    // A match is the word progress, optional whitespace, =, optional whitespace, then digits
    // directly followed by %. The first complete match wins, so an incomplete "progress = 7 then"
    // is skipped in favour of the later 8%. Leading zeros are dropped, a digit run too large for a
    // double becomes infinity, and a run with no % gives nothing.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"whisper_print_progress_callback: progress =  45%", 45},
        {"progress = 100%", 100},
        {"progress=7%", 7},
        {"progress = 7 %", std::nullopt},
        {"progress = 7.5%", std::nullopt},
        {"progress = %", std::nullopt},
        {"no progress here", std::nullopt},
        {"progress = 3% then progress = 9%", 3},
        {"progress = 7 then progress =\t8%", 8},
        {"progressprogress = 2%", 2},
        {"progress = " + std::string(40000, '9'), std::nullopt},
        {"progress = " + std::string(40000, '0') + "12%", 12},
        {"progress = " + std::string(40000, '9') + "%", std::numeric_limits<double>::infinity()},
        {"progress" + std::string(40000, ' ') + "= 5%", 5},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(parse_progress(line), expected) << line;
}

TEST_F(HelperRun, TranscriptionProgressSharesTheWholeBetweenTwoClips) {
    ConvertedAudioClipsTranscription none;
    ConvertedAudioClipsTranscription first_done;
    first_done.first_clip_transcription = "words";
    // The second argument marks a single-clip run, whose percent passes through capped at 100, so
    // 150 gives 100. With two clips each clip gets half: 40 percent of the first clip gives 20,
    // and 40 percent of the second, once the first has text, gives 50 + 20 = 70.
    EXPECT_EQ(transcription_progress(45, true, none), 45);
    EXPECT_EQ(transcription_progress(150, true, none), 100);
    EXPECT_EQ(transcription_progress(40, false, none), 20);
    EXPECT_EQ(transcription_progress(40, false, first_done), 70);
    EXPECT_EQ(transcription_progress(100, false, first_done), 100);
}

TEST_F(HelperRun, TranscriptRecordKeepsItsKeysInOrder) {
    ConvertedAudioClipsTranscription only_full;
    only_full.full_clip_transcription = "all of it";
    // Keys come out in a fixed order, first, then last, then full, with unset transcripts written
    // as null.
    EXPECT_EQ(to_compact_json(to_json(only_full)),
              R"({"first_clip_transcription":null,"last_clip_transcription":null,)"
              R"("full_clip_transcription":"all of it"})");
}

TEST_F(HelperRun, FolderReadersCountEveryEntryAgainstTheExpectedCount) {
    struct Case {
        int entries;
        double expected;
        std::string_view prefix;
        std::string text;
    };
    // The percent is entries divided by expected, capped at 100 and printed with two decimals. For
    // example, 3 of 6 gives 50.00, 4 of 6 gives 66.67 and 9 of 6 gives 100.00.
    const std::vector<Case> cases = {
        {0, 6, k_frame_progress_prefix, "Extracting images from video 0.00%"},
        {3, 6, k_frame_progress_prefix, "Extracting images from video 50.00%"},
        {6, 6, k_frame_progress_prefix, "Extracting images from video 100.00%"},
        {9, 6, k_frame_progress_prefix, "Extracting images from video 100.00%"},
        {1, 2, k_clip_progress_prefix, "Extracting audio clips from video 50.00%"},
        {2, 2, k_clip_progress_prefix, "Extracting audio clips from video 100.00%"},
        {4, 6, k_frame_progress_prefix, "Extracting images from video 66.67%"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = work / std::to_string(n++);
        add_entries(folder, c.entries);
        // Swapping image0 for a sub-folder keeps the count the same, which shows that every
        // directory entry counts, not only files.
        if (c.entries > 0) {
            fs::remove(folder / "image0");
            fs::create_directories(folder / "a sub-folder counts too");
        }
        // The reader works on this copy, and the fixture's queue must stay unchanged.
        SharedQueue copy;
        copy.list = queue;
        const FolderProgress how{c.prefix, c.expected, k_images_listing_error_line, ""};
        const std::size_t before = app.events_named("rename-selected-files").size();
        // The script writes one line to each stream, so the reader sees three events: two lines
        // and the termination.
        auto done = await_output_reader(child("echo out; echo err >&2"), k_ffmpeg_run,
                                        [&](ChildProcess& events, FinishSignal finished) {
                                            read_folder_progress(events, app, folder, video, copy,
                                                                 how, std::move(finished));
                                        });
        ASSERT_TRUE(done);
        // One update per event: two lines and the termination.
        const auto events = app.events_named("rename-selected-files");
        ASSERT_EQ(events.size() - before, 3u) << c.text;
        EXPECT_EQ(events.back()[0]["progress"], c.text);
        EXPECT_EQ(events.back()[0]["rename_in_progress"], true);
        EXPECT_EQ(copy.list[0].progress, c.text);
    }
    EXPECT_EQ(queue[0].progress, std::nullopt) << "the run's own queue is left alone";
}

TEST_F(HelperRun, FolderReaderThatCannotListStopsAtOnce) {
    for (const bool clips : {false, true}) {
        SharedQueue copy;
        copy.list = queue;
        const FolderProgress how =
            clips ? FolderProgress{k_clip_progress_prefix, 2, k_clips_listing_error_line,
                                   k_clips_listing_failed}
                  : FolderProgress{k_frame_progress_prefix, 6, k_images_listing_error_line, ""};
        ::testing::internal::CaptureStderr();
        // The folder does not exist, so listing fails on the first event and no update is ever
        // published. The clip reader prints its own fixed text, while the image reader prints the
        // OS error.
        auto done = await_output_reader(child("echo a; echo b; echo c"), k_ffmpeg_run,
                                        [&](ChildProcess& events, FinishSignal finished) {
                                            read_folder_progress(events, app, work / "gone", video,
                                                                 copy, how, std::move(finished));
                                        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done);
        EXPECT_EQ(err, clips ? "Error reading clips directory: Failed to read clips directory\n"
                             : "Error reading images directory: No such file or directory (os "
                               "error 2)\n");
        EXPECT_TRUE(app.events_named("rename-selected-files").empty());
    }
}

TEST_F(HelperRun, ProbeReaderKeepsEveryStandardOutputLine) {
    SharedText text;
    // Only standard output is kept, each line with a newline added, including the last line, which
    // the script prints without one.
    auto done = await_output_reader(child("echo '{'; echo noise >&2; printf '}'"), k_probe_run,
                                    [&](ChildProcess& events, FinishSignal finished) {
                                        read_probe_output(events, text, std::move(finished));
                                    });
    ASSERT_TRUE(done);
    EXPECT_EQ(text.text, "{\n}\n");
}

TEST_F(HelperRun, ReaderThatEndsWithoutItsSignalFailsTheWait) {
    ::testing::internal::CaptureStderr();
    // The reader throws without calling its FinishSignal, and the wait then reports that the
    // signal never came.
    auto done = await_output_reader(
        child("echo a"), k_transcription_run,
        [](ChildProcess&, FinishSignal) { throw std::runtime_error("reader broke"); });
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(),
              "Failed to receive finish signal from whisper output processing task");
}

TEST_F(HelperRun, TranscriptionRunWithTheFakeTranscriber) {
    // Standard output becomes the transcript. Standard error lines feed progress, where noise is
    // ignored and 150 percent is capped at 100.
    whisper->stdout_lines = {"Hello", "world"};
    whisper->stderr_lines = {"whisper_print_progress_callback: progress =  45%", "noise",
                             "progress = 150%"};
    whisper->say_clip_name = false;
    whisper->install();
    const fs::path clip = work / "full_audio_clip.wav";
    auto text = transcribe_clip(app, queue, video, clip, {}, true);
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(*text, "Hello\nworld\n");
    const auto calls = whisper->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-m", (bundle / "resources/small.bin").string(),
                                                  "-f", clip.string(), "--no-prints",
                                                  "--print-progress", "--no-timestamps"}));
    EXPECT_EQ(published_progress(video),
              (std::vector<std::string>{"Transcribing audio clip 45.00%",
                                        "Transcribing audio clip 100.00%"}));
    // Once the run ends, the entry's progress is cleared back to null.
    EXPECT_EQ(queue[0].progress, std::nullopt);
}

TEST_F(HelperRun, TranscriberThatFailsGivesAnEmptyTranscript) {
    whisper->say_clip_name = false;
    whisper->stderr_lines = {"error: something"};
    // A non-zero exit still succeeds, with an empty transcript, unlike a failure to start.
    whisper->exit_status = 3;
    whisper->install();
    auto text = transcribe_clip(app, queue, video, work / "c.wav", {}, false);
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(*text, "");
}

TEST_F(HelperRun, CreationAndStartFailuresByRun) {
    struct Case {
        const quillory::HelperRun* run;
        bool executable_is_garbage;  // present and executable, but no program
        std::string message;
    };
    // Deleting the program makes creating the command fail. A present but invalid executable lets
    // creation pass and spawning fail. The message wording differs per run, and errors_carry_cause
    // says whether a cause is attached.
    const std::vector<Case> cases = {
        {&k_probe_run, false, "failed to create `ffprobe` binary command"},
        {&k_probe_run, true, "failed to spawn `ffprobe` command"},
        {&k_ffmpeg_run, false, "Failed to create `ffmpeg` binary command"},
        {&k_ffmpeg_run, true, "Failed to spawn `ffmpeg` command"},
        {&k_transcription_run, false, "failed to create `whisper` binary command"},
        {&k_transcription_run, true, "Failed to spawn sidecar"},
    };
    for (const Case& c : cases) {
        const fs::path program = bundle / "binaries" / std::string(c.run->executable);
        fs::remove(program);
        if (c.executable_is_garbage) {
            std::ofstream(program) << "\x7f"
                                      "not a program";
            ::chmod(program.c_str(), 0755);
        }
        Result<void> outcome = create_helper_command(app, *c.run);
        if (outcome) {
            auto started = spawn_helper_command(app, *c.run, {});
            outcome = started ? Result<void>() : std::unexpected(started.error());
        }
        ASSERT_FALSE(outcome) << c.message;
        EXPECT_EQ(outcome.error().message(), c.message);
        EXPECT_EQ(outcome.error().causes().empty(), !c.run->errors_carry_cause) << c.message;
    }
    // The loop leaves the whisper executable invalid, so transcription fails with the spawn error
    // instead of giving an empty transcript.
    auto text = transcribe_clip(app, queue, video, work / "c.wav", {}, true);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "Failed to spawn sidecar");
}

TEST_F(HelperRun, RealWhisperWithoutAModelEndsAtOnceWithNothingHeard) {
    install_real_whisper(bundle);
    const fs::path clip = work / "full_audio_clip.wav";
    // ffmpeg writes a two-second sine tone as 16 kHz mono PCM, the same format the clip arguments
    // produce.
    auto made = run_program(ffmpeg_program(),
                            {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                             "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", clip.string()},
                            false);
    ASSERT_TRUE(made && made->exit_status == 0);

    // What the program says, seen on its own streams.
    auto direct =
        ChildProcess::spawn(bundle / "binaries/whisper",
                            {"-m", (bundle / "resources/small.bin").string(), "-f", clip.string(),
                             "--no-prints", "--print-progress", "--no-timestamps"},
                            app.children);
    ASSERT_TRUE(direct);
    std::string err;
    std::string out;
    std::optional<int> code;
    while (auto event = (*direct)->next_event()) {
        if (event->kind == ChildEvent::Kind::stderr_line) err += event->text + "\n";
        if (event->kind == ChildEvent::Kind::stdout_line) out += event->text + "\n";
        if (event->kind == ChildEvent::Kind::terminated) code = event->code;
    }
    EXPECT_NE(err.find("error: failed to initialize whisper context"), std::string::npos) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(code, 3);

    // The run is awaited on another thread with a timeout. On a hang, all registered children are
    // killed so the thread can finish before the test fails.
    auto run = std::async(std::launch::async,
                          [&] { return transcribe_clip(app, queue, video, clip, {}, true); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        app.children->kill_all();
        FAIL() << "the transcription run hung";
    }
    auto text = run.get();
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(*text, "");
}

TEST_F(HelperRun, CleanupRemovesTheWorkFolderWhole) {
    add_entries(work / "inner", 3);
    std::ofstream(work / "image1.jpg") << "x";
    // Removal is recursive and takes nested folders and files. A second call finds nothing and
    // fails with the OS text.
    ASSERT_TRUE(cleanup_temp_dir(work.string()));
    EXPECT_FALSE(fs::exists(work));
    auto again = cleanup_temp_dir(work.string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillory
