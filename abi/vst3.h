// The VST3 binary interface as a host and a plug-in see it: the ids, the
// method tables in their slot order, the structures, the result codes and
// the entry points, as far as Velmaris and our test hosts use them.
//
// Each interface is an object whose first word points to a table of
// functions; every function takes the object first. The tables here are
// plain structures of function pointers in slot order, so a plug-in fills
// them with its own functions and a host calls through them. References in
// the interface are pointers here: the same bits, and callable word by word.
// The static assertions pin the structures' sizes and offsets on x86-64,
// 32-bit Linux and 32-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst3 {

// The COM convention: __stdcall on 32-bit Windows, the default elsewhere.
#if defined(_WIN32) && defined(__i386__)
#define VST3_CALL __attribute__((__stdcall__))
#else
#define VST3_CALL
#endif

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using String128 = char16[128];
using ParamID = std::uint32_t;
using ParamValue = double;
using SampleRate = double;
using SpeakerArrangement = std::uint64_t;

// Results: COM's values on Windows, small numbers elsewhere.
#if defined(_WIN32)
constexpr tresult kResultOk = 0;
// Not negative, like COM's S_FALSE, so a test of the sign alone would take it for success. Compare
// with kResultOk instead.
constexpr tresult kResultFalse = 1;
// The literal is unsigned and too large for a tresult; the cast keeps its bits and makes it
// negative, here -2147467262. The other failure codes below work the same way.
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// The only negative code in this branch: the other failures are positive, whereas on Windows they
// are negative. Code that checks for result < 0 would behave differently on the two systems.
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif
// The same value under a second name, for methods that answer a yes or no question, such as
// canProcessSampleSize; no is then kResultFalse.
constexpr tresult kResultTrue = kResultOk;

// A 16-byte id, as it travels: in each system's byte order.
struct Id {
    unsigned char bytes[16];
};

// The id written as the four words l1 l2 l3 l4 (its 32 hex digits in that
// order), laid out as this system stores it: each word big-endian on Linux;
// COM's GUID order on Windows (l1 and the two halves of l2 little-endian).
constexpr Id makeId(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
    // The braces zero the bytes; before C++20 a constexpr function may not hold an uninitialised
    // variable.
    Id id{};
    const uint32 words[4] = {l1, l2, l3, l4};
    // Takes each word from its highest byte down: for 0xE831FF31 the shifts 24, 16, 8 and 0 give
    // E8 31 FF 31.
    for (int word = 0; word < 4; ++word)
        for (int k = 0; k < 4; ++k)
            id.bytes[4 * word + k] = static_cast<unsigned char>(words[word] >> (24 - 8 * k));
#if defined(_WIN32)
    // Works from a copy, because swapping in place would overwrite bytes that are still to be
    // read.
    const unsigned char b[8] = {id.bytes[0], id.bytes[1], id.bytes[2], id.bytes[3],
                                id.bytes[4], id.bytes[5], id.bytes[6], id.bytes[7]};
    // Entry k names the source of byte k. For IComponent, E8 31 FF 31 F2 D5 43 01 becomes 31 FF 31
    // E8 D5 F2 01 43. Bytes 8 to 15 stay as they are on both systems.
    const unsigned char order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    for (int k = 0; k < 8; ++k) id.bytes[k] = b[order[k]];
#endif
    return id;
}

// Takes an untyped pointer since ids arrive as unsigned char in queryInterface but as char in
// createInstance. It must point to 16 readable bytes; null is not checked. A string compare would
// not do, because an id may contain zero bytes and has no terminator.
constexpr bool sameId(const void* a, const Id& b) {
    const auto* bytes = static_cast<const unsigned char*>(a);
    for (int k = 0; k < 16; ++k)
        if (bytes[k] != b.bytes[k]) return false;
    return true;
}

// The id of COM's IUnknown. Its first two words are zero, so the Windows byte swap leaves it
// unchanged.
constexpr Id kFUnknownId = makeId(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
constexpr Id kIPluginBaseId = makeId(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
constexpr Id kIPluginFactoryId = makeId(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
// Factory 2 and 3 have ids of their own although they share one table type here; a host asks for
// the id before it uses the later slots.
constexpr Id kIPluginFactory2Id = makeId(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
constexpr Id kIPluginFactory3Id = makeId(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
constexpr Id kIComponentId = makeId(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
constexpr Id kIAudioProcessorId = makeId(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
constexpr Id kIProcessContextRequirementsId =
    makeId(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
constexpr Id kIEditControllerId = makeId(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
constexpr Id kIComponentHandlerId = makeId(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
constexpr Id kIBStreamId = makeId(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
constexpr Id kIParamValueQueueId = makeId(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
constexpr Id kIParameterChangesId = makeId(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
constexpr Id kIConnectionPointId = makeId(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
constexpr Id kIMessageId = makeId(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
constexpr Id kIHostApplicationId = makeId(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
constexpr Id kIPluginCompatibilityId = makeId(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

// Constants.
constexpr int32 kSample32 = 0;
// The sample size in ProcessSetup and ProcessData; it decides which member of the union in
// AudioBusBuffers is valid.
constexpr int32 kSample64 = 1;
constexpr int32 kRealtime = 0;
constexpr int32 kPrefetch = 1;
constexpr int32 kOffline = 2;
// Media types, directions and bus types all use 0 and 1 and are all plain int32, so swapping two
// arguments of getBusInfo or activateBus compiles without a warning.
constexpr int32 kAudio = 0;  // media types
constexpr int32 kEvent = 1;
constexpr int32 kInput = 0;  // bus directions
constexpr int32 kOutput = 1;
constexpr int32 kMain = 0;  // bus types
constexpr int32 kAux = 1;
constexpr uint32 kDefaultActive = 1;       // bus flag
// One bit per speaker: bits 0 and 1 give 3, and the number of set bits, 2, is the channel count.
constexpr SpeakerArrangement kStereo = 3;  // left and right
constexpr int32 kCanAutomate = 1;          // parameter flag
constexpr int32 kUnicodeFactory = 16;      // factory flag
constexpr int32 kManyInstances = 0x7FFFFFFF;
constexpr int32 kSeekSet = 0;
constexpr int32 kSeekCurrent = 1;
constexpr int32 kSeekEnd = 2;
// The category texts must fit category[32] with their terminator: this one takes 19 bytes, the
// next 27.
constexpr const char* kAudioModuleClass = "Audio Module Class";
constexpr const char* kComponentControllerClass = "Component Controller Class";

// Structures.
struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// The first four members of PClassInfo2 repeat this record at the same offsets, 116 bytes in all.
struct PClassInfo {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Only the name, vendor and version texts become 16-bit; the categories stay char. The array
// lengths count units, so name[64] takes 128 bytes here.
struct PClassInfoW {
    unsigned char cid[16];
    int32 cardinality;
    char category[32];
    char16 name[64];
    uint32 classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct BusInfo {
    int32 mediaType;
    int32 direction;
    int32 channelCount;
    String128 name;
    int32 busType;
    uint32 flags;
};

// The id, three texts of 256 bytes and stepCount make 776 bytes, a multiple of 8. The double then
// needs no padding whether it is aligned to 4 or to 8, which is why one size holds for all
// targets.
struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // 0 means a continuous parameter; otherwise it is the number of values less one, so an on/off
    // switch has 1.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

// Buses come as an array of these, so the size matters as much as the offsets: a wrong one breaks
// every bus after the first. 32-bit Windows pads the end from 20 to 24 bytes, as silenceFlags is
// aligned to 8.
struct AudioBusBuffers {
    int32 numChannels;
    // Bit i stands for channel i.
    uint64 silenceFlags;
    // Both members are the same pointer in storage, and nothing in this record says which type
    // applies: read symbolicSampleSize in ProcessData first.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct IParameterChanges;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0: a host can call process without audio just to deliver parameter changes.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    // Untyped, as are the next two: they are declared to keep the record's layout, and their
    // targets have no type here.
    void* inputEvents;
    void* outputEvents;
    void* processContext;
};

// The objects: each starts with its table.
struct FUnknown;
struct IPluginFactory;
struct IComponent;
struct IAudioProcessor;
struct IProcessContextRequirements;
struct IEditController;
struct IBStream;
struct IParamValueQueue;
struct IComponentHandler;

// FUnknown's three, first in every table.
template <typename Self>
struct UnknownMethods {
    // Templated on Self so that each table takes its own object type; the layout is the same for
    // each, three pointers. As in COM, a successful query hands the caller a reference that it
    // must release.
    tresult(VST3_CALL* queryInterface)(Self* self, const unsigned char* iid, void** object);
    uint32(VST3_CALL* addRef)(Self* self);
    uint32(VST3_CALL* release)(Self* self);
};

// Stands directly after the first three slots, and only in the tables of IComponent and
// IEditController; adding it to another table would shift all its later slots.
template <typename Self>
struct PluginBaseMethods {
    tresult(VST3_CALL* initialize)(Self* self, FUnknown* context);
    tresult(VST3_CALL* terminate)(Self* self);
};

// Since each table starts with the same three functions, an object of any interface can be
// queried, retained and released through this one.
struct FUnknownTable {
    UnknownMethods<FUnknown> unknown;
};
struct FUnknown {
    const FUnknownTable* table;
};

// Factory 1, 2 and 3 in one table: a factory answering only the first may
// point to a shorter one.
struct IPluginFactoryTable {
    UnknownMethods<IPluginFactory> unknown;
    tresult(VST3_CALL* getFactoryInfo)(IPluginFactory* self, PFactoryInfo* info);
    int32(VST3_CALL* countClasses)(IPluginFactory* self);
    tresult(VST3_CALL* getClassInfo)(IPluginFactory* self, int32 index, PClassInfo* info);
    // cid and iid are 16 raw bytes despite the char type, not text; compare them with sameId.
    tresult(VST3_CALL* createInstance)(IPluginFactory* self, const char* cid, const char* iid,
                                       void** object);
    // The eighth slot, and the first beyond factory 1. Read it only after the object has answered
    // to kIPluginFactory2Id, and the two after it only after kIPluginFactory3Id: with a shorter
    // table the read would run past its end.
    tresult(VST3_CALL* getClassInfo2)(IPluginFactory* self, int32 index, PClassInfo2* info);
    tresult(VST3_CALL* getClassInfoUnicode)(IPluginFactory* self, int32 index, PClassInfoW* info);
    tresult(VST3_CALL* setHostContext)(IPluginFactory* self, FUnknown* context);
};
struct IPluginFactory {
    const IPluginFactoryTable* table;
};

struct IComponentTable {
    UnknownMethods<IComponent> unknown;
    PluginBaseMethods<IComponent> base;
    // Writes 16 raw bytes, so the caller's buffer must hold that many; the pointer does not carry
    // the length.
    tresult(VST3_CALL* getControllerClassId)(IComponent* self, unsigned char* classId);
    tresult(VST3_CALL* setIoMode)(IComponent* self, int32 mode);
    int32(VST3_CALL* getBusCount)(IComponent* self, int32 type, int32 direction);
    tresult(VST3_CALL* getBusInfo)(IComponent* self, int32 type, int32 direction, int32 index,
                                   BusInfo* bus);
    tresult(VST3_CALL* getRoutingInfo)(IComponent* self, void* inInfo, void* outInfo);
    tresult(VST3_CALL* activateBus)(IComponent* self, int32 type, int32 direction, int32 index,
                                    TBool state);
    tresult(VST3_CALL* setActive)(IComponent* self, TBool state);
    tresult(VST3_CALL* setState)(IComponent* self, IBStream* state);
    tresult(VST3_CALL* getState)(IComponent* self, IBStream* state);
};
struct IComponent {
    const IComponentTable* table;
};

// Has no initialize and terminate, so its own methods start at the fourth slot, not the sixth as
// in IComponent. A pointer to one interface must therefore never be cast to the other;
// queryInterface gives the right one.
struct IAudioProcessorTable {
    UnknownMethods<IAudioProcessor> unknown;
    tresult(VST3_CALL* setBusArrangements)(IAudioProcessor* self, SpeakerArrangement* inputs,
                                           int32 numIns, SpeakerArrangement* outputs,
                                           int32 numOuts);
    tresult(VST3_CALL* getBusArrangement)(IAudioProcessor* self, int32 direction, int32 index,
                                          SpeakerArrangement* arrangement);
    tresult(VST3_CALL* canProcessSampleSize)(IAudioProcessor* self, int32 symbolicSampleSize);
    uint32(VST3_CALL* getLatencySamples)(IAudioProcessor* self);
    // Belongs before setActive turns the component on: it announces the largest block and the
    // sample size that process will then see.
    tresult(VST3_CALL* setupProcessing)(IAudioProcessor* self, ProcessSetup* setup);
    tresult(VST3_CALL* setProcessing)(IAudioProcessor* self, TBool state);
    tresult(VST3_CALL* process)(IAudioProcessor* self, ProcessData* data);
    uint32(VST3_CALL* getTailSamples)(IAudioProcessor* self);
};
struct IAudioProcessor {
    const IAudioProcessorTable* table;
};

struct IProcessContextRequirementsTable {
    UnknownMethods<IProcessContextRequirements> unknown;
    uint32(VST3_CALL* getProcessContextRequirements)(IProcessContextRequirements* self);
};
struct IProcessContextRequirements {
    const IProcessContextRequirementsTable* table;
};

struct IEditControllerTable {
    UnknownMethods<IEditController> unknown;
    PluginBaseMethods<IEditController> base;
    // Receives the state written by the component's getState, so that the controller can follow
    // it; setState and getState below carry the controller's own data.
    tresult(VST3_CALL* setComponentState)(IEditController* self, IBStream* state);
    tresult(VST3_CALL* setState)(IEditController* self, IBStream* state);
    tresult(VST3_CALL* getState)(IEditController* self, IBStream* state);
    int32(VST3_CALL* getParameterCount)(IEditController* self);
    // Takes an index from 0 to getParameterCount - 1, whereas the methods after it take the
    // ParamID found in info. The two need not be equal.
    tresult(VST3_CALL* getParameterInfo)(IEditController* self, int32 index, ParameterInfo* info);
    // string must have room for a String128, 128 units of 16 bits; the plain pointer does not show
    // this.
    tresult(VST3_CALL* getParamStringByValue)(IEditController* self, ParamID id,
                                              ParamValue valueNormalized, char16* string);
    tresult(VST3_CALL* getParamValueByString)(IEditController* self, ParamID id,
                                              const char16* string, ParamValue* valueNormalized);
    ParamValue(VST3_CALL* normalizedParamToPlain)(IEditController* self, ParamID id,
                                                  ParamValue valueNormalized);
    ParamValue(VST3_CALL* plainParamToNormalized)(IEditController* self, ParamID id,
                                                  ParamValue plainValue);
    ParamValue(VST3_CALL* getParamNormalized)(IEditController* self, ParamID id);
    tresult(VST3_CALL* setParamNormalized)(IEditController* self, ParamID id, ParamValue value);
    tresult(VST3_CALL* setComponentHandler)(IEditController* self, IComponentHandler* handler);
    void*(VST3_CALL* createView)(IEditController* self, const char* name);
};
struct IEditController {
    const IEditControllerTable* table;
};

struct IBStreamTable {
    UnknownMethods<IBStream> unknown;
    // The count moved comes back through bytesRead and can be less than asked, so check it as well
    // as the result.
    tresult(VST3_CALL* read)(IBStream* self, void* buffer, int32 bytes, int32* bytesRead);
    tresult(VST3_CALL* write)(IBStream* self, void* buffer, int32 bytes, int32* bytesWritten);
    // mode is one of the kSeek constants and says what position is relative to.
    tresult(VST3_CALL* seek)(IBStream* self, int64 position, int32 mode, int64* result);
    tresult(VST3_CALL* tell)(IBStream* self, int64* position);
};
struct IBStream {
    const IBStreamTable* table;
};

struct IParamValueQueueTable {
    UnknownMethods<IParamValueQueue> unknown;
    ParamID(VST3_CALL* getParameterId)(IParamValueQueue* self);
    int32(VST3_CALL* getPointCount)(IParamValueQueue* self);
    // The offset counts samples from the start of the current block; the value is normalized, 0 to
    // 1.
    tresult(VST3_CALL* getPoint)(IParamValueQueue* self, int32 index, int32* sampleOffset,
                                 ParamValue* value);
    tresult(VST3_CALL* addPoint)(IParamValueQueue* self, int32 sampleOffset, ParamValue value,
                                 int32* index);
};
struct IParamValueQueue {
    const IParamValueQueueTable* table;
};

struct IParameterChangesTable {
    UnknownMethods<IParameterChanges> unknown;
    int32(VST3_CALL* getParameterCount)(IParameterChanges* self);
    IParamValueQueue*(VST3_CALL* getParameterData)(IParameterChanges* self, int32 index);
    // id is a reference in the interface, hence a pointer to the id and not the id itself.
    IParamValueQueue*(VST3_CALL* addParameterData)(IParameterChanges* self, const ParamID* id,
                                                   int32* index);
};
struct IParameterChanges {
    const IParameterChangesTable* table;
};

// The host implements this one and the controller calls it: beginEdit and endEdit enclose the
// performEdit calls of one gesture, all with the same id.
struct IComponentHandlerTable {
    UnknownMethods<IComponentHandler> unknown;
    tresult(VST3_CALL* beginEdit)(IComponentHandler* self, ParamID id);
    tresult(VST3_CALL* performEdit)(IComponentHandler* self, ParamID id, ParamValue value);
    tresult(VST3_CALL* endEdit)(IComponentHandler* self, ParamID id);
    tresult(VST3_CALL* restartComponent)(IComponentHandler* self, int32 flags);
};
struct IComponentHandler {
    const IComponentHandlerTable* table;
};

// The module's entries.
using GetPluginFactoryProc = IPluginFactory*(VST3_CALL*)();
#if defined(_WIN32)
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();
#else
using ModuleEntryProc = bool (*)(void* libraryHandle);
using ModuleExitProc = bool (*)();
#endif

// The layouts, per architecture: x86-64 (and AArch64, laid out alike) |
// 32-bit Linux | 32-bit Windows.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
#define VST3_LAYOUT(x86_64, linux32, windows32) x86_64
#elif defined(_WIN32)
// Picks one of three expected values, so each assertion below stands once with its numbers side by
// side. Any target that is neither 64-bit nor Windows falls to the last branch, 32-bit Linux.
#define VST3_LAYOUT(x86_64, linux32, windows32) windows32
#else
#define VST3_LAYOUT(x86_64, linux32, windows32) linux32
#endif
// The records without the macro hold the same offsets on all three targets.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(sizeof(BusInfo) == 276);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
// Three int32 take 12 bytes; the double then starts at 16 where it is aligned to 8, and at 12 on
// 32-bit Linux, which makes 24 or 20 in all.
static_assert(sizeof(ProcessSetup) == VST3_LAYOUT(24, 20, 24));
static_assert(offsetof(ProcessSetup, sampleRate) == VST3_LAYOUT(16, 12, 16));
static_assert(sizeof(AudioBusBuffers) == VST3_LAYOUT(24, 16, 24));
static_assert(offsetof(AudioBusBuffers, silenceFlags) == VST3_LAYOUT(8, 4, 8));
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == VST3_LAYOUT(16, 12, 16));
// Five int32 take 20 bytes, padded to 24 on x86-64, and seven pointers follow: 24 + 7 * 8 = 80, or
// 20 + 7 * 4 = 48.
static_assert(sizeof(ProcessData) == VST3_LAYOUT(80, 48, 48));
static_assert(offsetof(ProcessData, inputs) == VST3_LAYOUT(24, 20, 20));
#undef VST3_LAYOUT

// An id from the words, in the facts' own example: IComponent.
#if defined(_WIN32)
static_assert(kIComponentId.bytes[0] == 0x31 && kIComponentId.bytes[3] == 0xE8 &&
              kIComponentId.bytes[4] == 0xD5 && kIComponentId.bytes[7] == 0x43 &&
              kIComponentId.bytes[8] == 0x92);
#else
// Checks the byte order at compile time: a wrong one would still build, but no id would match the
// other side's.
static_assert(kIComponentId.bytes[0] == 0xE8 && kIComponentId.bytes[3] == 0x31 &&
              kIComponentId.bytes[4] == 0xF2 && kIComponentId.bytes[8] == 0x92);
#endif

}  // namespace vst3
