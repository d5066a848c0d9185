// Preloaded into velmaris by a test: a close() of a descriptor that is not
// open ends the process, so a second close of the same descriptor (which
// could close a file opened meanwhile) cannot pass unseen.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int close(int descriptor) {
    using CloseFunction = int (*)(int);
    static const auto realClose = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    const int result = realClose(descriptor);
    if (result != 0 && errno == EBADF) {
        static const char message[] = "close_check: close of a descriptor that is not open\n";
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) std::abort();
        std::abort();
    }
    return result;
}
