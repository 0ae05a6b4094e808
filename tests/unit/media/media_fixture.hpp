#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rename/rename_response.hpp"
#include "rename/service_request.hpp"
#include "support/fake_naming_service.hpp"
#include "support/media_bundle.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory::testing {

// A video's surroundings: an app data folder, a bundle with the real ffmpeg,
// ffprobe and font and a fake transcriber, a work folder, and the fake naming
// service, which the environment points requests at.
class MediaFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path app_data = dir / "app";
    std::filesystem::path bundle = dir / "bundle";
    std::filesystem::path videos = dir / "videos";
    std::filesystem::path work = dir / "work";
    FakeNamingService service;
    RecordingAppHandle app{app_data, bundle};
    std::optional<FakeTranscriber> whisper;

    void SetUp() override {
        std::filesystem::create_directories(app_data / "conf");
        std::filesystem::create_directories(videos);
        std::filesystem::create_directories(work);
        lay_out_media_bundle(bundle);
        whisper.emplace(bundle);
        setenv(k_service_url_variable, service.base_url().c_str(), 1);
        setenv(k_service_token_variable, "test-token", 1);
    }
    // The bundle and the work folder as new, for the next case of a table.
    void lay_out_fresh_bundle() {
        std::filesystem::remove_all(bundle);
        lay_out_media_bundle(bundle);
        whisper.emplace(bundle);
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
    }
    void TearDown() override {
        unsetenv(k_service_url_variable);
        unsetenv(k_service_token_variable);
    }

    // The progress texts the pages saw for the entry of path, in order (null as "").
    std::vector<std::string> published_progress(const std::string& path) const {
        std::vector<std::string> out;
        for (const Json& queue : app.events_named("rename-selected-files")) {
            for (const Json& entry : queue) {
                if (entry["file_name"] != path) continue;
                out.push_back(entry["progress"].is_string() ? entry["progress"].get<std::string>()
                                                            : "");
            }
        }
        return out;
    }

    std::vector<std::string> entries_of(const std::filesystem::path& folder) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
};

}  // namespace quillory::testing
