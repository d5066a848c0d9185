/*
 * Turns a --format text, OUT's file name and IN's libsndfile code into the container and encoding
 * a render is written in, and puts such codes into words for messages. Two static tables map names
 * to libsndfile constants, and both the lookups and the lists shown in error messages walk them.
 * parseFormat and formatForPath each give an AudioFormat in which zero means "not chosen";
 * chooseOutputFormat merges these with IN's code and asks sf_format_check whether the result can
 * be written. Nothing here opens a file or keeps state between calls, and a choice that fails is
 * thrown as Failure(usage).
 */
#include "audio_format.h"

#include <initializer_list>
#include <string>

#include "failure.h"
#include "text.h"

namespace cli {

namespace {

struct Container {
    const char* name;  // for --format, and the file extension
    int container;
    int codec;  // the encoding this container always uses, or 0: IN's
};

// Every container libsndfile writes, by the names users meet as extensions
// (several name one container) and, for --format, by its own name.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"wavex", SF_FORMAT_WAVEX, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"raw", SF_FORMAT_RAW, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"paf", SF_FORMAT_PAF, 0},
    {"iff", SF_FORMAT_SVX, 0},
    {"svx", SF_FORMAT_SVX, 0},
    {"8svx", SF_FORMAT_SVX, 0},
    {"nist", SF_FORMAT_NIST, 0},
    {"sph", SF_FORMAT_NIST, 0},
    {"voc", SF_FORMAT_VOC, 0},
    {"sf", SF_FORMAT_IRCAM, 0},
    {"ircam", SF_FORMAT_IRCAM, 0},
    {"mat", SF_FORMAT_MAT5, 0},
    {"mat5", SF_FORMAT_MAT5, 0},
    {"mat4", SF_FORMAT_MAT4, 0},
    {"pvf", SF_FORMAT_PVF, 0},
    {"xi", SF_FORMAT_XI, SF_FORMAT_DPCM_16},
    {"htk", SF_FORMAT_HTK, 0},
    {"sds", SF_FORMAT_SDS, 0},
    {"avr", SF_FORMAT_AVR, 0},
    {"wve", SF_FORMAT_WVE, SF_FORMAT_ALAW},
    {"mpc", SF_FORMAT_MPC2K, 0},
};

struct Encoding {
    const char* name;
    int encoding;
};

// The order matters twice: it is the order of the lists in messages, and the order in which
// chooseOutputFormat tries encodings as a last resort. Unsigned 8-bit has no row; it is reached
// through "pcm8", which chooseOutputFormat swaps for the unsigned form where the container needs
// it.
constexpr Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8},         {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24},        {"pcm32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT},         {"double", SF_FORMAT_DOUBLE},
    {"ulaw", SF_FORMAT_ULAW},           {"alaw", SF_FORMAT_ALAW},
    {"ima-adpcm", SF_FORMAT_IMA_ADPCM}, {"ms-adpcm", SF_FORMAT_MS_ADPCM},
    {"gsm610", SF_FORMAT_GSM610},       {"dpcm8", SF_FORMAT_DPCM_8},
    {"dpcm16", SF_FORMAT_DPCM_16},      {"alac16", SF_FORMAT_ALAC_16},
    {"alac20", SF_FORMAT_ALAC_20},      {"alac24", SF_FORMAT_ALAC_24},
    {"alac32", SF_FORMAT_ALAC_32},      {"vorbis", SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OPUS},           {"mp3", SF_FORMAT_MPEG_LAYER_III},
};

// The match is exact, case included, which is why parseFormat lowers its text first. The pointer
// leads into the static table, so it stays valid and is not to be freed; null means an unknown
// name.
const Container* findContainer(const std::string& name) {
    for (const Container& container : kContainers)
        if (name == container.name) return &container;
    return nullptr;
}

// Zero can mean "unknown" because no encoding in the table has that value.
int findEncoding(const std::string& name) {
    for (const Encoding& encoding : kEncodings)
        if (name == encoding.name) return encoding.encoding;
    return 0;
}

// Takes the encoding bits alone: with container bits still set no case would match. The texts are
// for people and are not the names --format accepts.
const char* encodingName(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8: return "8-bit integer";
        case SF_FORMAT_PCM_U8: return "8-bit unsigned integer";
        case SF_FORMAT_PCM_16: return "16-bit integer";
        case SF_FORMAT_PCM_24: return "24-bit integer";
        case SF_FORMAT_PCM_32: return "32-bit integer";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "Microsoft ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_DPCM_8: return "8-bit differential PCM";
        case SF_FORMAT_DPCM_16: return "16-bit differential PCM";
        case SF_FORMAT_ALAC_16: return "16-bit Apple Lossless";
        case SF_FORMAT_ALAC_20: return "20-bit Apple Lossless";
        case SF_FORMAT_ALAC_24: return "24-bit Apple Lossless";
        case SF_FORMAT_ALAC_32: return "32-bit Apple Lossless";
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        case SF_FORMAT_MPEG_LAYER_III: return "MPEG layer III";
        default: return "compressed";
    }
}

// Takes the container bits alone, as encodingName takes the encoding bits. It also names SD2,
// which kContainers does not offer, since the code described may be an input's.
const char* containerName(int container) {
    switch (container) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_WAVEX: return "WAV (extensible)";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_RAW: return "raw";
        case SF_FORMAT_OGG: return "Ogg";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_MPEG: return "MP3";
        case SF_FORMAT_PAF: return "PAF";
        case SF_FORMAT_SVX: return "IFF (8SVX)";
        case SF_FORMAT_NIST: return "NIST Sphere";
        case SF_FORMAT_VOC: return "VOC";
        case SF_FORMAT_IRCAM: return "IRCAM";
        case SF_FORMAT_MAT4: return "MAT4";
        case SF_FORMAT_MAT5: return "MAT5";
        case SF_FORMAT_PVF: return "PVF";
        case SF_FORMAT_XI: return "XI";
        case SF_FORMAT_HTK: return "HTK";
        case SF_FORMAT_SDS: return "SDS";
        case SF_FORMAT_AVR: return "AVR";
        case SF_FORMAT_WVE: return "WVE";
        case SF_FORMAT_MPC2K: return "MPC 2000";
        case SF_FORMAT_SD2: return "SD2";
        default: return "audio";
    }
}

// Samples as they are, not coded: integers and floats.
bool isPlainSamples(int encoding) {
    // integerBits is nonzero for the integer PCM encodings, unsigned 8-bit among them. ALAC and
    // DPCM give 0 there and so count as coded, though their names carry a bit width.
    return integerBits(encoding) != 0 || encoding == SF_FORMAT_FLOAT ||
           encoding == SF_FORMAT_DOUBLE;
}

// The rates a codec holds, where libsndfile's format check does not say.
std::string rateProblem(int encoding, int rate) {
    // Rates must match exactly; nothing is rounded to a near one. 44100 is in the MP3 list but not
    // in the Opus list, so a 44.1 kHz render passes for MP3 and is refused for Opus.
    auto among = [rate](std::initializer_list<int> rates) {
        for (int allowed : rates)
            if (rate == allowed) return true;
        return false;
    };
    if (encoding == SF_FORMAT_OPUS && !among({8000, 12000, 16000, 24000, 48000}))
        return "Opus holds only 8, 12, 16, 24 and 48 kHz";
    if (encoding == SF_FORMAT_MPEG_LAYER_III &&
        !among({8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}))
        return "MP3 holds only 8 to 48 kHz (8, 11.025, 12, 16, 22.05, 24, 32, 44.1, 48)";
    // An empty text means no objection, which is also the answer for every encoding but these two.
    return {};
}

}  // namespace

// 0 stands for "not integer PCM", so callers can use the result as a test as well as a width.
int integerBits(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: return 16;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32: return 32;
        default: return 0;
    }
}

// Aliases are listed one by one, so "aiff", "aif" and "aifc" all appear although they name one
// container.
std::string containerNames() {
    std::string names;
    for (const Container& container : kContainers)
        names += (names.empty() ? "" : ", ") + std::string(container.name);
    return names;
}

std::string encodingNames() {
    std::string names;
    for (const Encoding& encoding : kEncodings)
        names += (names.empty() ? "" : ", ") + std::string(encoding.name);
    return names;
}

AudioFormat parseFormat(const std::string& text) {
    const std::string lower = lowerCase(text);
    const auto colon = lower.find(':');
    // "wav:pcm24" has its colon at 3 and splits into "wav" and "pcm24"; ":float" has it at 0,
    // which leaves the container empty. Without a colon find gives npos, and substr(0, npos) is
    // the whole text.
    const std::string container = lower.substr(0, colon);
    const std::string encoding = colon == std::string::npos ? "" : lower.substr(colon + 1);
    AudioFormat format;
    if (!container.empty()) {
        const Container* found = findContainer(container);
        if (!found)
            throw Failure(Exit::usage, "unknown container '" + container + "' in --format (" +
                                           containerNames() + ")");
        format.container = found->container;
        format.encoding = found->codec;
    }
    if (!encoding.empty()) {
        // Replaces the codec the container brought along: "ogg" alone means Vorbis, while
        // "ogg:opus" ends as Opus. Whether the pair fits together is not checked until
        // chooseOutputFormat.
        format.encoding = findEncoding(encoding);
        if (!format.encoding)
            throw Failure(Exit::usage, "unknown encoding '" + encoding + "' in --format (" +
                                           encodingNames() + ")");
    }
    // Reached with both at zero for an empty text or a lone ":". A trailing colon after a
    // container, as in "wav:", passes as the container alone.
    if (!format.container && !format.encoding)
        throw Failure(Exit::usage, "--format needs CONTAINER, CONTAINER:ENCODING or :ENCODING");
    return format;
}

AudioFormat formatForPath(const std::string& path) {
    // Standard output has no extension to go by, so like a name without one it leaves the choice
    // to --format or IN.
    if (path == "-") return {};
    const std::string extension = extensionOf(path);
    if (extension.empty()) return {};
    const Container* found = findContainer(extension);
    if (!found)
        throw Failure(Exit::usage, "velmaris knows no audio file named '." + extension +
                                       "'; name OUT with one of " + containerNames() +
                                       ", or choose with --format");
    return {found->container, found->codec};
}

std::string describeFormat(int code) {
    return std::string(containerName(code & SF_FORMAT_TYPEMASK)) + ", " +
           encodingName(code & SF_FORMAT_SUBMASK);
}

AudioFormat chooseOutputFormat(const AudioFormat& requested, const std::string& outPath,
                               int inputCode, int channels, int sampleRate) {
    // A container from --format keeps OUT's name from being looked at, so an extension unknown
    // here raises no error then. With only an encoding given, as in ":pcm16", the name still
    // decides the container.
    const AudioFormat named = requested.container ? AudioFormat{} : formatForPath(outPath);
    AudioFormat chosen;
    chosen.container = requested.container ? requested.container : named.container;
    // The mask keeps the container and drops IN's encoding and byte-order bits, so the output gets
    // the container's default byte order.
    if (!chosen.container) chosen.container = inputCode & SF_FORMAT_TYPEMASK;
    chosen.encoding = requested.encoding ? requested.encoding : named.encoding;
    // Reads chosen.container by reference, so the container must be settled before the first call.
    // inChannels of 0 means the render's own channel count; the error path passes 1 to ask about
    // mono.
    auto holds = [&](int encoding, int inChannels = 0) {
        SF_INFO probe{};
        probe.channels = inChannels ? inChannels : channels;
        probe.samplerate = sampleRate;
        probe.format = chosen.container | encoding;
        // libsndfile's check lets MP3 into WAV, which it then cannot write.
        if (encoding == SF_FORMAT_MPEG_LAYER_III && chosen.container != SF_FORMAT_MPEG)
            return false;
        return sf_format_check(&probe) != 0;
    };
    if (!chosen.encoding) {
        chosen.encoding = inputCode & SF_FORMAT_SUBMASK;
        // IN's encoding, where the container holds it. A codec's samples
        // (MP3, Vorbis) have no precision to keep: elsewhere they become
        // 24-bit, else the first encoding the container holds.
        if (!isPlainSamples(chosen.encoding) && !holds(chosen.encoding)) {
            // Only coded samples come here. A plain encoding the container lacks, such as 64-bit
            // float for FLAC, is not quietly replaced; apart from the 8-bit swap below it ends in
            // the error further down.
            chosen.encoding = 0;
            // Neither loop breaks: the test for zero makes the first hit stick. For an MP3 going
            // to out.wav, holds refuses MP3 in WAV, the encoding is cleared, and 24-bit is tried
            // first and kept.
            for (const int encoding : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT})
                if (!chosen.encoding && holds(encoding)) chosen.encoding = encoding;
            for (const Encoding& encoding : kEncodings)
                if (!chosen.encoding && holds(encoding.encoding))
                    chosen.encoding = encoding.encoding;
        }
    }
    // pcm8 is signed or unsigned, as the container stores 8-bit samples.
    if (chosen.encoding == SF_FORMAT_PCM_S8 && !holds(SF_FORMAT_PCM_S8) && holds(SF_FORMAT_PCM_U8))
        chosen.encoding = SF_FORMAT_PCM_U8;
    else if (chosen.encoding == SF_FORMAT_PCM_U8 && !holds(SF_FORMAT_PCM_U8) &&
             holds(SF_FORMAT_PCM_S8))
        chosen.encoding = SF_FORMAT_PCM_S8;
    // Checks every route to an encoding, --format included. Zero is left when no encoding in the
    // table fits.
    if (!chosen.encoding || !holds(chosen.encoding)) {
        // "pcm8" is listed when either 8-bit form fits, because the swap above makes that name
        // work for both.
        auto heldEncodings = [&](int inChannels) {
            std::string held;
            for (const Encoding& encoding : kEncodings)
                if (holds(encoding.encoding, inChannels) ||
                    (encoding.encoding == SF_FORMAT_PCM_S8 && holds(SF_FORMAT_PCM_U8, inChannels)))
                    held += (held.empty() ? "" : ", ") + std::string(encoding.name);
            return held;
        };
        const std::string container = containerName(chosen.container);
        const std::string held = heldEncodings(channels);
        // Nothing fits at this channel count but something does at one channel, so the channels
        // are the obstacle and not the encoding.
        if (held.empty() && channels > 1 && !heldEncodings(1).empty())
            throw Failure(Exit::usage, container + " holds mono audio only (" + heldEncodings(1) +
                                           "), and this render is " + std::to_string(channels) +
                                           " channels");
        std::string reason = container + " cannot hold " +
                             (chosen.encoding ? encodingName(chosen.encoding) : "these") +
                             " samples";
        if (!held.empty()) reason += "; it holds " + held + " (choose one with --format)";
        throw Failure(Exit::usage, reason);
    }
    // Comes last, once the encoding is final, since the limits belong to the codec and not to the
    // container.
    if (const std::string problem = rateProblem(chosen.encoding, sampleRate); !problem.empty())
        throw Failure(Exit::usage, problem + "; this render is at " + std::to_string(sampleRate) +
                                       " Hz (resample IN first, e.g. with sox)");
    return chosen;
}

}  // namespace cli
