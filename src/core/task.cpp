/*
 * Runs named work on a new thread and writes any exception that escapes it to standard error,
 * along with the name.
 */
#include "core/task.hpp"

#include <exception>
#include <iostream>
#include <thread>

namespace quillory {

Task spawn_task(std::string name, std::function<void()> work) {
    return Task(std::thread([name = std::move(name), work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            std::cerr << "task " << name << " failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "task " << name << " failed\n";
        }
    }));
}

}  // namespace quillory
