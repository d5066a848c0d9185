// The writing side of the call log, shared by the recording plug-ins of both
// editions. This is test code: it takes a lock and writes files on whatever
// thread calls it.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>

#include "call_log.h"

namespace calllog {

// Pieces of a record's payload, written in order.
struct Bytes {
    const void* data;
    std::size_t size;
};

inline Record recordOf(Kind kind, std::uint32_t instance) {
    Record record{};
    record.kind = kind;
    record.instance = instance;
    return record;
}

// The log of this process: VELMARIS_RECORD_LOG plus ".PID", opened at the
// first record; without that variable nothing is written.
class Writer {
public:
    explicit Writer(const char* name) : who(name) {}

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    ~Writer() {
        if (file) std::fclose(file);
    }

    void write(Record record, std::initializer_list<Bytes> payload = {}) {
        std::lock_guard<std::mutex> hold(lock);
        if (!open()) return;
        record.thread = static_cast<std::uint32_t>(syscall(SYS_gettid));
        if (record.thread == static_cast<std::uint32_t>(getpid())) record.flags |= kMainThread;
        record.payloadBytes = 0;
        for (const Bytes& piece : payload)
            record.payloadBytes += static_cast<std::uint32_t>(piece.size);
        std::fwrite(&record, sizeof record, 1, file);
        for (const Bytes& piece : payload)
            if (piece.size) std::fwrite(piece.data, 1, piece.size, file);
        // A host that crashes later must leave every call before it on disk.
        std::fflush(file);
    }

private:
    bool open() {
        if (file) return true;
        if (failed) return false;
        const char* prefix = std::getenv("VELMARIS_RECORD_LOG");
        if (!prefix || !*prefix) {
            failed = true;
            return false;
        }
        const std::string path = std::string(prefix) + "." + std::to_string(getpid());
        file = std::fopen(path.c_str(), "wb");
        if (!file) {
            std::fprintf(stderr, "%s: cannot write %s\n", who, path.c_str());
            failed = true;
            return false;
        }
        std::fwrite(kMagic, 1, sizeof kMagic, file);
        return true;
    }

    const char* who;  // the name that starts its messages
    std::mutex lock;
    std::FILE* file = nullptr;
    bool failed = false;
};

}  // namespace calllog
