// What every recording plug-in sets up the same way: its exports, the real
// rand() behind its own, and the real library it loads for good from
// VELMARIS_RECORD_TARGET, the load written to its log. Each recording
// library has its own copy (internal linkage), so recorders of two formats
// in one host keep apart.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "call_log.h"
#include "call_log_writer.h"
#include "shared_library.h"

#define RECORDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace calllog {
namespace {

using RandProc = int (*)();

RandProc realRand() {
    static const RandProc real = reinterpret_cast<RandProc>(dlsym(RTLD_NEXT, "rand"));
    return real;
}

// Whether the rand() that the process's lookup finds first lies in this
// library: only then does the plug-in's rand() reach ours. The address of
// our own definition could itself be interposed, so the two are compared by
// the file that holds them.
bool randIsOurs() {
    Dl_info found{}, ours{};
    void* first = dlsym(RTLD_DEFAULT, "rand");
    if (!first || !dladdr(first, &found) || !dladdr(reinterpret_cast<void*>(&realRand), &ours))
        return false;
    return found.dli_fbase == ours.dli_fbase;
}

// Opens the real library, which stays loaded for good (the host holds the
// real plug-in's records), and hands it to start(library, path), which
// takes what the recorder needs from it and says whether it may go on; then
// the load goes to the log. `who` names the recorder in its messages.
template <typename Start>
void loadTarget(Writer& log, const char* who, Start start) {
    const char* path = std::getenv("VELMARIS_RECORD_TARGET");
    if (!path || !*path) {
        std::fprintf(stderr, "%s: VELMARIS_RECORD_TARGET is not set\n", who);
        return;
    }
    host::SharedLibrary library(path);
    if (!library) {
        std::fprintf(stderr, "%s: %s\n", who, library.error().c_str());
        return;
    }
    library.keep();
    const std::string file(path);
    if (!start(library, file)) return;
    log.write(recordOf(kLoad, 0), {{file.data(), file.size()}});
}

}  // namespace
}  // namespace calllog
