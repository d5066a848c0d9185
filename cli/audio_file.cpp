/*
 * Reads audio through libsndfile as interleaved doubles and writes it in a chosen container and
 * encoding. The format functions turn names into libsndfile codes, and chooseOutputFormat settles
 * them against the input. AudioWriter converts samples in fixed-size pieces and hands them to
 * libsndfile on a descriptor from its OutputFile, which is a temporary file, a spool or the
 * destination itself. Nothing counts as finished until commit, which flushes, closes and then puts
 * the bytes in place; destroying a writer without it discards its temporary file. Temporary paths
 * are also kept in a static table that the signal handler reads.
 */
#include "audio_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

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

// The order has an effect: chooseOutputFormat falls back to the first entry the container holds,
// and error messages list the names in this order. Unsigned 8-bit has no entry of its own, as pcm8
// stands for both kinds.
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

// Compares exactly, so the name must already be in lower case. The pointer leads into the static
// table and stays valid.
const Container* findContainer(const std::string& name) {
    for (const Container& container : kContainers)
        if (name == container.name) return &container;
    return nullptr;
}

// Zero can mean "unknown" because no libsndfile encoding has that code.
int findEncoding(const std::string& name) {
    for (const Encoding& encoding : kEncodings)
        if (name == encoding.name) return encoding.encoding;
    return 0;
}

// Frames per libsndfile call: the files are read and written in pieces of
// this size whatever the block size.
constexpr std::size_t kIoFrames = 16384;

// The integer nearest to x, ties to even, for |x| < 2^51: adding and taking
// away 1.5 * 2^52 leaves no fraction bits in an IEEE double. The same in
// every build, without the C library's nearbyint (slow on i386).
inline double roundToInteger(double x) {
    constexpr double kShifter = 6755399441055744.0;
    // Between 2^52 and 2^53 neighbouring doubles are 1 apart, so the sum itself does the rounding:
    // 2.5 gives 2 and 3.5 gives 4. Compiler options that let floating-point terms be rearranged
    // would cancel the two steps and return x unchanged.
    return (x + kShifter) - kShifter;
}

// Temporary files still open when a signal ends the process are removed by
// the handler, so an interrupted render leaves nothing behind either.
constexpr int kMaxTemporaries = 4;
constexpr std::size_t kMaxPathBytes = 4096;
// Plain arrays, because a signal handler may run in the middle of an allocation and so must not
// touch the heap or a std::string.
char temporaries[kMaxTemporaries][kMaxPathBytes];
volatile std::sig_atomic_t temporaryInUse[kMaxTemporaries];

// Restoring the default action and raising the signal again lets the process end by that signal,
// so its parent sees an interruption and not an ordinary exit.
extern "C" void removeTemporariesAndExit(int signalNumber) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i]) unlink(temporaries[i]);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Runs when the first temporary file is made; later calls do nothing.
void installSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removeTemporariesAndExit);
    installed = true;
}

// Takes the first free slot. With no slot free, or a path too long for one, the file is simply not
// listed: the handler will not remove it, but OutputFile::discard still does.
void registerTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i) {
        if (temporaryInUse[i] || path.size() >= kMaxPathBytes) continue;
        std::memcpy(temporaries[i], path.c_str(), path.size() + 1);
        // Marked only after the path has been copied, so that the handler does not take up a slot
        // still being filled.
        temporaryInUse[i] = 1;
        return;
    }
}

// Frees the slot for another file. Callers do this once the path has been unlinked or renamed.
void forgetTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i] && path == temporaries[i]) temporaryInUse[i] = 0;
}

// Opens a new temporary file beside path, readable as an ordinary new file.
int openTemporaryBeside(const std::string& path, std::string& temporaryPath) {
    installSignalHandlers();
    // The temporary must share the target's folder, because rename and link in commit cannot cross
    // file systems. The leading dot keeps it out of plain listings.
    temporaryPath = folderOf(path) + "/." + baseName(path) + ".velmaris-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> name(temporaryPath.begin(), temporaryPath.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(path) + ": " + std::strerror(errno));
    temporaryPath = name.data();
    // mkstemp creates files for the owner alone. The process's mask can only be read by setting
    // it, so it is set to 0 and put back at once; a mask of 022 then gives mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    registerTemporary(temporaryPath);
    return descriptor;
}

// A file for bytes on their way to a stream: gone from the folder at once,
// so nothing is left whatever ends the process.
int openSpool() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/velmaris-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int descriptor = mkstemp(buffer.data());
    if (descriptor < 0)
        throw Failure(Exit::output, "cannot make a spool file in " + folderOf(name) + ": " +
                                        std::strerror(errno));
    unlink(buffer.data());
    return descriptor;
}

// Where the symbolic link at path points, relative to its folder resolved;
// empty when path is no link.
std::string linkTarget(const std::string& path) {
    struct stat status {};
    // A path that does not exist also gives an empty string, so followLinks takes it as the end of
    // the chain and not as an error.
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {};
    char text[kMaxPathBytes];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t length = readlink(path.c_str(), text, sizeof text - 1);
    if (length <= 0) return {};
    text[length] = '\0';
    // A relative link counts from the folder that holds it: /a/b pointing to "c" means /a/c.
    return text[0] == '/' ? std::string(text) : folderOf(path) + "/" + text;
}

constexpr int kMaxLinkDepth = 40;

// A symbolic link's final target, which need not exist yet.
std::string followLinks(const std::string& path) {
    std::string current = path;
    // The limit ends cycles, such as a link to itself. A chain of 39 links still resolves; at 40
    // the loop runs out and throws.
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        std::string next = linkTarget(current);
        if (next.empty()) return current;
        current = std::move(next);
    }
    throw Failure(Exit::output, path + ": too many levels of symbolic links");
}

// The folder's new entry on disk too, where the file system allows it.
void syncFolder(const std::string& folder) {
    // Renaming changes the folder, not the file, so the folder needs an fsync of its own for the
    // new name to survive a crash. Errors are ignored, as the file's contents are already on disk.
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

// A pipe or a nearly full disk may take only part of the bytes, so each round goes on from where
// the last one stopped. A call interrupted by a signal is repeated, and a result of zero counts as
// failure, since repeating it could loop for ever.
void writeAll(int descriptor, const char* bytes, std::size_t count, const std::string& path) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t step = ::write(descriptor, bytes + done, count - done);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
        done += static_cast<std::size_t>(step);
    }
}

// Everything in `from`, from its start, to `to`.
void copyFile(int from, int to, const std::string& path) {
    // Writing left the file offset at some later point, and reading would start from there. The
    // descriptor libsndfile used is a duplicate and shares this offset.
    if (lseek(from, 0, SEEK_SET) != 0)
        throw Failure(Exit::output,
                      "cannot read back the spool file: " + std::string(std::strerror(errno)));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw Failure(Exit::output,
                          "cannot read back the spool file: " + std::string(std::strerror(errno)));
        if (got == 0) return;
        writeAll(to, buffer.data(), static_cast<std::size_t>(got), path);
    }
}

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

// Zero means "not integer PCM", and AudioWriter uses it to choose the kind of buffer.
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

// Samples as they are, not coded: integers and floats.
bool isPlainSamples(int encoding) {
    return integerBits(encoding) != 0 || encoding == SF_FORMAT_FLOAT ||
           encoding == SF_FORMAT_DOUBLE;
}

// The rates a codec holds, where libsndfile's format check does not say.
std::string rateProblem(int encoding, int rate) {
    // Only exact rates match: 44100 passes for MP3 but not for Opus. An empty result means there
    // is no problem.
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
    return {};
}

}  // namespace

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

// Either half may be missing and is then left at zero for chooseOutputFormat to settle. ":float"
// names only an encoding and "wav" only a container, while "WAV:pcm16" sets both, as case does not
// matter.
AudioFormat parseFormat(const std::string& text) {
    const std::string lower = lowerCase(text);
    const auto colon = lower.find(':');
    const std::string container = lower.substr(0, colon);
    const std::string encoding = colon == std::string::npos ? "" : lower.substr(colon + 1);
    AudioFormat format;
    if (!container.empty()) {
        const Container* found = findContainer(container);
        if (!found)
            throw Failure(Exit::usage, "unknown container '" + container + "' in --format (" +
                                           containerNames() + ")");
        format.container = found->container;
        // The container's own codec goes in first so that a named encoding can replace it: "ogg"
        // gives Vorbis, "ogg:opus" gives Opus.
        format.encoding = found->codec;
    }
    if (!encoding.empty()) {
        format.encoding = findEncoding(encoding);
        if (!format.encoding)
            throw Failure(Exit::usage, "unknown encoding '" + encoding + "' in --format (" +
                                           encodingNames() + ")");
    }
    // Reached with zeros for an empty text or a lone ":".
    if (!format.container && !format.encoding)
        throw Failure(Exit::usage, "--format needs CONTAINER, CONTAINER:ENCODING or :ENCODING");
    return format;
}

// An empty result means the name does not decide, as for a stream or a name without an extension.
// An unknown extension is an error, so a mistyped name does not quietly get the input's format.
AudioFormat formatForPath(const std::string& path) {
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
    // A container named in the request keeps the file name out of the decision, so with --format
    // OUT may have any extension. A request for an encoding alone still takes its container from
    // the name. Whatever both leave open comes from the input.
    const AudioFormat named = requested.container ? AudioFormat{} : formatForPath(outPath);
    AudioFormat chosen;
    chosen.container = requested.container ? requested.container : named.container;
    if (!chosen.container) chosen.container = inputCode & SF_FORMAT_TYPEMASK;
    chosen.encoding = requested.encoding ? requested.encoding : named.encoding;
    // Asks whether the chosen container takes an encoding at this rate, so chosen.container must
    // be settled before the first call. Zero for inChannels stands for the render's own channel
    // count.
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
        // A plain encoding that does not fit is kept and refused further down: float input to a
        // FLAC file gives an error that lists what FLAC holds, not a silent loss of precision.
        chosen.encoding = inputCode & SF_FORMAT_SUBMASK;
        // IN's encoding, where the container holds it. A codec's samples
        // (MP3, Vorbis) have no precision to keep: elsewhere they become
        // 24-bit, else the first encoding the container holds.
        if (!isPlainSamples(chosen.encoding) && !holds(chosen.encoding)) {
            chosen.encoding = 0;
            for (const int encoding : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT})
                if (!chosen.encoding && holds(encoding)) chosen.encoding = encoding;
            // Reached with zero only if none of the three above fits. The test inside stops
            // further assignments, so the first match wins.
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
    if (!chosen.encoding || !holds(chosen.encoding)) {
        // pcm8 is listed when the container holds either kind of 8-bit sample, matching the swap
        // above.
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
        // If nothing fits at this channel count but something does at one channel, the channels
        // are the obstacle and not the encoding, so the message says that.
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
    if (const std::string problem = rateProblem(chosen.encoding, sampleRate); !problem.empty())
        throw Failure(Exit::usage, problem + "; this render is at " + std::to_string(sampleRate) +
                                       " Hz (resample IN first, e.g. with sox)");
    return chosen;
}

AudioReader::AudioReader(const std::string& path) : filePath(path) {
    if (path == "-") {
        // SF_FALSE leaves standard input open when libsndfile closes its handle, since the
        // descriptor is not the reader's to close.
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
        if (!file)
            throw Failure(Exit::inputFile, std::string("standard input is not audio that "
                                                       "libsndfile can read from a stream (") +
                                               sf_strerror(nullptr) + ")");
    } else {
        // Asking the system first gives its own reason, such as a missing file or a refused
        // permission, and tells a folder apart from a file in an unknown format.
        struct stat status {};
        if (stat(path.c_str(), &status) != 0)
            throw Failure(Exit::inputFile, path + ": " + std::strerror(errno));
        if (S_ISDIR(status.st_mode))
            throw Failure(Exit::inputFile, path + " is a folder, not an audio file");
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (!file)
            throw Failure(Exit::inputFile, path +
                                               " is not an audio file that libsndfile can read (" +
                                               sf_strerror(nullptr) + ")");
    }
    // Later code sizes its buffers by the channel count. The file is closed by hand because a
    // constructor that throws does not run its own destructor.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        file = nullptr;
        throw Failure(Exit::inputFile, path + " declares no channels or no sample rate");
    }
    // libsndfile reads a cut file as far as it goes and notes in its log
    // what the header promised: "data : 1764000 (should be 956)".
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        long long declared = 0, actual = 0;
        // Both tags are four characters long, so scanning starts right after them. In the example
        // above, 1764000 becomes promised and 956 becomes present. A line where the actual size is
        // not the smaller one is ignored.
        if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) &&
            std::sscanf(line.c_str() + 4, " : %lld (should be %lld)", &declared, &actual) == 2 &&
            actual < declared) {
            promised = declared;
            present = actual;
        }
    }
}

AudioReader::~AudioReader() {
    if (file) sf_close(file);
}

// Returns -1 when the length is not known, which includes a declared length of zero. The upper
// limit of 2^40 frames is about 289 days at 44100 Hz, so real recordings stay below it.
std::int64_t AudioReader::frames() const noexcept {
    // A stream's header may hold any number, up to "all there is".
    if (info.frames <= 0 || info.frames >= (std::int64_t{1} << 40)) return -1;
    return info.frames;
}

// Serves requests of any size from one buffer: at 64 frames a call, a full buffer lasts for 256
// calls. Fewer frames than asked for come back only at the end of the input, and calls after that
// return 0.
std::size_t AudioReader::read(double* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(info.channels);
    std::size_t done = 0;
    while (done < frames) {
        // Refills only when the last buffered frame has been handed out, so no frame is lost or
        // repeated between calls.
        if (bufferStart == bufferedFrames) {
            buffer.resize(kIoFrames * channels);
            const sf_count_t got =
                sf_readf_double(file, buffer.data(), static_cast<sf_count_t>(kIoFrames));
            // A read of zero frames is the normal end unless libsndfile also reports an error.
            if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR))
                throw Failure(Exit::inputFile,
                              "cannot read " + filePath + ": " + sf_strerror(file));
            bufferedFrames = static_cast<std::size_t>(got);
            bufferStart = 0;
            // Counted as the buffer is filled, so the count may run ahead of the frames the caller
            // has taken.
            for (std::size_t i = 0; i < bufferedFrames * channels; ++i)
                if (!std::isfinite(buffer[i])) ++nonFinite;
            if (bufferedFrames == 0) break;
        }
        // The smaller of what is still wanted and what is still buffered, so neither array is
        // overrun.
        const std::size_t count = std::min(frames - done, bufferedFrames - bufferStart);
        std::copy_n(buffer.data() + bufferStart * channels, count * channels,
                    interleaved + done * channels);
        bufferStart += count;
        done += count;
    }
    return done;
}

namespace {

// The descriptors velmaris was started with, listed before it opens any of
// its own, so that /dev/fd/N never names a file velmaris opened itself.
std::vector<int> listOpenDescriptors() {
    std::vector<int> open;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return {-1};  // not known: any open descriptor counts
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // "." and ".." are no numbers and drop out. The descriptor that reads this folder is left
        // out too, as it closes below and its number may then go to a file opened later.
        if (*end == '\0' && end != entry->d_name && number != dirfd(folder))
            open.push_back(static_cast<int>(number));
    }
    closedir(folder);
    return open;
}

// Filled during start-up because it is a namespace-scope object. Turned into a static made on
// first use, it could list files opened in the meantime.
const std::vector<int> startingDescriptors = listOpenDescriptors();

bool wasOpenAtStart(int descriptor) {
    if (startingDescriptors == std::vector<int>{-1}) return fcntl(descriptor, F_GETFD) >= 0;
    return std::find(startingDescriptors.begin(), startingDescriptors.end(), descriptor) !=
           startingDescriptors.end();
}

}  // namespace

// Returns the descriptor that a path such as /dev/fd/3 stands for, or -1 for an ordinary path. It
// throws when the path names a descriptor that was not open at the start or is closed by now.
int descriptorNamed(const std::string& path) {
    // /dev/stdout leads to /proc/self/fd/1, whose own link text ("pipe:[...]")
    // is no path: the name is recognised before that link is read.
    const std::string folders[] = {"/dev/fd/", "/proc/self/fd/",
                                   "/proc/" + std::to_string(getpid()) + "/fd/"};
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth && !current.empty(); ++depth) {
        for (const std::string& folder : folders) {
            if (current.compare(0, folder.size(), folder) != 0) continue;
            const std::string number = current.substr(folder.size());
            // Only one to six digits count, which also keeps atoi within range. Something like
            // "/dev/fd/3x" is treated as an ordinary path.
            if (number.empty() || number.size() > 6 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int descriptor = std::atoi(number.c_str());
            if (!wasOpenAtStart(descriptor) || fcntl(descriptor, F_GETFD) < 0)
                throw Failure(Exit::output, path + " names descriptor " + number +
                                                ", which velmaris was not given open");
            return descriptor;
        }
        current = linkTarget(current);
    }
    // A cycle of links ends here as well; followLinks is what reports it.
    return -1;
}

bool writesToStandardOutput(const std::string& path) {
    return path == "-" || descriptorNamed(path) == STDOUT_FILENO;
}

// Looks at the destination without changing it. A file may still appear after this check, so
// commit tests again at the moment it puts the result in place.
void checkMayWrite(const std::string& path, bool overwrite) {
    if (path.empty()) throw Failure(Exit::usage, "an output file name is empty");
    if (path == "-" || descriptorNamed(path) >= 0) return;
    const std::string target = followLinks(path);
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw Failure(Exit::output, path + " is a folder");
        if (!S_ISREG(status.st_mode)) return;  // a device or FIFO is written, not replaced
        if (!overwrite)
            throw Failure(Exit::output, path + " exists; use --overwrite to replace it");
    }
    // The temporary file is created and renamed in this folder, so it is the folder that must
    // allow writing and searching.
    if (access(folderOf(target).c_str(), W_OK | X_OK) != 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(target) + ": " + std::strerror(errno));
}

OutputFile::OutputFile(const std::string& given, bool overwriteExisting)
    : path(given), overwrite(overwriteExisting) {
    // The constructor first looks for a destination that is already open or can only be written
    // where it stands, and then picks the mode from it. An ordinary file gets no destination and
    // goes through a temporary file.
    checkMayWrite(path, overwrite);
    if (path == "-") {
        destination = STDOUT_FILENO;
    } else if (const int named = descriptorNamed(path); named >= 0) {
        // The shell opened it (> FILE, a pipe): written where it stands, as
        // standard output is.
        if ((fcntl(named, F_GETFL) & O_ACCMODE) == O_RDONLY)
            throw Failure(Exit::output, "cannot write " + path + ": it is open for reading only");
        // The duplicate is numbered 3 or higher, so discard can close it by its number alone and
        // leave the standard streams open.
        destination = fcntl(named, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (destination < 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
    } else {
        target = followLinks(path);
        struct stat status {};
        if (stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            destination = open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (destination < 0)
                throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
        } else if (stat(target.c_str(), &status) == 0 && status.st_nlink > 1) {
            // Another name leads to the same file. A rename would give this name a new file and
            // leave the others with the old bytes, so commit copies into the existing one.
            mode = Mode::copyInPlace;
        }
    }
    if (destination >= 0) {
        // A file that seeks (/dev/null) takes libsndfile's writes directly;
        // a pipe gets the finished file.
        if (lseek(destination, 0, SEEK_CUR) >= 0) {
            mode = Mode::direct;
            fd = destination;
        } else {
            // libsndfile goes back to complete the header once the length is known, which a pipe
            // does not allow, so the file is finished in a spool first.
            mode = Mode::spool;
            fd = openSpool();
        }
        return;
    }
    fd = openTemporaryBeside(target, temporaryPath);
    // A file replaced keeps its permissions, as one rewritten in place would.
    struct stat replaced {};
    if (stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        fchmod(fd, replaced.st_mode & 07777);
}

OutputFile::~OutputFile() {
    discard();
}

// Gives up whatever is still held, and may be called repeatedly, since each piece is cleared as it
// goes. In direct mode fd and destination are the same number, and the first test prevents closing
// it twice. Standard output stays open.
void OutputFile::discard() noexcept {
    if (fd >= 0 && fd != destination) close(fd);
    if (destination > STDERR_FILENO) close(destination);
    fd = destination = -1;
    if (!temporaryPath.empty()) {
        // Unlinked before it is forgotten: a signal between the two finds the path still listed,
        // and a second unlink does no harm.
        unlink(temporaryPath.c_str());
        forgetTemporary(temporaryPath);
        temporaryPath.clear();
    }
}

// Always throws. The caller's errno text has become a string by the time discard runs, so the
// close and unlink there cannot change the message.
void OutputFile::fail(const std::string& reason) {
    discard();
    throw Failure(Exit::output, "cannot write " + path + ": " + reason);
}

// Puts the finished bytes in place in the way the constructor chose. The file must be complete by
// now, so AudioWriter closes libsndfile's handle first. Any exception discards the temporary file
// before it goes on to the caller.
void OutputFile::commit() {
    try {
        switch (mode) {
            case Mode::direct: break;
            case Mode::spool: copyFile(fd, destination, path); break;
            case Mode::copyInPlace: {
                // The links share the file: its bytes change, not its name.
                const int into = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (into < 0) fail(std::strerror(errno));
                // Opening has emptied the target, so it is incomplete until this copy ends. The
                // temporary stays until the closing discard.
                copyFile(fd, into, path);
                const bool synced = fsync(into) == 0;
                if (close(into) != 0 || !synced) fail(std::strerror(errno));
                break;
            }
            case Mode::rename: {
                // The contents must be on disk before the name points to them, or a crash could
                // leave the target name on an incomplete file.
                if (fsync(fd) != 0) fail(std::strerror(errno));
                const int closing = fd;
                // Cleared before closing, so the discard inside fail does not close the same
                // number again.
                fd = -1;
                if (close(closing) != 0) fail(std::strerror(errno));
                // Without overwrite a hard link refuses a file that appeared
                // since the start.
                if (!overwrite) {
                    // link refuses an existing target in one step, where rename would replace it.
                    // On success the file has two names, and discard removes the temporary one.
                    if (link(temporaryPath.c_str(), target.c_str()) == 0) {
                        discard();
                        syncFolder(folderOf(target));
                        return;
                    }
                    if (errno == EEXIST)
                        throw Failure(Exit::output, path +
                                                        " appeared while rendering; not replaced "
                                                        "(use --overwrite)");
                    // Some file systems have no hard links: rename instead.
                }
                if (rename(temporaryPath.c_str(), target.c_str()) != 0) fail(std::strerror(errno));
                forgetTemporary(temporaryPath);
                // With the path empty, the final discard has nothing left to unlink.
                temporaryPath.clear();
                syncFolder(folderOf(target));
                break;
            }
        }
    } catch (...) {
        discard();
        throw;
    }
    // Closing can report a late write error, which discard would ignore, so a descriptor that is
    // ours is closed here and checked. Both fields hold the same number and are cleared together.
    if (mode == Mode::direct && destination > STDERR_FILENO) {
        const int closing = destination;
        fd = destination = -1;
        if (close(closing) != 0)
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(errno));
    }
    discard();
}

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& format, int channels,
                         int sampleRate, bool overwrite)
    : output(path, overwrite), channelCount(channels), encoding(format.encoding) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format.code();
    // output already exists at this point. Throwing destroys it, and its destructor removes the
    // temporary file.
    if (!sf_format_check(&info))
        throw Failure(Exit::usage, describeFormat(info.format) + " cannot hold " +
                                       std::to_string(channels) + " channels at " +
                                       std::to_string(sampleRate) + " Hz");
    // libsndfile gets a descriptor of its own: it closes that one, also when
    // it cannot open the file, and this one stays to be flushed.
    const int own = dup(output.descriptor());
    if (own < 0) output.fail(std::strerror(errno));
    file = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
    if (!file)
        output.fail("libsndfile cannot write " + describeFormat(info.format) + " at " +
                    std::to_string(sampleRate) + " Hz (" + sf_strerror(nullptr) + ")");
    // No PEAK chunk: it carries the time of writing, and the same render
    // should give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Concerns the conversions libsndfile makes from floating-point samples, as for A-law, where
    // values beyond full scale would otherwise wrap round. Integer PCM is clipped and counted in
    // write instead.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// The handle is closed in the body, before the output member is destroyed and discards the file.
// After commit or fail there is no handle left.
AudioWriter::~AudioWriter() {
    if (file) sf_close(file);
}

bool AudioWriter::writesNonFiniteAsZero() const noexcept {
    return encoding != SF_FORMAT_FLOAT && encoding != SF_FORMAT_DOUBLE;
}

// Closes libsndfile's handle and then lets output throw, so it does not return.
void AudioWriter::fail(const std::string& reason) {
    if (file) sf_close(file);
    file = nullptr;
    output.fail(reason);
}

// Converts samples straight into the buffer for the encoding and passes them on in pieces of
// kIoFrames, so the caller's block size does not change the calls libsndfile sees. Frames short of
// a full piece wait for the next write or for commit.
void AudioWriter::write(const double* interleaved, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(channelCount);
    const int bits = integerBits(encoding);
    // libsndfile takes ints at 32-bit full scale and keeps the top bits.
    const double scale = std::ldexp(1.0, bits - 1);
    // For 16 bits the scale is 32768, the highest code 32767 and the shift 16. A sample of 0.5
    // becomes 16384 and, shifted, 2^30, which is half of 32-bit full scale. A sample of 1.0
    // reaches 32768 and is clipped.
    const double highest = scale - 1.0;
    const int shift = 32 - bits;
    while (frames > 0) {
        // Takes no more than the buffer still has room for; a longer block goes round again after
        // the flush.
        const std::size_t count = std::min(frames, kIoFrames - pendingFrames);
        const std::size_t at = pendingFrames * channels;
        const std::size_t samples = count * channels;
        for (std::size_t i = 0; i < samples; ++i)
            if (!std::isfinite(interleaved[i])) ++nonFinite;
        if (bits) {
            // Has an effect only the first time, as the size is then always the same.
            codes.resize(kIoFrames * channels);
            for (std::size_t i = 0; i < samples; ++i) {
                double level = interleaved[i] * scale;
                if (!std::isfinite(interleaved[i])) level = 0.0;
                // Far beyond full scale is clipped all the same; held here,
                // it stays in the range where the rounding is exact.
                if (level > 2.0 * scale) level = 2.0 * scale;
                if (level < -2.0 * scale) level = -2.0 * scale;
                // Rounding comes before the test for clipping: at 16 bits 32767.4 becomes 32767
                // and is not counted, while 32767.5 goes to the even 32768 and is. A sample that
                // is not finite has already become 0, so it counts as nonFinite and not as
                // clipped.
                level = roundToInteger(level);
                if (level > highest) {
                    level = highest;
                    ++clipped;
                } else if (level < -scale) {
                    level = -scale;
                    ++clipped;
                }
                const auto code = static_cast<std::int32_t>(level);
                // Shifted as unsigned, because shifting a negative signed value left was undefined
                // before C++20. At 16 bits, -1 becomes -65536.
                codes[at + i] = static_cast<int>(static_cast<std::uint32_t>(code) << shift);
            }
        } else if (encoding == SF_FORMAT_FLOAT) {
            floats.resize(kIoFrames * channels);
            for (std::size_t i = 0; i < samples; ++i)
                floats[at + i] = static_cast<float>(interleaved[i]);
        } else {
            doubles.resize(kIoFrames * channels);
            // A codec (MP3, A-law) gets numbers: what is not finite becomes
            // 0 here, as in integer files.
            const bool asTheyAre = encoding == SF_FORMAT_DOUBLE;
            for (std::size_t i = 0; i < samples; ++i)
                doubles[at + i] = asTheyAre || std::isfinite(interleaved[i]) ? interleaved[i] : 0.0;
        }
        pendingFrames += count;
        interleaved += samples;
        frames -= count;
        if (pendingFrames == kIoFrames) flush();
    }
}

// The choice of buffer has to match the one in write, or samples from the wrong vector would go
// out. Writing fewer frames than given counts as failure.
void AudioWriter::flush() {
    if (pendingFrames == 0) return;
    const auto frames = static_cast<sf_count_t>(pendingFrames);
    sf_count_t written = 0;
    if (integerBits(encoding))
        written = sf_writef_int(file, codes.data(), frames);
    else if (encoding == SF_FORMAT_FLOAT)
        written = sf_writef_float(file, floats.data(), frames);
    else
        written = sf_writef_double(file, doubles.data(), frames);
    pendingFrames = 0;
    if (written != frames) fail(sf_strerror(file));
}

// The order is fixed: the last samples go out, sf_close completes the header, and only then may
// output move the file into place. file is cleared before the status is checked, so that the
// destructor does not close it a second time.
void AudioWriter::commit() {
    flush();
    const int status = sf_close(file);
    file = nullptr;
    if (status != 0) output.fail(sf_error_number(status));
    output.commit();
}

// Reads until the end and does not rely on a size, so a pipe works too. kind completes the message
// for a folder: "is a folder, not ...".
std::string readWholeFile(const std::string& path, const std::string& kind) {
    struct stat status {};
    // Opening a folder for reading succeeds and only the read fails, so it is caught here with a
    // clearer message.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw Failure(Exit::inputFile, path + " is a folder, not " + kind);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw Failure(Exit::inputFile, path + ": " + std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved because close may change errno before the message is built.
            const int error = errno;
            close(descriptor);
            throw Failure(Exit::inputFile, "cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(descriptor);
    return bytes;
}

// Goes through OutputFile as audio does, so streams, links and existing files are treated alike.
// An ordinary target keeps its old contents until commit, and a failed write discards the
// temporary file.
void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite) {
    OutputFile output(path, overwrite);
    try {
        writeAll(output.descriptor(), bytes.data(), bytes.size(), path);
    } catch (const Failure& failure) {
        output.fail(failure.what());
    }
    output.commit();
}

}  // namespace cli
