// A host callback that records every call the plug-in makes, with all its
// arguments, and answers the version query with a chosen number.
#pragma once

#include <vector>

#include "aeffect.h"

namespace support {

struct HostCall {
    vst::AEffect* effect;
    vst::Int32 opcode;
    vst::Int32 index;
    vst::IntPtr value;
    void* ptr;
    float opt;
};

struct RecordingHost {
    static std::vector<HostCall>& calls() {
        static std::vector<HostCall> recorded;
        return recorded;
    }
    static vst::IntPtr& versionAnswer() {
        static vst::IntPtr answer = 2400;
        return answer;
    }
    static vst::IntPtr callback(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                                vst::IntPtr value, void* ptr, float opt) {
        calls().push_back({effect, opcode, index, value, ptr, opt});
        return opcode == vst::audioMasterVersion ? versionAnswer() : 0;
    }
    // Starts a fresh record with the given version answer.
    static void reset(vst::IntPtr version = 2400) {
        calls().clear();
        versionAnswer() = version;
    }
};

}  // namespace support
