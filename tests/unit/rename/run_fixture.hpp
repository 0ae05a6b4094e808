/*
 * Gives each rename test a fresh temporary layout: an app data folder with a conf subfolder, and a
 * separate folder of files to rename. It also supplies a fake naming service and a recording
 * handle already pointed at that service. Tests create inputs with add_file or add_image, run code
 * against app or a handle of their own, and then inspect the outcome through file_names, app_file
 * and queue_for.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rename/rename_response.hpp"
#include "rename/service_request.hpp"
#include "support/fake_naming_service.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace quillory::testing {

// A rename run's surroundings: an app data folder, a folder of files to rename
// and the fake naming service, which the handle points the run at.
class RunFixture : public ::testing::Test {
protected:
    // Must stay declared first. Members initialise in declaration order, and app_data and files
    // are built from dir.
    TempDir dir;
    std::filesystem::path app_data = dir / "app";
    std::filesystem::path files = dir / "files";
    FakeNamingService service;
    // Constructed after app_data, which it needs. Its endpoint is set in SetUp, so any handle made
    // inside a test needs one assigned too.
    RecordingAppHandle app{app_data};

    void SetUp() override {
        std::filesystem::create_directories(app_data / "conf");
        std::filesystem::create_directories(files);
        app.endpoint = service_endpoint();
    }

    // The credential callback always yields "test-token" and never fails.
    ServiceEndpoint service_endpoint() const {
        return {service.base_url(), [] { return Result<std::string>("test-token"); }};
    }

    std::string add_file(const std::string& name, const std::string& bytes) {
        const auto path = files / name;
        write_bytes(path, bytes);
        return path.string();
    }
    // Defaults to a 4x3 PNG; rename tests compare backups against png_image(4, 3).
    std::string add_image(const std::string& name, int width = 4, int height = 3) {
        return add_file(name, png_image(width, height));
    }
    void write_app_file(const std::string& name, const std::string& bytes) {
        write_bytes(app_data / name, bytes);
    }
    // Returns nullopt for a missing file, so absence is not confused with an empty file.
    std::optional<std::string> app_file(const std::string& name) const {
        if (!std::filesystem::exists(app_data / name)) return std::nullopt;
        return read_bytes(app_data / name);
    }

    // Builds the queue a run is expected to announce first: one fresh entry per path, in the given
    // order.
    static std::vector<RenameResponse> queue_for(const std::vector<std::string>& paths) {
        std::vector<RenameResponse> queue;
        for (const auto& p : paths) queue.push_back(fresh_queue_entry(p));
        return queue;
    }

    // Lists only the top level of files, folders included, sorted because directory order is
    // unspecified.
    std::vector<std::string> file_names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(files))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

}  // namespace quillory::testing
