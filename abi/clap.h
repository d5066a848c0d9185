// The CLAP binary interface as a plug-in and a host see it: the entry, the
// plug-in factory, the plug-in record, the host record, processing, events,
// streams and the extensions a stereo effect offers.
//
// Plain C layout: the member order is the interface and must never change.
// 32-bit Linux aligns double and 64-bit integers to 4 inside structures,
// 32-bit Windows to 8; the static assertions below pin the sizes and the
// offsets that differ for x86-64, 32-bit Linux and 32-bit Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clap {

// Every call between host and plug-in uses the C calling convention; on
// 32-bit x86 it is spelled out, since Windows compilers may default to
// another one.
#if defined(__i386__)
#define CLAP_CALL __attribute__((__cdecl__))
#else
#define CLAP_CALL
#endif

using Id = std::uint32_t;
constexpr Id kInvalidId = 0xFFFFFFFFu;
constexpr std::size_t kNameSize = 256;
constexpr std::size_t kPathSize = 1024;

struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
// What this plug-in declares; hosts take any major version 1.
constexpr Version kVersion{1, 0, 0};
constexpr bool isCompatible(const Version& version) noexcept {
    return version.major == 1;
}

struct Host;
struct Plugin;

// --- events ----------------------------------------------------------------

constexpr std::uint16_t kCoreEventSpace = 0;

enum EventType : std::uint16_t {
    kEventNoteOn = 0,
    kEventNoteOff = 1,
    kEventNoteChoke = 2,
    kEventNoteEnd = 3,
    kEventNoteExpression = 4,
    kEventParamValue = 5,
    kEventParamMod = 6,
    kEventParamGestureBegin = 7,
    kEventParamGestureEnd = 8,
    kEventTransport = 9,
    kEventMidi = 10,
    kEventMidiSysex = 11,
    kEventMidi2 = 12,
};

enum EventFlags : std::uint32_t { kEventIsLive = 1u << 0, kEventDontRecord = 1u << 1 };

struct EventHeader {
    std::uint32_t size;  // of the whole event
    std::uint32_t time;  // frame offset in the block
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

// A parameter's new value (kEventParamValue), or a modulation amount
// (kEventParamMod) in the same shape. -1 in note_id, port_index, channel or
// key means any.
struct EventParamValue {
    EventHeader header;
    Id param_id;
    void* cookie;
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Passed through only: its members are not needed here.
struct EventTransport;

struct InputEvents {
    void* ctx;
    std::uint32_t(CLAP_CALL* size)(const InputEvents* list);
    const EventHeader*(CLAP_CALL* get)(const InputEvents* list, std::uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool(CLAP_CALL* try_push)(const OutputEvents* list, const EventHeader* event);
};

// --- processing --------------------------------------------------------------

struct AudioBuffer {
    float** data32;  // exactly one of the two is set
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    std::uint64_t constant_mask;  // bit i: channel i holds one value throughout
};

struct Process {
    std::int64_t steady_time;  // -1 when unknown
    std::uint32_t frames_count;
    const EventTransport* transport;  // null: free running
    const AudioBuffer* audio_inputs;
    AudioBuffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const InputEvents* in_events;
    const OutputEvents* out_events;
};

using ProcessStatus = std::int32_t;
enum : ProcessStatus {
    kProcessError = 0,
    kProcessContinue = 1,
    kProcessContinueIfNotQuiet = 2,
    kProcessTail = 3,
    kProcessSleep = 4,
};

// --- streams -----------------------------------------------------------------

// Either may move fewer bytes than asked.
struct InputStream {
    void* ctx;
    // Bytes read, 0 at the end, -1 on error.
    std::int64_t(CLAP_CALL* read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream {
    void* ctx;
    // Bytes written, or -1 on error.
    std::int64_t(CLAP_CALL* write)(const OutputStream* stream, const void* buffer,
                                   std::uint64_t size);
};

// --- host ----------------------------------------------------------------------

struct Host {
    Version clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(CLAP_CALL* get_extension)(const Host* host, const char* extension_id);
    void(CLAP_CALL* request_restart)(const Host* host);
    void(CLAP_CALL* request_process)(const Host* host);
    void(CLAP_CALL* request_callback)(const Host* host);
};

constexpr const char* kExtParams = "clap.params";
constexpr const char* kExtAudioPorts = "clap.audio-ports";
constexpr const char* kExtState = "clap.state";
constexpr const char* kExtLatency = "clap.latency";
constexpr const char* kExtNotePorts = "clap.note-ports";
constexpr const char* kExtLog = "clap.log";
constexpr const char* kExtThreadCheck = "clap.thread-check";

enum ParamRescanFlags : std::uint32_t {
    kParamRescanValues = 1u << 0,
    kParamRescanText = 1u << 1,
    kParamRescanInfo = 1u << 2,
    kParamRescanAll = 1u << 3,
};

struct HostParams {
    void(CLAP_CALL* rescan)(const Host* host, std::uint32_t flags);
    void(CLAP_CALL* clear)(const Host* host, Id param_id, std::uint32_t flags);
    void(CLAP_CALL* request_flush)(const Host* host);
};

// --- plug-in ---------------------------------------------------------------------

struct PluginDescriptor {
    Version clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ends with a null pointer
};

struct Plugin {
    const PluginDescriptor* desc;
    void* plugin_data;
    bool(CLAP_CALL* init)(const Plugin* plugin);
    void(CLAP_CALL* destroy)(const Plugin* plugin);
    bool(CLAP_CALL* activate)(const Plugin* plugin, double sample_rate, std::uint32_t min_frames,
                              std::uint32_t max_frames);
    void(CLAP_CALL* deactivate)(const Plugin* plugin);
    bool(CLAP_CALL* start_processing)(const Plugin* plugin);
    void(CLAP_CALL* stop_processing)(const Plugin* plugin);
    void(CLAP_CALL* reset)(const Plugin* plugin);
    ProcessStatus(CLAP_CALL* process)(const Plugin* plugin, const Process* process);
    const void*(CLAP_CALL* get_extension)(const Plugin* plugin, const char* id);
    void(CLAP_CALL* on_main_thread)(const Plugin* plugin);
};

constexpr const char* kPluginFactoryId = "clap.plugin-factory";

struct PluginFactory {
    std::uint32_t(CLAP_CALL* get_plugin_count)(const PluginFactory* factory);
    const PluginDescriptor*(CLAP_CALL* get_plugin_descriptor)(const PluginFactory* factory,
                                                              std::uint32_t index);
    const Plugin*(CLAP_CALL* create_plugin)(const PluginFactory* factory, const Host* host,
                                            const char* plugin_id);
};

// The library's one export, the data symbol clap_entry.
struct PluginEntry {
    Version clap_version;
    bool(CLAP_CALL* init)(const char* plugin_path);
    void(CLAP_CALL* deinit)();
    const void*(CLAP_CALL* get_factory)(const char* factory_id);
};

// --- extensions a plug-in offers -----------------------------------------------

enum AudioPortFlags : std::uint32_t {
    kAudioPortIsMain = 1u << 0,
    kAudioPortSupports64Bits = 1u << 1,
    kAudioPortPrefers64Bits = 1u << 2,
    kAudioPortRequiresCommonSampleSize = 1u << 3,
};

constexpr const char* kPortStereo = "stereo";
constexpr const char* kPortMono = "mono";

struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    Id in_place_pair;  // the port on the other side that may share its buffers
};

struct PluginAudioPorts {
    std::uint32_t(CLAP_CALL* count)(const Plugin* plugin, bool is_input);
    bool(CLAP_CALL* get)(const Plugin* plugin, std::uint32_t index, bool is_input,
                         AudioPortInfo* info);
};

enum ParamInfoFlags : std::uint32_t {
    kParamIsStepped = 1u << 0,
    kParamIsPeriodic = 1u << 1,
    kParamIsHidden = 1u << 2,
    kParamIsReadonly = 1u << 3,
    kParamIsBypass = 1u << 4,
    kParamIsAutomatable = 1u << 5,
    kParamIsAutomatablePerNoteId = 1u << 6,
    kParamIsAutomatablePerKey = 1u << 7,
    kParamIsAutomatablePerChannel = 1u << 8,
    kParamIsAutomatablePerPort = 1u << 9,
    kParamIsModulatable = 1u << 10,
    kParamIsModulatablePerNoteId = 1u << 11,
    kParamIsModulatablePerKey = 1u << 12,
    kParamIsModulatablePerChannel = 1u << 13,
    kParamIsModulatablePerPort = 1u << 14,
    kParamRequiresProcess = 1u << 15,
    kParamIsEnum = 1u << 16,
};

struct ParamInfo {
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct PluginParams {
    std::uint32_t(CLAP_CALL* count)(const Plugin* plugin);
    bool(CLAP_CALL* get_info)(const Plugin* plugin, std::uint32_t param_index, ParamInfo* info);
    bool(CLAP_CALL* get_value)(const Plugin* plugin, Id param_id, double* value);
    bool(CLAP_CALL* value_to_text)(const Plugin* plugin, Id param_id, double value, char* display,
                                   std::uint32_t size);
    bool(CLAP_CALL* text_to_value)(const Plugin* plugin, Id param_id, const char* display,
                                   double* value);
    void(CLAP_CALL* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

struct PluginState {
    bool(CLAP_CALL* save)(const Plugin* plugin, const OutputStream* stream);
    bool(CLAP_CALL* load)(const Plugin* plugin, const InputStream* stream);
};

struct PluginLatency {
    std::uint32_t(CLAP_CALL* get)(const Plugin* plugin);
};

// --- the layout, pinned for each architecture --------------------------------------

static_assert(sizeof(Version) == 12);
static_assert(sizeof(EventHeader) == 16);
#if defined(__x86_64__) || defined(__aarch64__)  // AArch64 lays out as x86-64
static_assert(sizeof(PluginEntry) == 40);
static_assert(sizeof(PluginFactory) == 24);
static_assert(sizeof(PluginDescriptor) == 88);
static_assert(sizeof(Plugin) == 96);
static_assert(sizeof(Host) == 88);
static_assert(sizeof(Process) == 64);
static_assert(sizeof(AudioBuffer) == 32);
static_assert(sizeof(EventParamValue) == 56 && offsetof(EventParamValue, value) == 48);
static_assert(sizeof(AudioPortInfo) == 288);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, min_value) == 1296);
#elif defined(__i386__)
static_assert(sizeof(PluginEntry) == 24);
static_assert(sizeof(PluginFactory) == 12);
static_assert(sizeof(PluginDescriptor) == 48);
static_assert(sizeof(Plugin) == 48);
static_assert(sizeof(Host) == 48);
static_assert(sizeof(Process) == 40);
static_assert(sizeof(AudioBuffer) == 24);
static_assert(sizeof(AudioPortInfo) == 276);
#if defined(_WIN32)
static_assert(sizeof(EventParamValue) == 48 && offsetof(EventParamValue, value) == 40);
static_assert(sizeof(ParamInfo) == 1320 && offsetof(ParamInfo, min_value) == 1296);
#else
static_assert(sizeof(EventParamValue) == 44 && offsetof(EventParamValue, value) == 36);
static_assert(sizeof(ParamInfo) == 1316 && offsetof(ParamInfo, min_value) == 1292);
#endif
#endif

}  // namespace clap
