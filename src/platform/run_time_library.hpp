#pragma once

#include <string>

namespace quillory {

// A shared library that the program opens on first use instead of having the
// loader map and relocate it before main. Found as a linked one would be:
// through the executable's run path, then the system's folders.
class RunTimeLibrary {
public:
    // flags as for dlopen.
    RunTimeLibrary(const char* file_name, int flags);

    bool loaded() const { return handle_ != nullptr; }
    // Why it did not load (the loader's text).
    const std::string& failure() const { return failure_; }
    // The address of a function or object of it, or null.
    void* find(const char* symbol) const;
    // For the forwarding functions that stand in for the library's own: a missing
    // library or function ends the process with a message, as the loader would
    // have refused to start it.
    void* require(const char* symbol) const;

private:
    const char* file_name_;
    void* handle_ = nullptr;
    std::string failure_;
};

}  // namespace quillory

// Defines a function of a run-time library as one that calls its namesake there,
// looked up through `library` (a function giving the RunTimeLibrary) on its first call.
#define QUILLORY_FORWARD(library, result, name, parameters, arguments)                          \
    result name parameters {                                                                    \
        static const auto real = reinterpret_cast<decltype(&::name)>(library().require(#name)); \
        return real arguments;                                                                  \
    }
