// The VST 2.4 binary interface as a host sees it: the effect record, the
// function types it carries, the opcodes and the constants we use.
//
// The layout must match what hosts were compiled against: natural alignment
// on x86-64 and on i386 (cdecl, 4-byte pointers). The static assertions below
// pin every field offset for both, so a change that moves one fails to build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst {

using Int32 = std::int32_t;
using IntPtr = std::intptr_t;

// Named here because the function types below take a pointer to the record, while the record
// itself is made of those function types.
struct AEffect;

// Every call between host and plug-in uses the C calling convention; on
// 32-bit x86 it is spelled out, since Windows compilers may default to
// another one.
#if defined(__i386__)
#define VST_CALL __attribute__((__cdecl__))
#else
#define VST_CALL
#endif

// [any thread] the host's callback; the plug-in asks it only for its version.
using HostCallback = IntPtr(VST_CALL*)(AEffect* effect, Int32 opcode, Int32 index, IntPtr value,
                                       void* ptr, float opt);
using DispatcherProc = IntPtr(VST_CALL*)(AEffect* effect, Int32 opcode, Int32 index, IntPtr value,
                                         void* ptr, float opt);
using ProcessProc = void(VST_CALL*)(AEffect* effect, float** inputs, float** outputs, Int32 frames);
using ProcessDoubleProc = void(VST_CALL*)(AEffect* effect, double** inputs, double** outputs,
                                          Int32 frames);
using SetParameterProc = void(VST_CALL*)(AEffect* effect, Int32 index, float value);
using GetParameterProc = float(VST_CALL*)(AEffect* effect, Int32 index);

// Packs four characters into one number, the first in the highest byte: 'V', 's', 't', 'P' are
// 0x56, 0x73, 0x74, 0x50 and give 0x56737450. On little-endian machines the bytes therefore lie in
// memory in reverse order.
constexpr Int32 fourCharCode(char a, char b, char c, char d) {
    // Each character passes through unsigned char first. Where char is signed, a byte such as 0xE9
    // would otherwise widen to 0xFFFFFFE9 and its ones would overwrite the other three characters.
    // The shifts are unsigned too, so the top byte may reach bit 31.
    return static_cast<Int32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr Int32 kEffectMagic = fourCharCode('V', 's', 't', 'P');

// The member order is the interface. On 64-bit targets the compiler leaves two 4-byte gaps, after
// magic and after flags, because a pointer-sized member follows each; on i386 there are none.
struct AEffect {
    Int32 magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // the older accumulating entry
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    Int32 numPrograms;
    Int32 numParams;
    Int32 numInputs;
    Int32 numOutputs;
    Int32 flags;
    // Pointer-sized, not Int32: it takes 8 bytes on 64-bit and 4 on i386, and the offsets of all
    // later members depend on that.
    IntPtr resvd1;
    IntPtr resvd2;
    // This member and the next three take 4 bytes each, 16 together, so object lands on a pointer
    // boundary without a gap (80 + 16 = 96 on 64-bit).
    Int32 initialDelay;
    Int32 realQualities;
    Int32 offQualities;
    float ioRatio;
    void* object;
    void* user;
    Int32 uniqueID;
    Int32 version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Fills the record up to its full size: 136 + 56 = 192 on 64-bit, 88 + 56 = 144 on i386. A
    // member added before it moves it, and the assertions fail.
    char future[56];
};

#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(AEffect) == 192, "AEffect size on 64-bit Linux and Windows");
// 8 rather than 4, since the pointer needs 8-byte alignment after the 4-byte magic.
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
// flags ends at 60, and the next multiple of 8 is 64.
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
#elif defined(__i386__)
// Each of the 22 members before future takes 4 bytes here, so future starts at 22 * 4 = 88.
static_assert(sizeof(AEffect) == 144, "AEffect size on i386");
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, process) == 8);
static_assert(offsetof(AEffect, setParameter) == 12);
static_assert(offsetof(AEffect, getParameter) == 16);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, numParams) == 24);
static_assert(offsetof(AEffect, numInputs) == 28);
static_assert(offsetof(AEffect, numOutputs) == 32);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, resvd2) == 44);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, realQualities) == 52);
static_assert(offsetof(AEffect, offQualities) == 56);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, user) == 68);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, version) == 76);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, processDoubleReplacing) == 84);
static_assert(offsetof(AEffect, future) == 88);
#else
#error "the effect record layout is pinned for x86-64 and i386 only"
#endif

// Effect flags.
enum EffectFlags : Int32 {
    // Each flag is one bit of AEffect::flags, to be joined with OR: effFlagsCanReplacing and
    // effFlagsProgramChunks together give 16 + 32 = 48.
    effFlagsHasEditor = 1 << 0,
    // Tells the host that processReplacing may be called; effFlagsCanDoubleReplacing does the same
    // for processDoubleReplacing.
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Requests from the host to the plug-in (the dispatcher's opcodes).
enum EffectOpcode : Int32 {
    // The numbers go over the binary interface and have gaps (9 is absent, for one), so give each
    // new entry its value explicitly: an implicit one would just follow its neighbour.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The dispatcher's arguments depend on the opcode: the sample rate comes in opt, as a float,
    // but the block size of effSetBlockSize comes in value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // Switches processing on when value is nonzero and off when it is 0.
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    // The plug-in stores the address of its data through ptr and returns the size in bytes, so the
    // memory stays the plug-in's and must outlive the call.
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
};

// Requests from the plug-in to the host.
enum HostOpcode : Int32 {
    // These numbers overlap with the effect opcodes: 1 is audioMasterVersion towards the host but
    // effClose towards the plug-in. Only the direction of the call tells them apart.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// The value of effSetProcessPrecision.
enum ProcessPrecision : IntPtr {
    // The enum is based on IntPtr because it travels in the dispatcher's pointer-sized value
    // argument.
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

enum PlugCategory : Int32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
};

// Text limits, in characters, without the terminator.
constexpr std::size_t kVstMaxProgNameLen = 24;
// A buffer for a text of this length needs 9 chars, one more for the terminator; the same holds
// for the other limits.
constexpr std::size_t kVstMaxParamStrLen = 8;
constexpr std::size_t kVstMaxEffectNameLen = 32;
constexpr std::size_t kVstMaxVendorStrLen = 64;
constexpr std::size_t kVstMaxProductStrLen = 64;

// Version 2.4 written as a decimal number, the form in which effGetVstVersion answers.
constexpr Int32 kVstVersion = 2400;

}  // namespace vst
