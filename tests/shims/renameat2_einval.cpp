// Preloaded into a test: renameat2 with any flag fails with EINVAL, as it does on FUSE,
// NFS and 9p, so that the link-then-unlink fallback of a rename is what runs.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

extern "C" int renameat2(int old_folder, const char* old_path, int new_folder, const char* new_path,
                         unsigned int flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat(old_folder, old_path, new_folder, new_path);
}
