// The checker of the real-host tests.
//
//   velmaris_host_check signal OUT.wav FRAMES [LEAD]
//       writes the test input: stereo, 44.1 kHz, 32-bit float, with silence,
//       tiny samples, loud ones and noise, so every path of the guard and the
//       dither is met; with LEAD, that many frames of silence before and
//       after it (for a host that fades the ends of what it plays).
//   velmaris_host_check same A.wav B.wav
//       whether two files hold the same samples, bit for bit.
//   velmaris_host_check cut IN.wav OUT.wav FROM FRAMES
//       writes the frames FROM to FROM + FRAMES of IN, as they are.
//   velmaris_host_check replay --plugin LIB [--input IN --output OUT]
//                              [--expect F,R,O] [--calls] LOG...
//       replays every recorded call through LIB in this program and through
//       the reference model, and compares every answer and every output
//       sample with what the host got. With IN and OUT, the host's file must
//       be, bit for bit, what the instance that read IN wrote for it; with
//       --expect, that instance must have processed it with these parameter
//       values. --calls prints what the host called, in order.
//
// The plug-in's noise seeds come from rand(). This program defines rand()
// itself and exports it, so the library it loads draws the values that the
// same instance drew in the host, as the recorder noted them.
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../reference/reference_engine.h"
#include "call_log.h"
#include "vst2_host.h"

namespace {

// Values the next rand() calls hand out, oldest first. replay() fills the queue before it creates
// an instance and fills it again before it seeds the model.
std::deque<int> pendingDraws;
// Calls to rand() that found the queue empty. replay() sets it to zero before creating an instance
// and reads it straight after, so draws made at other times do not count against that instance.
long overdraws = 0;

}  // namespace

// An empty queue gives 1 and is counted instead of stopping the program, so a library that draws
// more often than the recording still finishes loading and replay() can report how many values it
// took.
extern "C" __attribute__((visibility("default"))) int rand() {
    if (pendingDraws.empty()) {
        ++overdraws;
        return 1;
    }
    const int value = pendingDraws.front();
    pendingDraws.pop_front();
    return value;
}

namespace {

using calllog::Record;

// Two channels of equal length. frames() looks at the left one alone, so code that appends must
// extend both by the same amount. The sample rate of a file is not kept.
struct Stereo {
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

// Throws on a file that cannot be opened, is not stereo or does not hold 32-bit floats; main()
// turns that into a message and exit code 1. Other encodings are refused because libsndfile would
// convert their samples, and a comparison bit for bit needs them as stored.
Stereo readFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    if (info.channels != 2) {
        sf_close(file);
        throw std::runtime_error(path + ": " + std::to_string(info.channels) +
                                 " channels, expected 2");
    }
    // The format word holds the container and the sample encoding together; the mask leaves the
    // encoding, so any container with float samples is accepted.
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) {
        sf_close(file);
        throw std::runtime_error(path + ": not 32-bit float samples");
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * 2);
    // The buffer is sized from the header, but the loop below copies just the frames that were
    // really read, so a short file gives a short result and no made-up zeros.
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Stereo audio;
    for (sf_count_t k = 0; k < got; ++k) {
        audio.left.push_back(interleaved[2 * k]);
        audio.right.push_back(interleaved[2 * k + 1]);
    }
    return audio;
}

std::uint32_t bitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
// The overload for double blocks; the templates below pick one of the two by their sample type.
std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Takes left and right alternating, so the frame count is half the vector's size. Returns false if
// the file cannot be opened or fewer frames were written than asked.
bool writeFile(const std::string& path, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto frames = static_cast<sf_count_t>(interleaved.size() / 2);
    const bool ok = sf_writef_float(file, interleaved.data(), frames) == frames;
    sf_close(file);
    return ok;
}

// Copies through readFile() and writeFile(), so the samples keep their bits. Returns the exit code
// of the program.
int cutFile(const std::string& in, const std::string& out, long from, long frames) {
    const Stereo audio = readFile(in);
    // Negative values are ruled out first, as the cast to an unsigned type would turn a negative
    // sum into a huge one. The end may touch the end of the file: with 100 frames, FROM 90 and
    // FRAMES 10 pass (100 > 100 is false), while FRAMES 11 fails.
    if (from < 0 || frames < 0 || static_cast<std::size_t>(from + frames) > audio.frames()) {
        std::fprintf(stderr, "%s has %zu frames: no frames %ld to %ld\n", in.c_str(),
                     audio.frames(), from, from + frames);
        return 1;
    }
    std::vector<float> interleaved;
    for (long k = from; k < from + frames; ++k) {
        interleaved.push_back(audio.left[static_cast<std::size_t>(k)]);
        interleaved.push_back(audio.right[static_cast<std::size_t>(k)]);
    }
    return writeFile(out, interleaved) ? 0 : 1;
}

// Builds the whole signal in memory and writes it once. The noise starts from a fixed state, so
// runs with the same arguments use the same noise sequence. With FRAMES 0 the loop is not entered,
// and the division by frames in it is never reached.
int writeSignal(const std::string& path, long frames, long lead) {
    std::uint32_t noise = 0x2545f491u;
    // Two floats per frame. With 8000 frames and a lead of 100 the vector grows from 200 to 16200
    // and ends at 16400 floats, which is 8200 frames.
    std::vector<float> interleaved(2 * static_cast<std::size_t>(lead), 0.0f);
    for (long k = 0; k < frames; ++k) {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits; a
        // signed or wider type would give another sequence.
        noise = noise * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, 0 to 16777215. Divided by 8388608 (2 to the 23rd) and
        // lowered by 1, they give -1 up to just under 1, in steps that a float holds exactly.
        const double white = (static_cast<double>(noise >> 8) / 8388608.0) - 1.0;
        const double t = static_cast<double>(k) / 44100.0;
        // A rising sweep: the phase grows with t squared, so the momentary frequency is 110 + 1800
        // t Hz, for example 1910 Hz after one second. The amplitudes add up to at most 0.7 here
        // and 0.8 on the right, so these stretches stay below full scale.
        double left = 0.5 * std::sin(2.0 * M_PI * (110.0 + 900.0 * t) * t) + 0.2 * white;
        double right = 0.7 * std::sin(2.0 * M_PI * 220.0 * t) - 0.1 * white;
        // The multiplication must come first, as k / frames is 0 for every k in the loop. With
        // 8000 frames, part 2 covers the frames 2000 to 2999. Parts 0, 1, 4 and 7 keep the tones
        // from above.
        const long part = k * 8 / frames;                        // eight stretches of the file
        if (part == 2) left = right = 0.0;                       // silence: the guard's noise
        // The comma joins both assignments into one statement, so the condition governs the right
        // channel too; a semicolon in its place would overwrite the right channel in every
        // stretch.
        if (part == 3) left = 1e-30 * white, right = -1e-24;     // tiny: replaced too
        if (part == 5) left = white, right = -white;             // full scale
        if (part == 6 && k % 7 == 0) left = 0.0, right = 1e-23;  // guard now and then
        interleaved.push_back(static_cast<float>(left));
        interleaved.push_back(static_cast<float>(right));
    }
    // resize() counts from the start of the vector, so the lead is added to the present size; the
    // new elements are the silence at the end.
    interleaved.resize(interleaved.size() + 2 * static_cast<std::size_t>(lead), 0.0f);
    return writeFile(path, interleaved) ? 0 : 1;
}

// Returns 0 for the same samples and 1 otherwise, as the exit code. The lengths are compared first
// because the loop indexes both files with one counter.
int compareFiles(const std::string& a, const std::string& b) {
    const Stereo first = readFile(a), second = readFile(b);
    if (first.frames() != second.frames()) {
        std::printf("different: %zu frames and %zu frames\n", first.frames(), second.frames());
        return 1;
    }
    // Counts frames, not samples: a frame whose two channels both differ counts once.
    std::size_t differing = 0, firstAt = 0;
    for (std::size_t k = 0; k < first.frames(); ++k)
        if (bitsOf(first.left[k]) != bitsOf(second.left[k]) ||
            bitsOf(first.right[k]) != bitsOf(second.right[k])) {
            // The counter is still zero at the first difference, so this must run before the
            // increment.
            if (!differing) firstAt = k;
            ++differing;
        }
    if (differing) {
        std::printf("different: %zu of %zu frames, the first at frame %zu\n", differing,
                    first.frames(), firstAt);
        return 1;
    }
    std::printf("same: %zu frames, bit for bit\n", first.frames());
    return 0;
}

// ---- the log -------------------------------------------------------------

struct Entry {
    // The fixed-size head of the record. Its payloadBytes says how many bytes follow it in the
    // file; those go to the payload, whose meaning depends on the record's kind.
    Record record;
    std::string payload;
};

struct ProcessLog {
    std::string path;
    std::vector<Entry> entries;
    // Set when the file ended inside a record's head or payload. The entries then hold just the
    // records before it, all complete.
    bool truncated = false;
};

// Expects the magic bytes, then records back to back, each head followed directly by its payload.
// The structs are read as raw memory, so the log must come from a recorder with the same record
// layout and byte order.
ProcessLog readLog(const std::string& path) {
    ProcessLog log{path, {}, false};
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof calllog::kMagic];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, calllog::kMagic, sizeof magic) != 0)
        throw std::runtime_error(path + ": not a call log");
    for (;;) {
        Entry entry{};
        if (!in.read(reinterpret_cast<char*>(&entry.record), sizeof entry.record)) {
            // A failed read that got no bytes means the file ended between two records, which is
            // the normal end. Some bytes but not a full head mean that the last record was cut
            // off.
            log.truncated = in.gcount() != 0;
            break;
        }
        entry.payload.resize(entry.record.payloadBytes);
        // A record without a payload asks for zero bytes here, which succeeds, so it is kept like
        // the others.
        if (!in.read(entry.payload.data(), static_cast<std::streamsize>(entry.payload.size()))) {
            log.truncated = true;
            break;
        }
        log.entries.push_back(std::move(entry));
    }
    return log;
}

// Returns null for an opcode that is not in the table; describe() then prints the number, so an
// unlisted call still shows up in the summary.
const char* opcodeName(std::int32_t opcode) {
    static const std::map<std::int32_t, const char*> names = {
        {0, "effOpen"},
        {1, "effClose"},
        {2, "effSetProgram"},
        {3, "effGetProgram"},
        {4, "effSetProgramName"},
        {5, "effGetProgramName"},
        {6, "effGetParamLabel"},
        {7, "effGetParamDisplay"},
        {8, "effGetParamName"},
        {10, "effSetSampleRate"},
        {11, "effSetBlockSize"},
        {12, "effMainsChanged"},
        {13, "effEditGetRect"},
        {14, "effEditOpen"},
        {15, "effEditClose"},
        {19, "effEditIdle"},
        {22, "effIdentify"},
        {23, "effGetChunk"},
        {24, "effSetChunk"},
        {25, "effProcessEvents"},
        {26, "effCanBeAutomated"},
        {27, "effString2Parameter"},
        {29, "effGetProgramNameIndexed"},
        {33, "effGetInputProperties"},
        {34, "effGetOutputProperties"},
        {35, "effGetPlugCategory"},
        {42, "effSetSpeakerArrangement"},
        {44, "effSetBypass"},
        {45, "effGetEffectName"},
        {47, "effGetVendorString"},
        {48, "effGetProductString"},
        {49, "effGetVendorVersion"},
        {50, "effVendorSpecific"},
        {51, "effCanDo"},
        {52, "effGetTailSize"},
        {53, "effIdle"},
        {56, "effGetParameterProperties"},
        {58, "effGetVstVersion"},
        {59, "effEditKeyDown"},
        {60, "effEditKeyUp"},
        {63, "effGetMidiKeyName"},
        {67, "effBeginSetProgram"},
        {68, "effEndSetProgram"},
        {69, "effGetSpeakerArrangement"},
        {71, "effStartProcess"},
        {72, "effStopProcess"},
        {75, "effBeginLoadBank"},
        {76, "effBeginLoadProgram"},
        {77, "effSetProcessPrecision"},
    };
    auto found = names.find(opcode);
    return found == names.end() ? nullptr : found->second;
}

// Unlike opcodeName() this never returns null, so the caller can stream the result without a test.
const char* hostOpcodeName(std::int32_t opcode) {
    static const std::map<std::int32_t, const char*> names = {
        {0, "audioMasterAutomate"},
        {1, "audioMasterVersion"},
        {2, "audioMasterCurrentId"},
        {6, "audioMasterWantMidi"},
        {7, "audioMasterGetTime"},
        {13, "audioMasterIOChanged"},
        {16, "audioMasterGetSampleRate"},
        {17, "audioMasterGetBlockSize"},
        {23, "audioMasterGetCurrentProcessLevel"},
        {32, "audioMasterGetVendorString"},
        {33, "audioMasterGetProductString"},
        {37, "audioMasterCanDo"},
        {42, "audioMasterUpdateDisplay"},
    };
    auto found = names.find(opcode);
    return found == names.end() ? "audioMaster?" : found->second;
}

// One call as a line of the summary: what, with which arguments.
std::string describe(const Entry& entry) {
    // The text serves both the call list and the problem messages. printCalls() also uses it to
    // decide whether two calls are alike, so whatever is left out here is invisible there: two
    // chunks of equal size and type give the same line even if their bytes differ.
    const Record& r = entry.record;
    std::ostringstream text;
    switch (r.kind) {
        case calllog::kCreate: {
            text << "created (VSTPluginMain); rand() gave";
            // The payload is a row of ints. The bound asks for a whole int, so 12 bytes give the
            // offsets 0, 4 and 8 with 4-byte ints, and an empty payload prints none.
            for (std::size_t k = 0; k + sizeof(int) <= entry.payload.size(); k += sizeof(int)) {
                int value;
                // Copied out because the payload is a plain byte string, which promises no
                // alignment for an int.
                std::memcpy(&value, entry.payload.data() + k, sizeof value);
                text << ' ' << value;
            }
            // In a creation record the answer field holds a count of rand() calls and not what a
            // call returned.
            text << " (" << r.answer << " rand() calls elsewhere before)";
            break;
        }
        case calllog::kDispatch: {
            const char* name = opcodeName(r.opcode);
            if (name)
                text << name;
            else
                text << "opcode " << r.opcode;
            // The argument that matters sits in a different field depending on the opcode: the
            // sample rate in opt, the block size and on/off states in value, parameter numbers in
            // index.
            if (r.opcode == vst::effSetSampleRate)
                text << '(' << r.opt << ')';
            else if (r.opcode == vst::effSetBlockSize || r.opcode == vst::effMainsChanged ||
                     r.opcode == vst::effSetProcessPrecision)
                text << '(' << r.value << ')';
            else if (r.opcode == vst::effCanDo)
                text << "(\"" << entry.payload << "\") -> " << r.answer;
            else if (calllog::payloadOf(r.opcode) == calllog::Payload::textOut ||
                     r.opcode == vst::effGetParamName || r.opcode == vst::effCanBeAutomated)
                text << '(' << r.index << ')';
            else if (r.opcode == vst::effSetChunk || r.opcode == vst::effGetChunk)
                text << "(" << (r.index ? "preset" : "bank") << ", " << entry.payload.size()
                     << " bytes)";
            break;
        }
        case calllog::kSetParameter:
            text << "setParameter(" << r.index << ", " << r.parameter << ')';
            break;
        case calllog::kGetParameter: text << "getParameter(" << r.index << ')'; break;
        case calllog::kProcess:
        case calllog::kProcessDouble:
        case calllog::kProcessAccumulating:
            text << (r.kind == calllog::kProcess         ? "processReplacing"
                     : r.kind == calllog::kProcessDouble ? "processDoubleReplacing"
                                                         : "process")
                 << '(' << r.frames << (r.flags & calllog::kInPlace ? ", in place" : "") << ')';
            break;
        case calllog::kCallback:
            text << "-> host " << hostOpcodeName(r.opcode) << " answered " << r.answer;
            break;
        default: text << "record " << r.kind;
    }
    return text.str();
}

// Runs of equal lines are folded into one with a count. A line is held back until a different one
// arrives, since its count is not known earlier.
void printCalls(const ProcessLog& log) {
    std::printf("calls recorded in %s%s\n", log.path.c_str(),
                log.truncated ? " (cut short: the process died while writing)" : "");
    std::string previous;
    long repeats = 0;
    // Prints the line held back. An empty text means that no call has been seen yet, which is the
    // case at the first line and for a log without calls.
    auto flush = [&] {
        if (previous.empty()) return;
        if (repeats > 1)
            std::printf("  %s  x%ld\n", previous.c_str(), repeats);
        else
            std::printf("  %s\n", previous.c_str());
    };
    for (const Entry& entry : log.entries) {
        const Record& r = entry.record;
        // Load records are not calls to an instance and are left out; exit records are printed
        // after the list.
        if (r.kind == calllog::kLoad || r.kind == calllog::kExit) continue;
        std::ostringstream line;
        line << "#" << r.instance << ' ' << describe(entry)
             << (r.flags & calllog::kMainThread ? "" : "  [other thread]");
        // Three calls of 512 frames in a row on one instance and thread print once with x3. The
        // instance number and the thread note are part of the text, so a change in either starts a
        // new line.
        if (line.str() == previous) {
            ++repeats;
            continue;
        }
        flush();
        previous = line.str();
        repeats = 1;
    }
    // The last run is still held back when the loop ends; without this call it would be lost.
    flush();
    for (const Entry& entry : log.entries)
        if (entry.record.kind == calllog::kExit)
            std::printf("  at exit: %lld rand() calls outside instance creation\n",
                        static_cast<long long>(entry.record.answer));
}

// ---- the replay ----------------------------------------------------------

struct Mismatch {
    long count = 0;
    std::string first;
    void note(const std::string& what) {
        if (!count++) first = what;
    }
};

// What the shell does with parameter values: setParameter stores as sent;
// a chunk restore holds each value to 0..1 (a NaN becomes 0).
struct ModelInstance {
    reference::Engine engine;
    // The values in force until a call changes them. They are compared bit for bit with what
    // getParameter answered in the host, so they must equal the plug-in's own starting values.
    float params[3] = {0.5f, 0.5f, 1.0f};
    // An index outside 0 to 2 changes nothing.
    void setParameter(std::int32_t index, float value) {
        if (index >= 0 && index < 3) params[index] = value;
    }
    // Reads three floats from the first 12 bytes, in the byte order of this machine. A shorter
    // chunk leaves all three parameters as they are, and bytes past the twelfth are ignored.
    void setChunk(const std::string& bytes) {
        if (bytes.size() < 12) return;
        for (int k = 0; k < 3; ++k) {
            float value;
            std::memcpy(&value, bytes.data() + 4 * k, sizeof value);
            // The test is written as "not at least 0" because every comparison with a NaN is
            // false; value < 0 would let a NaN through. So -0.25 and NaN become 0, 1.5 becomes 1,
            // and -0.0 passes with its sign.
            if (!(value >= 0.0f))  // NaN too
                value = 0.0f;
            else if (value > 1.0f)
                value = 1.0f;
            params[k] = value;
        }
    }
    // Called before each block the model processes, so a parameter change takes effect at the
    // start of the next block and never within one.
    void applyParams() {
        engine.paramFreq = params[0];
        engine.paramReso = params[1];
        engine.paramOutput = params[2];
    }
};

struct Replayed {
    // The plug-in instance and the model below are driven by the same recorded calls, and both
    // must give what the host got.
    std::unique_ptr<host::vst2::Instance> real;
    ModelInstance model;
    std::vector<std::string> problems;  // each mismatch, first ones only
    // Goes on counting when compareBlock() and replayDispatch() have stopped adding texts. Any
    // value but zero makes the replay fail.
    long mismatches = 0;
    // The audio stream this instance read and wrote, and the parameters at
    // the start of each call, for locating the host's file in it.
    Stereo in, out;
    // The frame of the input stream at which each call began. The three vectors run in parallel,
    // one element per 32-bit replacing call. Blocks of 512, 512 and 256 frames give 0, 512 and
    // 1024, and the stream then has 1280 frames.
    std::vector<std::size_t> callStarts;
    std::vector<std::array<float, 3>> callParams;
    std::vector<float> callRates;
    // Counts the accumulating and the double calls too, so it can be larger than the size of the
    // vectors above.
    long processCalls = 0;
};

// Nine significant digits are enough to tell any two floats apart, and the bits show what decimals
// hide, such as which NaN it is. The double version needs 17 digits for the same.
std::string sampleText(float x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(x), bitsOf(x));
    return text;
}
std::string sampleText(double x) {
    char text[80];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(bitsOf(x)));
    return text;
}

// Returns whether the block matches; the first mismatches are noted.
template <typename Sample>
bool compareBlock(Replayed& instance, const std::string& call, const Sample* expected,
                  const Sample* got, std::size_t frames, const char* channel, const char* who) {
    // Stops at the first differing frame, so a block adds at most one text however much of it
    // differs. The expected samples are the recorded ones, for the plug-in and the model alike.
    for (std::size_t k = 0; k < frames; ++k)
        if (bitsOf(expected[k]) != bitsOf(got[k])) {
            // Six texts per instance are kept from here, to keep the report readable; the result
            // is false with or without a text.
            if (instance.problems.size() < 6)
                instance.problems.push_back(call + ", frame " + std::to_string(k) + ", " + channel +
                                            ": the host got " + sampleText(expected[k]) + ", " +
                                            who + " gives " + sampleText(got[k]));
            return false;
        }
    return true;
}

// Runs one recorded block through the plug-in and the model and compares both with the host's
// output. The payload must hold whole channels of r.frames samples in this order: input left and
// right, for the accumulating call also the outputs as they were before it, then the outputs after
// it. A replacing float call of 512 frames thus takes 4 * 512 * 4 = 8192 bytes, an accumulating
// one 12288.
template <typename Sample>
void replayProcess(Replayed& instance, const Entry& entry, long callNumber) {
    const Record& r = entry.record;
    const auto frames = static_cast<std::size_t>(r.frames);
    const bool accumulating = r.kind == calllog::kProcessAccumulating;
    const Sample* audio = reinterpret_cast<const Sample*>(entry.payload.data());
    const Sample* inL = audio;
    const Sample* inR = audio + frames;
    // Skips two channels, or four when the earlier output contents lie in between.
    const Sample* outL = audio + (accumulating ? 4 : 2) * frames;
    const Sample* outR = outL + frames;
    const std::string call = "call " + std::to_string(callNumber) + " (" + describe(entry) + ")";

    // The deliverable: the same buffers as the host gave, in place if its
    // were.
    std::vector<Sample> left(inL, inL + frames), right(inR, inR + frames);
    // Outputs start as zeros for the replacing calls. The accumulating call gets the contents the
    // host's buffers had, because its result depends on them.
    std::vector<Sample> resultL(frames), resultR(frames);
    if (accumulating) {
        resultL.assign(audio + 2 * frames, audio + 3 * frames);
        resultR.assign(audio + 3 * frames, audio + 4 * frames);
    }
    // Sharing the buffers matters because a plug-in that writes a sample before it has read all it
    // needs gives another result in place than with separate buffers.
    const bool inPlace = (r.flags & calllog::kInPlace) && !accumulating;
    Sample* inputs[2] = {left.data(), right.data()};
    Sample* outputs[2] = {inPlace ? left.data() : resultL.data(),
                          inPlace ? right.data() : resultR.data()};
    vst::AEffect* effect = instance.real->effect();
    // All three branches are compiled for both sample types, which is why the casts are needed.
    // The one that runs fits the type, since replay() picks double for kProcessDouble and float
    // for the other two.
    if (r.kind == calllog::kProcess)
        effect->processReplacing(effect, reinterpret_cast<float**>(inputs),
                                 reinterpret_cast<float**>(outputs), r.frames);
    else if (r.kind == calllog::kProcessDouble)
        effect->processDoubleReplacing(effect, reinterpret_cast<double**>(inputs),
                                       reinterpret_cast<double**>(outputs), r.frames);
    else
        effect->process(effect, reinterpret_cast<float**>(inputs),
                        reinterpret_cast<float**>(outputs), r.frames);
    const char* here = "the deliverable here";
    bool same = compareBlock(instance, call, outL, outputs[0], frames, "left", here);
    // The comparison stands before "&& same" on purpose: the other way round, a difference on the
    // left would skip the right channel and its text. The model's checks below follow the same
    // order.
    same = compareBlock(instance, call, outR, outputs[1], frames, "right", here) && same;

    // The model: the accumulating entry leaves the outputs alone.
    std::vector<Sample> modelL(inL, inL + frames), modelR(inR, inR + frames);
    // The model gets fresh copies of the recorded input, as an in-place call has overwritten the
    // ones above.
    std::vector<Sample> modelOutL(frames), modelOutR(frames);
    if (accumulating) {
        modelOutL.assign(audio + 2 * frames, audio + 3 * frames);
        modelOutR.assign(audio + 3 * frames, audio + 4 * frames);
    } else {
        // The parameters must be in the engine before it processes. One engine serves all blocks
        // of an instance, so what it carries from block to block depends on the calls being
        // replayed in the recorded order.
        instance.model.applyParams();
        Sample* modelIn[2] = {modelL.data(), modelR.data()};
        Sample* modelOut[2] = {modelOutL.data(), modelOutR.data()};
        instance.model.engine.process(modelIn, modelOut, r.frames);
    }
    const char* model = "the reference model";
    same = compareBlock(instance, call, outL, modelOutL.data(), frames, "left", model) && same;
    same = compareBlock(instance, call, outR, modelOutR.data(), frames, "right", model) && same;
    // Counts the call once, whichever of the four comparisons failed.
    if (!same) ++instance.mismatches;

    // The host's file holds 32-bit floats, so just the float blocks are gathered for it. The
    // output stream takes the recorded samples, not the ones computed here: the file is checked
    // against what the instance wrote in the host.
    if constexpr (sizeof(Sample) == sizeof(float)) {
        if (!accumulating) {
            // Must come before the inserts below, while the stream's length is still the start of
            // this block.
            instance.callStarts.push_back(instance.in.frames());
            instance.callParams.push_back(
                {instance.model.params[0], instance.model.params[1], instance.model.params[2]});
            instance.callRates.push_back(instance.model.engine.sampleRate);
            instance.in.left.insert(instance.in.left.end(), inL, inL + frames);
            instance.in.right.insert(instance.in.right.end(), inR, inR + frames);
            instance.out.left.insert(instance.out.left.end(), outL, outL + frames);
            instance.out.right.insert(instance.out.right.end(), outR, outR + frames);
        }
    }
    ++instance.processCalls;
}

// Sends one recorded call to the plug-in, with its pointers rebuilt from the payload, and updates
// the model where the call affects it. Addresses from the host's process mean nothing here, so
// each is replaced by memory of this program.
void replayDispatch(Replayed& instance, const Entry& entry, long callNumber) {
    const Record& r = entry.record;
    const std::string call = "call " + std::to_string(callNumber) + " (" + describe(entry) + ")";
    // The first buffer stands in for the pointer argument, the second for a pointer passed in
    // value. Both are cleared for each call, so text left by an earlier call cannot pass as the
    // answer to this one.
    alignas(16) static char scratch[2][65536];
    std::memset(scratch, 0, sizeof scratch);
    // A null pointer in the host stays null here, as a plug-in may answer differently without one.
    void* ptr = (r.flags & calllog::kPointerGiven) ? scratch[0] : nullptr;
    vst::IntPtr value = static_cast<vst::IntPtr>(r.value);
    std::string chunk;
    void* chunkOut = nullptr;
    switch (calllog::payloadOf(r.opcode)) {
        // The plug-in gets a copy it may write to, which lives until the end of this function. The
        // model takes its values from the untouched payload.
        case calllog::Payload::chunkIn:
            chunk = entry.payload;
            if (ptr) ptr = chunk.data();
            instance.model.setChunk(entry.payload);
            break;
        case calllog::Payload::chunkOut:
            // For this call the plug-in is given the address of a pointer and stores there where
            // its chunk lies.
            if (ptr) ptr = &chunkOut;
            break;
        case calllog::Payload::textIn:
            // The buffer was cleared above, so the text is followed by zeros that end it.
            if (ptr) std::memcpy(scratch[0], entry.payload.data(), entry.payload.size());
            break;
        default: break;
    }
    // Here value carries an address as well. Zero is kept as zero; anything else points to the
    // cleared second buffer.
    if (r.opcode == vst::effSetSpeakerArrangement && value)
        value = reinterpret_cast<vst::IntPtr>(scratch[1]);
    // Set here so that the model uses the new rate from the next block on; replayProcess() also
    // notes it for each block.
    if (r.opcode == vst::effSetSampleRate) instance.model.engine.sampleRate = r.opt;

    vst::IntPtr answer;
    if (r.opcode == vst::effClose)
        answer = instance.real->close();
    else
        answer = instance.real->dispatch(r.opcode, r.index, value, ptr, r.opt);
    // The answer and the text or chunk are checked separately, so one call can report more than
    // once.
    auto problem = [&](const std::string& what) {
        ++instance.mismatches;
        if (instance.problems.size() < 6) instance.problems.push_back(call + ": " + what);
    };
    if (answer != r.answer)
        problem("the host got " + std::to_string(r.answer) + ", the deliverable here answers " +
                std::to_string(answer));
    if (calllog::payloadOf(r.opcode) == calllog::Payload::textOut && ptr) {
        // Looks for the end of the text within 256 bytes, so a missing terminator cannot make the
        // read run on.
        const std::string text(scratch[0], strnlen(scratch[0], 256));
        if (text != entry.payload)
            problem("the host got \"" + entry.payload + "\", the deliverable here writes \"" +
                    text + "\"");
    }
    if (calllog::payloadOf(r.opcode) == calllog::Payload::chunkOut && ptr) {
        // The answer is the chunk's length in bytes. The bytes are copied at once, as the memory
        // is the plug-in's. No pointer, or an answer of zero or less, counts as an empty chunk.
        const std::string bytes =
            chunkOut && answer > 0
                ? std::string(static_cast<const char*>(chunkOut), static_cast<std::size_t>(answer))
                : std::string();
        if (bytes != entry.payload) problem("the chunk differs from the one the host got");
    }
}

struct Options {
    std::string plugin, input, output;
    bool calls = false;
    // The three expected values mean something only when this is true; otherwise the parameters
    // are not checked.
    bool expectGiven = false;
    float expect[3] = {};
    std::vector<std::string> logs;
};

// Where the host's file lies in what an instance read: the first frame from
// which the instance's input equals the whole input file.
long locate(const Stereo& stream, const Stereo& file) {
    // An empty file would match at frame 0 of any stream, so it is refused. The result -1 stands
    // for "not found".
    if (file.frames() == 0 || stream.frames() < file.frames()) return -1;
    // The last start tried leaves just enough frames: a stream of 1000 and a file of 400 give the
    // starts 0 to 600. Of several matches the first is taken.
    for (std::size_t start = 0; start + file.frames() <= stream.frames(); ++start) {
        std::size_t k = 0;
        while (k < file.frames() && bitsOf(stream.left[start + k]) == bitsOf(file.left[k]) &&
               bitsOf(stream.right[start + k]) == bitsOf(file.right[k]))
            ++k;
        if (k == file.frames()) return static_cast<long>(start);
    }
    return -1;
}

// Replays each log and reports on its instances, then checks the host's file against the one
// instance, from all logs together, that read the input. Returns 0 when all of it agrees and 1
// otherwise. Most differences clear ok and let the replay go on, so one run shows as much as
// possible.
int replay(const Options& options) {
    // Declared before the instances so that it is destroyed after them: the library's code must
    // stay loaded until the last instance is gone.
    host::vst2::Library library(options.plugin);
    bool ok = true;
    std::vector<ProcessLog> logs;
    // All logs are read before the first replay, so a file that is not a log ends the run at once.
    for (const std::string& path : options.logs) logs.push_back(readLog(path));

    struct Located {
        std::string where;
        const Replayed* instance;
        long start;
    };
    std::vector<Located> located;
    // Holds pointers, not the objects, so the addresses kept in the map and in Located stay valid
    // while this vector grows.
    std::vector<std::unique_ptr<Replayed>> all;  // kept for the file check
    Stereo input, output;
    if (!options.input.empty()) {
        input = readFile(options.input);
        output = readFile(options.output);
    }
    for (const ProcessLog& log : logs) {
        if (options.calls) printCalls(log);
        if (log.truncated)
            std::printf("note: %s ends in the middle of a record; its last call is left out\n",
                        log.path.c_str());
        // A new map for each log, so the same number in two logs means two different instances.
        std::map<std::uint32_t, Replayed*> instances;
        long callNumber = 0;
        for (const Entry& entry : log.entries) {
            const Record& r = entry.record;
            // Counted before records are skipped, so a call number in a message is the record's
            // place in the log, from 1. The list of --calls folds and omits records and cannot be
            // counted against it.
            ++callNumber;
            if (r.kind == calllog::kLoad || r.kind == calllog::kExit ||
                r.kind == calllog::kCallback)
                continue;
            if (r.kind == calllog::kCreate) {
                // Without the recorded draws the noise cannot be reproduced and every later
                // comparison would be meaningless, so the whole run stops here.
                if (!(r.flags & calllog::kRandObserved)) {
                    std::printf(
                        "%s: the recorder did not see rand(): it must be preloaded "
                        "(LD_PRELOAD) into the host\n",
                        log.path.c_str());
                    return 1;
                }
                all.push_back(std::make_unique<Replayed>());
                Replayed& instance = *all.back();
                instances[r.instance] = &instance;
                std::vector<int> draws(entry.payload.size() / sizeof(int));
                std::memcpy(draws.data(), entry.payload.data(), draws.size() * sizeof(int));
                // The queue must be filled before the next instance is created, since the seeds
                // are drawn during creation.
                pendingDraws.assign(draws.begin(), draws.end());
                overdraws = 0;
                instance.real = std::make_unique<host::vst2::Instance>(library);
                // Both must be zero for an exact match. With 3 values recorded and 2 drawn here,
                // one is left and the message says 3 - 1 + 0 = 2; with 2 recorded and 3 drawn, it
                // says 2 - 0 + 1 = 3.
                if (!pendingDraws.empty() || overdraws) {
                    std::printf(
                        "%s: instance %u drew %zu values from rand() in the host, "
                        "%zu here\n",
                        log.path.c_str(), r.instance, draws.size(),
                        draws.size() - pendingDraws.size() + overdraws);
                    ok = false;
                }
                // The plug-in has used up the queue, so it is filled again with the same values
                // for the model. The left seed is drawn before the right one; swapping the two
                // lines would swap the channels' noise.
                pendingDraws.assign(draws.begin(), draws.end());
                instance.model.engine.noiseL = reference::drawSeed();
                instance.model.engine.noiseR = reference::drawSeed();
                // Drops values the model did not use, so they cannot reach a later rand() call.
                pendingDraws.clear();
                continue;
            }
            auto found = instances.find(r.instance);
            // Covers a number that was never created in this log as well as an instance that has
            // no effect any more. The call is reported and passed over, and the rest is still
            // replayed.
            if (found == instances.end() || !found->second->real->effect()) {
                std::printf("%s: call %ld on instance %u, which is not open\n", log.path.c_str(),
                            callNumber, r.instance);
                ok = false;
                continue;
            }
            Replayed& instance = *found->second;
            switch (r.kind) {
                case calllog::kDispatch: replayDispatch(instance, entry, callNumber); break;
                case calllog::kSetParameter:
                    instance.real->setParameter(r.index, r.parameter);
                    instance.model.setParameter(r.index, r.parameter);
                    break;
                case calllog::kGetParameter: {
                    const float got = instance.real->getParameter(r.index);
                    // The model answers 0 for an index outside 0 to 2, and the host must have got
                    // the same.
                    const float model =
                        r.index >= 0 && r.index < 3 ? instance.model.params[r.index] : 0.0f;
                    if (bitsOf(got) != bitsOf(r.parameter) ||
                        bitsOf(model) != bitsOf(r.parameter)) {
                        ++instance.mismatches;
                        instance.problems.push_back("call " + std::to_string(callNumber) +
                                                    " (getParameter): the host got " +
                                                    sampleText(r.parameter));
                    }
                    break;
                }
                case calllog::kProcess:
                case calllog::kProcessAccumulating:
                    replayProcess<float>(instance, entry, callNumber);
                    break;
                case calllog::kProcessDouble:
                    replayProcess<double>(instance, entry, callNumber);
                    break;
                default: break;
            }
        }
        // Runs after the whole log, in order of instance number, and includes instances that were
        // closed on the way, because their streams are still needed.
        for (const auto& [id, instance] : instances) {
            if (instance->mismatches) {
                ok = false;
                std::printf("%s, instance %u: %ld calls differ from the replay\n", log.path.c_str(),
                            id, instance->mismatches);
                for (const std::string& problem : instance->problems)
                    std::printf("  %s\n", problem.c_str());
            } else {
                std::printf(
                    "%s, instance %u: %ld process calls and every other call replayed "
                    "bit for bit, through the deliverable and the reference model\n",
                    log.path.c_str(), id, instance->processCalls);
            }
            if (!options.input.empty()) {
                // Closed or open, each instance is searched; -1 means that it did not read the
                // file as one unbroken run.
                const long start = locate(instance->in, input);
                if (start >= 0)
                    located.push_back(
                        {log.path + ", instance " + std::to_string(id), instance, start});
            }
        }
    }

    if (!options.input.empty()) {
        // Exactly one instance may have read the file. With none there is nothing to compare, and
        // with several it would be open which of them wrote the host's file.
        if (located.empty()) {
            std::printf("the input file appears in what no instance read\n");
            return 1;
        }
        if (located.size() > 1) {
            std::printf("the input file appears in what %zu instances read\n", located.size());
            return 1;
        }
        const Located& render = located.front();
        const Replayed& instance = *render.instance;
        const auto start = static_cast<std::size_t>(render.start);
        std::printf("%s read the input file from its frame %zu on\n", render.where.c_str(), start);
        // Must hold before the loop below, which indexes both files with one counter. The stream
        // indexes stay in range too: locate() found the whole input from start on, and the output
        // stream is as long as the input stream.
        if (output.frames() != input.frames()) {
            std::printf("the host's file has %zu frames, the input %zu\n", output.frames(),
                        input.frames());
            return 1;
        }
        // The first counts frames where the file is not what the instance wrote, the second frames
        // where it is not the input. They are independent, and both are needed for the verdict.
        std::size_t differing = 0, changed = 0;
        for (std::size_t k = 0; k < output.frames(); ++k) {
            if (bitsOf(output.left[k]) != bitsOf(instance.out.left[start + k]) ||
                bitsOf(output.right[k]) != bitsOf(instance.out.right[start + k])) {
                if (!differing)
                    std::printf(
                        "the host's file differs from what the instance wrote at frame "
                        "%zu: %s %s, the instance wrote %s %s\n",
                        k, sampleText(output.left[k]).c_str(), sampleText(output.right[k]).c_str(),
                        sampleText(instance.out.left[start + k]).c_str(),
                        sampleText(instance.out.right[start + k]).c_str());
                ++differing;
            }
            if (bitsOf(output.left[k]) != bitsOf(input.left[k]) ||
                bitsOf(output.right[k]) != bitsOf(input.right[k]))
                ++changed;
        }
        if (differing) {
            std::printf(
                "%zu of %zu frames of the host's file differ from what the instance "
                "wrote\n",
                differing, output.frames());
            ok = false;
        } else {
            std::printf(
                "the host's file is, bit for bit, what the instance wrote (%zu frames); "
                "the effect changed %zu of them\n",
                output.frames(), changed);
        }
        // A file equal to the input fails even if it matches the instance's output, as such a run
        // would say nothing about the effect.
        if (!changed) {
            std::printf("the host's file equals the input: the effect did nothing\n");
            ok = false;
        }
        // The parameters and rate in force for every call that made the file.
        for (std::size_t call = 0; call < instance.callStarts.size(); ++call) {
            // The call covers the frames from begin up to, but not including, end. The last call
            // has no successor, so it ends with the stream.
            const std::size_t begin = instance.callStarts[call];
            const std::size_t end = call + 1 < instance.callStarts.size()
                                        ? instance.callStarts[call + 1]
                                        : instance.in.frames();
            // Skips calls that share no frame with the file. For a file of 1024 frames at 512, a
            // call covering 0 to 512 ends where the file starts, and one beginning at 1536 starts
            // where it ends; neither is checked.
            if (end <= start || begin >= start + input.frames()) continue;
            // 44.1 kHz is the rate writeFile() gives the test files. Another rate here means that
            // the host resampled or ran the plug-in differently.
            if (instance.callRates[call] != 44100.0f) {
                std::printf("the file was processed at a sample rate of %g\n",
                            static_cast<double>(instance.callRates[call]));
                ok = false;
                break;
            }
            if (options.expectGiven) {
                const auto& params = instance.callParams[call];
                bool same = true;
                // Compared by bits, so the text given to --expect must parse to the very float
                // that the host set.
                for (int k = 0; k < 3; ++k)
                    same = same && bitsOf(params[k]) == bitsOf(options.expect[k]);
                if (!same) {
                    std::printf(
                        "the file was processed with Freq %.9g, Reso %.9g, Output %.9g; "
                        "expected %.9g, %.9g, %.9g\n",
                        static_cast<double>(params[0]), static_cast<double>(params[1]),
                        static_cast<double>(params[2]), static_cast<double>(options.expect[0]),
                        static_cast<double>(options.expect[1]),
                        static_cast<double>(options.expect[2]));
                    // The first call that deviates settles it; the break keeps a long file from
                    // printing the same message for each block.
                    ok = false;
                    break;
                }
            }
        }
    }
    return ok ? 0 : 1;
}

// Returns 2, so a caller can tell a wrong command line from a failed check, which gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: velmaris_host_check signal OUT.wav FRAMES [LEAD]\n"
                 "       velmaris_host_check same A.wav B.wav\n"
                 "       velmaris_host_check cut IN.wav OUT.wav FROM FRAMES\n"
                 "       velmaris_host_check replay --plugin LIB [--input IN --output OUT] "
                 "[--expect F,R,O] [--calls] LOG...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The program's name is dropped, so args[0] is the command.
        const std::vector<std::string> args(argv + 1, argv + argc);
        // std::stol throws on text that is not a number, and the handler below reports it.
        if ((args.size() == 3 || args.size() == 4) && args[0] == "signal")
            return writeSignal(args[1], std::stol(args[2]),
                               args.size() == 4 ? std::stol(args[3]) : 0);
        if (args.size() == 3 && args[0] == "same") return compareFiles(args[1], args[2]);
        if (args.size() == 5 && args[0] == "cut")
            return cutFile(args[1], args[2], std::stol(args[3]), std::stol(args[4]));
        // A known command with the wrong number of arguments also ends up here and gets the usage
        // text.
        if (args.empty() || args[0] != "replay") return usage();
        Options options;
        for (std::size_t k = 1; k < args.size(); ++k) {
            const std::string& arg = args[k];
            // An option that needs a value but stands last matches none of its branches. It starts
            // with a dash, so it is not taken for a log either and leads to the usage text.
            const bool hasValue = k + 1 < args.size();
            if (arg == "--plugin" && hasValue)
                options.plugin = args[++k];
            else if (arg == "--input" && hasValue)
                options.input = args[++k];
            else if (arg == "--output" && hasValue)
                options.output = args[++k];
            else if (arg == "--calls")
                options.calls = true;
            else if (arg == "--expect" && hasValue) {
                // sscanf returns how many numbers it stored; fewer than three, as in "0.5,0.5", is
                // refused.
                options.expectGiven = std::sscanf(args[++k].c_str(), "%f,%f,%f", &options.expect[0],
                                                  &options.expect[1], &options.expect[2]) == 3;
                if (!options.expectGiven) return usage();
            } else if (!arg.empty() && arg[0] != '-')
                options.logs.push_back(arg);
            else
                return usage();
        }
        // Needs a library and at least one log. The comparison of the two empty() results is true
        // when just one of --input and --output was given, as the file check needs both.
        if (options.plugin.empty() || options.logs.empty() ||
            options.input.empty() != options.output.empty())
            return usage();
        return replay(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmaris_host_check: %s\n", error.what());
        return 1;
    }
}
