/*
 * Fakes external programs as shell scripts in a temporary bin folder that replaces PATH while the
 * object lives, then restores PATH or unsets it again. Each script records its arguments through
 * argument_recording_lines into a per-program .calls folder, and read_recorded_calls parses them
 * back for calls.
 */
#include "support/fake_programs.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillory::testing {

FakePrograms::FakePrograms() : bin_(dir_ / "bin") {
    std::filesystem::create_directories(bin_);
    // An unset PATH is told apart from an empty one, so the destructor can unset it again.
    if (const char* path = std::getenv("PATH")) {
        had_path_ = true;
        old_path_ = path;
    }
    ::setenv("PATH", bin_.c_str(), 1);
}

FakePrograms::~FakePrograms() {
    if (had_path_) {
        ::setenv("PATH", old_path_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

void FakePrograms::add(const std::string& name, const std::string& output, int status) {
    const std::filesystem::path record = dir_ / (name + ".calls");
    std::filesystem::create_directories(record);
    // The output lives in its own file and is printed with cat, so any bytes come out without
    // shell quoting.
    std::ofstream(dir_ / (name + ".out"), std::ios::binary) << output;
    // Only shell builtins and absolute paths: PATH holds nothing but this folder.
    std::ofstream script(bin_ / name);
    script << "#!/bin/sh\n"
           << argument_recording_lines(record) << "/bin/cat '" << (dir_ / (name + ".out")).string()
           << "'\n"
           << "exit " << status << "\n";
    script.close();
    ::chmod((bin_ / name).c_str(), 0755);
}

std::vector<std::vector<std::string>> FakePrograms::calls(const std::string& name) const {
    return read_recorded_calls(dir_ / (name + ".calls"));
}

std::string argument_recording_lines(const std::filesystem::path& folder) {
    const std::string record = folder.string();
    // The loop finds the first unused number, so the first call writes file 0 and the third writes
    // file 2.
    return "n=0\n"
           "while [ -e '" +
           record +
           "/'$n ]; do n=$((n+1)); done\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
           record + "/'$n\n";
}

std::vector<std::vector<std::string>> read_recorded_calls(const std::filesystem::path& folder) {
    std::vector<std::vector<std::string>> out;
    for (int n = 0; std::filesystem::exists(folder / std::to_string(n)); ++n) {
        std::ifstream in(folder / std::to_string(n), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        std::vector<std::string> arguments;
        std::size_t start = 0;
        // Every argument ends with a NUL, so an empty argument still shows up as an empty string.
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(text.substr(start, end - start));
        out.push_back(std::move(arguments));
    }
    return out;
}

}  // namespace quillory::testing
