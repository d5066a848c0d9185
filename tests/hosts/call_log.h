// The call log that the recording plug-in writes inside a host process and
// the checker reads back: every call the host made on every instance, with
// its arguments, its answer and the audio in and out, in the order the calls
// were made. One file per process; all records have one fixed layout
// followed by a payload, in the machine's own byte order.
#pragma once

#include <cstdint>

namespace calllog {

constexpr char kMagic[8] = {'V', 'M', 'R', 'L', 'O', 'G', '0', '1'};

enum Kind : std::uint32_t {
    kLoad = 1,      // payload: the real library's path
    kCreate = 2,    // payload: the int values rand() gave during the entry call
    kDispatch = 3,  // payload: see payloadOf below
    kSetParameter = 4,
    kGetParameter = 5,
    kProcess = 6,  // float: inL, inR, outL, outR, each `frames` samples
    kProcessDouble = 7,
    kProcessAccumulating = 8,  // float: inL, inR, outL before, outR before, outL, outR
    kCallback = 9,             // a request of the plug-in to the host
    kExit = 10,                // the process unloads the recorder
};

// Record flags.
enum Flags : std::uint32_t {
    kRandObserved = 1 << 0,  // kCreate: the recorder's rand() is the one the plug-in calls
    kInPlace = 1 << 1,       // process: an output buffer was also an input buffer
    kPointerGiven = 1 << 2,  // dispatch: the host passed a non-null ptr
    kMainThread = 1 << 3,    // the call came on the process's main thread
};

struct Record {
    std::uint32_t kind;
    std::uint32_t instance;  // 1, 2, ... in order of creation; 0 for none
    std::uint32_t thread;    // the kernel's thread id
    std::uint32_t flags;
    std::int32_t opcode;  // dispatch and callback
    std::int32_t index;   // dispatch, callback, parameters
    std::int64_t value;   // dispatch and callback
    float opt;            // dispatch and callback
    float parameter;      // setParameter's value, getParameter's answer
    std::int64_t answer;  // dispatch and callback; kCreate/kExit: rand() calls elsewhere
    std::int32_t frames;  // process
    std::uint32_t payloadBytes;
};
static_assert(sizeof(Record) == 56, "one layout for writer and reader");

// What a dispatch record carries after it, by opcode: the bytes a chunk
// request moved, the text an input or output text request carried.
enum class Payload { none, chunkIn, chunkOut, textIn, textOut };

inline Payload payloadOf(std::int32_t opcode) {
    switch (opcode) {
        case 24: return Payload::chunkIn;   // effSetChunk
        case 23: return Payload::chunkOut;  // effGetChunk
        case 4:                             // effSetProgramName
        case 51: return Payload::textIn;    // effCanDo
        case 5:                             // effGetProgramName
        case 6:                             // effGetParamLabel
        case 7:                             // effGetParamDisplay
        case 8:                             // effGetParamName
        case 29:                            // effGetProgramNameIndexed
        case 45:                            // effGetEffectName
        case 47:                            // effGetVendorString
        case 48: return Payload::textOut;   // effGetProductString
        default: return Payload::none;
    }
}

}  // namespace calllog
