#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillory::testing {

// A folder of fake programs that is the whole PATH while the object lives, so a
// program that is not added cannot be found. Each fake records its arguments.
// Shell lines that store the script's arguments as the next numbered file of
// folder, each argument ended by a NUL byte.
std::string argument_recording_lines(const std::filesystem::path& folder);
// The arguments stored so, in call order.
std::vector<std::vector<std::string>> read_recorded_calls(const std::filesystem::path& folder);

class FakePrograms {
public:
    FakePrograms();
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // A program that prints `output` on standard output and exits with `status`.
    void add(const std::string& name, const std::string& output = "", int status = 0);
    // The arguments of each call, in call order.
    std::vector<std::vector<std::string>> calls(const std::string& name) const;

    const std::filesystem::path& folder() const { return bin_; }

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::string old_path_;
    bool had_path_ = false;
};

}  // namespace quillory::testing
