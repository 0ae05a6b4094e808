/*
 * Runs the video path of get_new_names_gpt end to end against generated test videos, the fake
 * naming service and a fake transcriber, and tests save_thumbnail on its own. The run helper
 * installs run_video_branch before each call. The checks cover the renamed file, the queue entry,
 * notifications, requests sent to the service, the thumbnail under app data, and that no temp work
 * folder is left behind.
 */
#include "media/video_branch.hpp"

#include <gtest/gtest.h>

#include "media_fixture.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;
namespace fs = std::filesystem;

class VideoBranch : public MediaFixture {
protected:
    // Thumbnails are stored here, named after the video's new file name plus .jpg.
    fs::path thumbnails = app_data / "thumbnails/videos";

    Result<std::vector<RenameResponse>> run(const std::vector<std::string>& paths,
                                            std::vector<RenameResponse>& queue) {
        // The branch is set before every call so that each run goes through run_video_branch.
        set_video_branch(&run_video_branch);
        return get_new_names_gpt(paths, queue, app);
    }
    std::vector<std::string> temp_folders() const {
        // Before the first run the temp folder may not exist yet, which counts as having no work
        // folders.
        if (!fs::exists(app_data / "temp")) return {};
        return entries_of(app_data / "temp");
    }
    static std::vector<RenameResponse> queue_for(const std::vector<std::string>& paths) {
        std::vector<RenameResponse> queue;
        for (const auto& p : paths) queue.push_back(fresh_queue_entry(p));
        return queue;
    }
};

TEST_F(VideoBranch, RenamedVideoKeepsAFrameAsItsThumbnail) {
    const fs::path clip = videos / "Clip.MOV";
    make_test_video(clip, 4, true);
    service.answer_next(
        FakeNamingService::rename_answer("Clip.MOV", "holiday", {}, "a beach", {"sea"}));
    auto queue = queue_for({clip.string()});
    ::testing::internal::CaptureStdout();
    auto results = run({clip.string()}, queue);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(results) << results.error().report();
    EXPECT_NE(out.find("Processing video file: " + clip.string() + "\n"), std::string::npos) << out;

    ASSERT_EQ(results->size(), 1u);
    // The new name keeps the original extension in its original case, so holiday becomes
    // holiday.MOV.
    EXPECT_EQ((*results)[0].new_file_name, "holiday.MOV");
    EXPECT_EQ((*results)[0].image_understanding, "a beach");
    EXPECT_TRUE(fs::exists(videos / "holiday.MOV"));
    EXPECT_EQ(queue[0].success, true);
    EXPECT_EQ(entries_of(thumbnails), std::vector<std::string>{"holiday.MOV.jpg"});
    // The thumbnail is one of the extracted frames, checked by its leading bytes.
    EXPECT_TRUE(read_file(thumbnails / "holiday.MOV.jpg").starts_with("\xff\xd8\xff"));
    EXPECT_TRUE(temp_folders().empty()) << "the work folder is gone";
}

TEST_F(VideoBranch, FailedVideoIsNotifiedMarkedAndLeavesNoWorkFolder) {
    const fs::path fake = videos / "broken.webm";
    std::ofstream(fake) << "not a video";
    auto queue = queue_for({fake.string()});
    ::testing::internal::CaptureStdout();
    auto results = run({fake.string()}, queue);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(results) << results.error().report();
    // A file that is not a video fails while its metadata is read, so the service is never asked
    // and no result is returned.
    EXPECT_TRUE(results->empty());
    EXPECT_EQ(queue[0].success, false);
    // The same text is set on the queue entry and sent once as a notification.
    EXPECT_EQ(queue[0].error, "Streams not found in video metadata");
    const auto notes = app.events_named("notification");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Streams not found in video metadata");
    EXPECT_TRUE(temp_folders().empty());
    EXPECT_TRUE(service.service_requests().empty());
}

TEST_F(VideoBranch, FailedRenameOnDiskLeavesNoWorkFolder) {
    const fs::path clip = videos / "a.mp4";
    make_test_video(videos / "a.mov", 2, false);
    fs::rename(videos / "a.mov", clip);
    // A name containing a slash cannot be used on disk, so the rename fails after the service
    // answers. The error goes to standard error, and no thumbnail folder is made.
    service.answer_next(FakeNamingService::rename_answer("a.mp4", "bad/name"));
    auto queue = queue_for({clip.string()});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto results = run({clip.string()}, queue);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(results) << results.error().report();
    EXPECT_TRUE(results->empty());
    EXPECT_TRUE(err.starts_with("Error: ")) << err;
    EXPECT_EQ(queue[0].success, false);
    EXPECT_TRUE(temp_folders().empty());
    EXPECT_FALSE(fs::exists(thumbnails));
}

TEST_F(VideoBranch, ThumbnailIsOneOfTheJpgFramesDirectlyInTheFolder) {
    // Only files directly in the folder whose extension is jpg, in any case, qualify. image1.JPG
    // does, while the .jpeg file, the file named jpg with no extension and the jpg in a sub-folder
    // do not.
    std::ofstream(work / "image1.JPG") << "frame one";
    std::ofstream(work / "image2.jpeg") << "not a frame";
    std::ofstream(work / "full_audio_clip.wav") << "sound";
    std::ofstream(work / "jpg") << "no extension";
    fs::create_directories(work / "inner");
    std::ofstream(work / "inner/image9.jpg") << "deeper";
    fs::create_directories(thumbnails);
    // An existing thumbnail with the same name is overwritten.
    std::ofstream(thumbnails / "trip.mp4.jpg") << "older thumbnail";

    ASSERT_TRUE(save_thumbnail(app, work, (videos / "trip.mp4").string()));
    EXPECT_EQ(read_file(thumbnails / "trip.mp4.jpg"), "frame one") << "replaced";

    fs::remove(work / "image1.JPG");
    auto none = save_thumbnail(app, work, (videos / "trip.mp4").string());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "No .jpg files found");

    // No .jpg file remains here either, yet the message is about the app dir, so that check comes
    // first.
    app.app_data_known = false;
    auto no_dir = save_thumbnail(app, work, (videos / "trip.mp4").string());
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().message(), "No app dir");
}

TEST_F(VideoBranch, EveryFrameCanBeTheThumbnail) {
    for (int i = 1; i <= 3; ++i) std::ofstream(work / ("image" + std::to_string(i) + ".jpg")) << i;
    std::set<std::string> picked;
    // The frame is picked at random. Up to 200 tries should turn up all three, so a frame that is
    // never chosen fails the test.
    for (int n = 0; n < 200 && picked.size() < 3; ++n) {
        ASSERT_TRUE(save_thumbnail(app, work, "/v/x.mov"));
        picked.insert(read_file(thumbnails / "x.mov.jpg"));
    }
    EXPECT_EQ(picked, (std::set<std::string>{"1", "2", "3"}));
}

TEST_F(VideoBranch, AppDataAndBundlePathsWithFfmpegSpecialsGetEveryFrameAndAThumbnail) {
    const fs::path source = videos / "Clip.mov";
    make_test_video(source, 4, false);
    // Each root gets its own clip, app data, bundle and transcriber, sharing the service endpoint.
    // It returns the size of the base64 field in the request sent, or 0 when no request was sent.
    auto frames_sent_for = [&](const fs::path& root) -> std::size_t {
        const fs::path clip = root / "Clip.mov";
        fs::create_directories(root);
        fs::copy_file(source, clip);
        RecordingAppHandle handle(root / "app", root / "bundle");
        fs::create_directories(root / "app" / "conf");
        lay_out_media_bundle(root / "bundle");
        FakeTranscriber transcriber(root / "bundle");
        handle.endpoint = app.endpoint;
        const std::size_t before = service.service_requests().size();
        service.answer_next(FakeNamingService::rename_answer("Clip.mov", "Named"));
        auto queue = queue_for({clip.string()});
        ::testing::internal::CaptureStdout();
        set_video_branch(&run_video_branch);
        auto results = get_new_names_gpt({clip.string()}, queue, handle);
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(results) << results.error().report();
        EXPECT_EQ(queue[0].success, true) << queue[0].error.value_or("");
        EXPECT_TRUE(fs::exists(root / "Named.mov"));
        EXPECT_TRUE(
            read_file(root / "app/thumbnails/videos/Named.mov.jpg").starts_with("\xff\xd8"));
        const auto requests = service.service_requests();
        if (requests.size() != before + 1) return 0;
        return requests.back().json()["base64"].size();
    };
    const std::size_t plain = frames_sent_for(dir / "plain");
    ASSERT_GE(plain, 4u);
    // Paths holding %, commas, colons, quotes, backslashes, brackets and semicolons must send as
    // many frames as the plain path. Afterwards no file named image... may remain anywhere under
    // the test folder.
    for (const std::string name : {"100%20 %d", "a,b:c", "it's back\\slash [x];y"}) {
        SCOPED_TRACE(name);
        const fs::path root = dir / ("in " + name);
        EXPECT_EQ(frames_sent_for(root), plain);
        // No frame was written anywhere but in the work folder, which is gone.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("image")) << entry.path();
    }
}

}  // namespace
}  // namespace quillory
