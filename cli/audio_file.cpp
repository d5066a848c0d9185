#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iterator>
#include <vector>

#include "failure.h"

namespace cli {

namespace {

struct Named {
    const char* name;
    int code;
};

constexpr Named kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"aif", SF_FORMAT_AIFF},
    {"flac", SF_FORMAT_FLAC}, {"w64", SF_FORMAT_W64},   {"caf", SF_FORMAT_CAF},
};
constexpr Named kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE},
};

int lookUp(const Named* table, std::size_t count, const std::string& name) {
    for (std::size_t i = 0; i < count; ++i)
        if (name == table[i].name) return table[i].code;
    return 0;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files still open when a signal ends the process are removed by
// the handler, so an interrupted render leaves nothing behind either.
constexpr int kMaxTemporaries = 4;
constexpr std::size_t kMaxPathBytes = 4096;
char temporaries[kMaxTemporaries][kMaxPathBytes];
volatile std::sig_atomic_t temporaryInUse[kMaxTemporaries];

extern "C" void removeTemporariesAndExit(int signalNumber) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i]) unlink(temporaries[i]);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installSignalHandlers() {
    static bool installed = false;
    if (installed) return;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signalNumber, removeTemporariesAndExit);
    installed = true;
}

int registerTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i) {
        if (temporaryInUse[i] || path.size() >= kMaxPathBytes) continue;
        std::memcpy(temporaries[i], path.c_str(), path.size() + 1);
        temporaryInUse[i] = 1;
        return i;
    }
    return -1;
}

void forgetTemporary(const std::string& path) {
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i] && path == temporaries[i]) temporaryInUse[i] = 0;
}

// Opens a new temporary file beside path, readable as an ordinary new file.
int openTemporaryBeside(const std::string& path, std::string& temporaryPath) {
    installSignalHandlers();
    temporaryPath = folderOf(path) + "/." + baseName(path) + ".velmaris-XXXXXX";
    std::vector<char> name(temporaryPath.begin(), temporaryPath.end());
    name.push_back('\0');
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(path) + ": " + std::strerror(errno));
    temporaryPath = name.data();
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    registerTemporary(temporaryPath);
    return descriptor;
}

// Moves the finished temporary file to its name; without overwrite a hard
// link refuses a file that appeared since the start.
void moveIntoPlace(const std::string& temporaryPath, const std::string& path, bool overwrite) {
    if (!overwrite) {
        if (link(temporaryPath.c_str(), path.c_str()) == 0) {
            unlink(temporaryPath.c_str());
            forgetTemporary(temporaryPath);
            return;
        }
        const int reason = errno;
        if (reason == EEXIST) {
            unlink(temporaryPath.c_str());
            forgetTemporary(temporaryPath);
            throw Failure(Exit::output,
                          path + " appeared while rendering; not replaced (use --overwrite)");
        }
        // Some file systems have no hard links: fall through to rename.
    }
    if (rename(temporaryPath.c_str(), path.c_str()) != 0) {
        const int reason = errno;
        unlink(temporaryPath.c_str());
        forgetTemporary(temporaryPath);
        throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(reason));
    }
    forgetTemporary(temporaryPath);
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
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        default: return "compressed";
    }
}

const char* containerName(int container) {
    switch (container) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_OGG: return "Ogg";
        case SF_FORMAT_RF64: return "RF64";
        default: return "audio";
    }
}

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

}  // namespace

AudioFormat parseFormat(const std::string& text) {
    const std::string lower = lowerCase(text);
    const auto colon = lower.find(':');
    const std::string container = lower.substr(0, colon);
    const std::string encoding = colon == std::string::npos ? "" : lower.substr(colon + 1);
    AudioFormat format;
    if (!container.empty()) {
        format.container = lookUp(kContainers, std::size(kContainers), container);
        if (!format.container)
            throw Failure(Exit::usage, "unknown container '" + container +
                                           "' in --format (wav, aiff, flac, w64, caf)");
    }
    if (!encoding.empty()) {
        format.encoding = lookUp(kEncodings, std::size(kEncodings), encoding);
        if (!format.encoding)
            throw Failure(Exit::usage, "unknown encoding '" + encoding +
                                           "' in --format (pcm16, pcm24, pcm32, float, double)");
    }
    if (!format.container && !format.encoding)
        throw Failure(Exit::usage, "--format needs CONTAINER, CONTAINER:ENCODING or :ENCODING");
    return format;
}

int containerForPath(const std::string& path) {
    const std::string name = baseName(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return 0;
    return lookUp(kContainers, std::size(kContainers), lowerCase(name.substr(dot + 1)));
}

std::string describeFormat(int code) {
    return std::string(containerName(code & SF_FORMAT_TYPEMASK)) + ", " +
           encodingName(code & SF_FORMAT_SUBMASK);
}

AudioFormat chooseOutputFormat(const AudioFormat& requested, const std::string& outPath,
                               int inputCode, int channels) {
    AudioFormat chosen;
    chosen.container = requested.container ? requested.container : containerForPath(outPath);
    if (!chosen.container) chosen.container = inputCode & SF_FORMAT_TYPEMASK;
    chosen.encoding = requested.encoding ? requested.encoding : (inputCode & SF_FORMAT_SUBMASK);
    SF_INFO probe{};
    probe.channels = channels;
    probe.samplerate = 44100;
    probe.format = chosen.code();
    if (!sf_format_check(&probe)) {
        std::string reason = std::string(containerName(chosen.container)) + " cannot hold " +
                             encodingName(chosen.encoding) + " samples";
        if (!requested.encoding) reason += ": choose an encoding, e.g. --format flac:pcm24";
        throw Failure(Exit::usage, reason);
    }
    return chosen;
}

AudioReader::AudioReader(const std::string& path) : filePath(path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        throw Failure(Exit::inputFile, path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw Failure(Exit::inputFile, path + " is a folder, not an audio file");
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw Failure(Exit::inputFile, path + " is not an audio file that libsndfile can read (" +
                                           sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        file = nullptr;
        throw Failure(Exit::inputFile, path + " declares no channels or no sample rate");
    }
}

AudioReader::~AudioReader() {
    if (file) sf_close(file);
}

std::size_t AudioReader::read(double* interleaved, std::size_t frames) {
    const sf_count_t got = sf_readf_double(file, interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR))
        throw Failure(Exit::inputFile, "cannot read " + filePath + ": " + sf_strerror(file));
    return static_cast<std::size_t>(got);
}

void checkMayWrite(const std::string& path, bool overwrite) {
    if (path.empty()) throw Failure(Exit::usage, "an output file name is empty");
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw Failure(Exit::output, path + " is a folder");
        if (!overwrite)
            throw Failure(Exit::output, path + " exists; use --overwrite to replace it");
    }
    if (access(folderOf(path).c_str(), W_OK | X_OK) != 0)
        throw Failure(Exit::output,
                      "cannot write in " + folderOf(path) + ": " + std::strerror(errno));
}

AudioWriter::AudioWriter(const std::string& path, const AudioFormat& format, int channels,
                         int sampleRate, bool overwriteExisting)
    : targetPath(path),
      overwrite(overwriteExisting),
      channelCount(channels),
      encoding(format.encoding) {
    checkMayWrite(path, overwrite);
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = format.code();
    if (!sf_format_check(&info))
        throw Failure(Exit::usage, describeFormat(info.format) + " cannot hold " +
                                       std::to_string(channels) + " channels at " +
                                       std::to_string(sampleRate) + " Hz");
    const int descriptor = openTemporaryBeside(path, temporaryPath);
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        close(descriptor);
        fail("libsndfile cannot write " + describeFormat(info.format) + " (" +
             sf_strerror(nullptr) + ")");
    }
    // No PEAK chunk: it carries the time of writing, and the same render
    // should give the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
    if (file) sf_close(file);
    if (!temporaryPath.empty()) {
        unlink(temporaryPath.c_str());
        forgetTemporary(temporaryPath);
    }
}

void AudioWriter::fail(const std::string& reason) {
    if (file) sf_close(file);
    file = nullptr;
    unlink(temporaryPath.c_str());
    forgetTemporary(temporaryPath);
    temporaryPath.clear();
    throw Failure(Exit::output, "cannot write " + targetPath + ": " + reason);
}

void AudioWriter::write(const double* interleaved, std::size_t frames) {
    const std::size_t samples = frames * static_cast<std::size_t>(channelCount);
    sf_count_t written = 0;
    if (const int bits = integerBits(encoding)) {
        // libsndfile takes ints at 32-bit full scale and keeps the top bits.
        const double scale = std::ldexp(1.0, bits - 1);
        const double highest = scale - 1.0;
        const int shift = 32 - bits;
        std::vector<int> codes(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            double level = interleaved[i] * scale;
            if (std::isnan(level)) {
                ++nonFinite;
                level = 0.0;
            }
            level = std::nearbyint(level);  // infinities stay, and are held below
            if (level > highest) {
                level = highest;
                ++clipped;
            } else if (level < -scale) {
                level = -scale;
                ++clipped;
            }
            const auto code = static_cast<std::int64_t>(level);
            codes[i] = static_cast<int>(static_cast<std::uint32_t>(code) << shift);
        }
        written = sf_writef_int(file, codes.data(), static_cast<sf_count_t>(frames));
    } else if (encoding == SF_FORMAT_FLOAT) {
        std::vector<float> values(samples);
        for (std::size_t i = 0; i < samples; ++i) values[i] = static_cast<float>(interleaved[i]);
        written = sf_writef_float(file, values.data(), static_cast<sf_count_t>(frames));
    } else {
        written = sf_writef_double(file, interleaved, static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames)) fail(sf_strerror(file));
}

void AudioWriter::commit() {
    const int status = sf_close(file);
    file = nullptr;
    if (status != 0) fail(sf_error_number(status));
    const std::string finished = temporaryPath;
    temporaryPath.clear();
    moveIntoPlace(finished, targetPath, overwrite);
}

void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite) {
    checkMayWrite(path, overwrite);
    std::string temporaryPath;
    const int descriptor = openTemporaryBeside(path, temporaryPath);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t step = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (step <= 0) {
            const int reason = errno;
            close(descriptor);
            unlink(temporaryPath.c_str());
            forgetTemporary(temporaryPath);
            throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(reason));
        }
        done += static_cast<std::size_t>(step);
    }
    if (close(descriptor) != 0) {
        const int reason = errno;
        unlink(temporaryPath.c_str());
        forgetTemporary(temporaryPath);
        throw Failure(Exit::output, "cannot write " + path + ": " + std::strerror(reason));
    }
    moveIntoPlace(temporaryPath, path, overwrite);
}

}  // namespace cli
