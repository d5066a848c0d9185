// A recording plug-in for the real-host tests. A host loads it in the place
// of the deliverable; it loads the real library (VELMARIS_RECORD_TARGET),
// forwards every call both ways unchanged and writes each call, its
// arguments, its answer and the audio in and out to a log
// (VELMARIS_RECORD_LOG, one file per process: the path plus ".PID").
//
// Preloaded into the host process (LD_PRELOAD), it also stands in for the C
// library's rand(), passing on what the real one gives and noting which
// values each instance drew while it was created: those are its noise seeds.
// This is test code: it takes a lock and writes files on the audio thread.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "aeffect.h"
#include "call_log.h"
#include "call_log_writer.h"
#include "recorder_setup.h"

namespace {

using calllog::randIsOurs;
using calllog::realRand;
using calllog::Record;
using calllog::recordOf;

calllog::Writer& theLog() {
    static calllog::Writer log("velmaris recorder");
    return log;
}

// rand() as the real one gives it; draws made inside an entry call on this
// thread belong to the instance being created.
thread_local std::vector<int>* drawsOfCreation = nullptr;
std::mutex drawsLock;
long drawsElsewhere = 0;

long drawsElsewhereSoFar() {
    std::lock_guard<std::mutex> hold(drawsLock);
    return drawsElsewhere;
}

// One instance as the host sees it: a record of ours in front of the real one.
struct Shell {
    vst::AEffect record;  // first, so that the host's pointer is the shell's
    vst::AEffect* inner;
    vst::HostCallback host;
    std::uint32_t id;
};

std::mutex shellsLock;
std::unordered_map<const vst::AEffect*, Shell*> shellOfInner;
std::uint32_t instancesCreated = 0;
thread_local vst::HostCallback creatingHost = nullptr;

Shell* shellOf(vst::AEffect* effect) {
    return reinterpret_cast<Shell*>(effect);
}

struct Target {
    vst::AEffect* (*entry)(vst::HostCallback) = nullptr;
};

Target& target() {
    static Target loaded = [] {
        Target t;
        calllog::loadTarget(
            theLog(), "velmaris recorder",
            [&](const host::SharedLibrary& library, const std::string&) {
                t.entry = library.function<vst::AEffect* (*)(vst::HostCallback)>("VSTPluginMain");
                std::atexit([] {
                    Record exit = recordOf(calllog::kExit, 0);
                    exit.answer = drawsElsewhereSoFar();
                    theLog().write(exit);
                });
                return true;
            });
        return t;
    }();
    return loaded;
}

// The real plug-in's requests to the host, passed on with the host's own
// record in place of the real one.
vst::IntPtr forwardToHost(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index,
                          vst::IntPtr value, void* ptr, float opt) {
    Shell* shell = nullptr;
    vst::HostCallback host = creatingHost;
    {
        std::lock_guard<std::mutex> hold(shellsLock);
        auto found = shellOfInner.find(effect);
        if (found != shellOfInner.end()) shell = found->second;
    }
    if (shell) host = shell->host;
    if (!host) return 0;
    const vst::IntPtr answer =
        host(shell ? &shell->record : effect, opcode, index, value, ptr, opt);
    Record record = recordOf(calllog::kCallback, shell ? shell->id : 0);
    record.opcode = opcode;
    record.index = index;
    record.value = value;
    record.opt = opt;
    record.answer = answer;
    theLog().write(record);
    return answer;
}

vst::IntPtr dispatch(vst::AEffect* effect, vst::Int32 opcode, vst::Int32 index, vst::IntPtr value,
                     void* ptr, float opt) {
    Shell* shell = shellOf(effect);
    Record record = recordOf(calllog::kDispatch, shell->id);
    record.opcode = opcode;
    record.index = index;
    record.value = value;
    record.opt = opt;
    if (ptr) record.flags |= calllog::kPointerGiven;
    std::string payload;
    const calllog::Payload kind = calllog::payloadOf(opcode);
    if (ptr && kind == calllog::Payload::chunkIn && value > 0)
        payload.assign(static_cast<const char*>(ptr), static_cast<std::size_t>(value));
    if (ptr && kind == calllog::Payload::textIn)
        payload.assign(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 256));
    vst::AEffect* inner = shell->inner;
    if (opcode == vst::effClose) {
        std::lock_guard<std::mutex> hold(shellsLock);
        shellOfInner.erase(inner);
    }
    const vst::IntPtr answer = inner->dispatcher(inner, opcode, index, value, ptr, opt);
    record.answer = answer;
    if (ptr && kind == calllog::Payload::chunkOut && answer > 0 && *static_cast<void**>(ptr))
        payload.assign(*static_cast<const char**>(ptr), static_cast<std::size_t>(answer));
    if (ptr && kind == calllog::Payload::textOut)
        payload.assign(static_cast<const char*>(ptr), strnlen(static_cast<const char*>(ptr), 256));
    theLog().write(record, {{payload.data(), payload.size()}});
    if (opcode == vst::effClose) delete shell;
    return answer;
}

void setParameter(vst::AEffect* effect, vst::Int32 index, float value) {
    Shell* shell = shellOf(effect);
    shell->inner->setParameter(shell->inner, index, value);
    Record record = recordOf(calllog::kSetParameter, shell->id);
    record.index = index;
    record.parameter = value;
    theLog().write(record);
}

float getParameter(vst::AEffect* effect, vst::Int32 index) {
    Shell* shell = shellOf(effect);
    const float answer = shell->inner->getParameter(shell->inner, index);
    Record record = recordOf(calllog::kGetParameter, shell->id);
    record.index = index;
    record.parameter = answer;
    theLog().write(record);
    return answer;
}

template <typename Sample, typename Proc>
void recordProcess(calllog::Kind kind, vst::AEffect* effect, Sample** inputs, Sample** outputs,
                   vst::Int32 frames, Proc forward) {
    Shell* shell = shellOf(effect);
    Record record = recordOf(kind, shell->id);
    record.frames = frames;
    const std::size_t count = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    const bool accumulating = kind == calllog::kProcessAccumulating;
    std::vector<Sample> audio(count * (accumulating ? 6 : 4));
    const bool usable =
        count && inputs && outputs && inputs[0] && inputs[1] && outputs[0] && outputs[1];
    if (usable) {
        for (int c = 0; c < 2; ++c) {
            std::memcpy(&audio[c * count], inputs[c], count * sizeof(Sample));
            if (inputs[c] == outputs[0] || inputs[c] == outputs[1])
                record.flags |= calllog::kInPlace;
        }
        if (accumulating)
            for (int c = 0; c < 2; ++c)
                std::memcpy(&audio[(2 + c) * count], outputs[c], count * sizeof(Sample));
    }
    forward(shell->inner, inputs, outputs, frames);
    if (!usable) {
        record.frames = 0;
        theLog().write(record);
        return;
    }
    const std::size_t after = accumulating ? 4 : 2;
    for (int c = 0; c < 2; ++c)
        std::memcpy(&audio[(after + c) * count], outputs[c], count * sizeof(Sample));
    theLog().write(record, {{audio.data(), audio.size() * sizeof(Sample)}});
}

void processReplacing(vst::AEffect* effect, float** inputs, float** outputs, vst::Int32 frames) {
    recordProcess(calllog::kProcess, effect, inputs, outputs, frames,
                  [](vst::AEffect* inner, float** in, float** out, vst::Int32 n) {
                      inner->processReplacing(inner, in, out, n);
                  });
}

void processDoubleReplacing(vst::AEffect* effect, double** inputs, double** outputs,
                            vst::Int32 frames) {
    recordProcess(calllog::kProcessDouble, effect, inputs, outputs, frames,
                  [](vst::AEffect* inner, double** in, double** out, vst::Int32 n) {
                      inner->processDoubleReplacing(inner, in, out, n);
                  });
}

void processAccumulating(vst::AEffect* effect, float** inputs, float** outputs, vst::Int32 frames) {
    recordProcess(calllog::kProcessAccumulating, effect, inputs, outputs, frames,
                  [](vst::AEffect* inner, float** in, float** out, vst::Int32 n) {
                      inner->process(inner, in, out, n);
                  });
}

}  // namespace

RECORDER_EXPORT int rand() {
    const int value = realRand()();
    if (drawsOfCreation) {
        drawsOfCreation->push_back(value);
    } else {
        std::lock_guard<std::mutex> hold(drawsLock);
        ++drawsElsewhere;
    }
    return value;
}

RECORDER_EXPORT vst::AEffect* VSTPluginMain(vst::HostCallback host) {
    Target& real = target();
    if (!real.entry) return nullptr;
    std::vector<int> draws;
    const long elsewhere = drawsElsewhereSoFar();
    drawsOfCreation = &draws;
    creatingHost = host;
    vst::AEffect* inner = real.entry(forwardToHost);
    creatingHost = nullptr;
    drawsOfCreation = nullptr;
    if (!inner) return nullptr;

    Shell* shell = new Shell{*inner, inner, host, 0};
    shell->record.dispatcher = dispatch;
    shell->record.setParameter = setParameter;
    shell->record.getParameter = getParameter;
    shell->record.process = inner->process ? processAccumulating : nullptr;
    shell->record.processReplacing = inner->processReplacing ? processReplacing : nullptr;
    shell->record.processDoubleReplacing =
        inner->processDoubleReplacing ? processDoubleReplacing : nullptr;
    {
        std::lock_guard<std::mutex> hold(shellsLock);
        shell->id = ++instancesCreated;
        shellOfInner[inner] = shell;
    }
    Record record = recordOf(calllog::kCreate, shell->id);
    // The plug-in's calls of rand() reach ours only when ours comes first in
    // the process's lookup order, that is when the recorder is preloaded.
    if (randIsOurs()) record.flags |= calllog::kRandObserved;
    record.answer = elsewhere;
    theLog().write(record, {{draws.data(), draws.size() * sizeof(int)}});
    return &shell->record;
}
