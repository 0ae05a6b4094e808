// Exchanges two names in one folder over and over, atomically, until it is
// stopped: the end-to-end test swaps a folder for a link while the pages copy
// files into it.
//   e2e_swap A B
#include <fcntl.h>
#include <stdio.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

volatile std::sig_atomic_t stopped = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: e2e_swap A B" << std::endl;
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopped = 1; });
    std::cout << "swapping" << std::endl;
    while (!stopped) {
        if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            std::cerr << "e2e_swap: " << std::strerror(errno) << std::endl;
            return 1;
        }
    }
    return 0;
}
