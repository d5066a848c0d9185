// Audio files through libsndfile: a reader, and a writer whose file reaches
// its name only when the whole render has succeeded, so a failed run never
// leaves a partial OUT. "-" names standard input or output.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A libsndfile format: container (SF_FORMAT_WAV, ...) and sample encoding
// (SF_FORMAT_PCM_16, ...). Zero in either means "not chosen".
struct AudioFormat {
    int container = 0;
    int encoding = 0;
    int code() const noexcept { return container | encoding; }
};

// "--format" text: CONTAINER, CONTAINER:ENCODING or :ENCODING, with the
// names that containerNames() and encodingNames() list. Throws
// Failure(usage) for anything else.
AudioFormat parseFormat(const std::string& text);
std::string containerNames();  // "wav, aiff, ..." for help and messages
std::string encodingNames();
// The container (and, for codecs such as Opus, the encoding) that a file
// name's extension asks for; nothing chosen for a name without one. Throws
// Failure(usage), listing the choices, for an extension velmaris does not
// know.
AudioFormat formatForPath(const std::string& path);
// "WAV, 24-bit integer", for messages and summaries.
std::string describeFormat(int code);
// The format OUT gets: what --format chose, else what OUT's name asks for,
// else IN's container; the encoding from --format, else the container's own
// codec, else IN's. Throws Failure(usage) for a combination, or a sample
// rate, that libsndfile cannot write.
AudioFormat chooseOutputFormat(const AudioFormat& requested, const std::string& outPath,
                               int inputCode, int channels, int sampleRate);

class AudioReader {
public:
    // Throws Failure(inputFile) with the reason.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    int channels() const noexcept { return info.channels; }
    int sampleRate() const noexcept { return info.samplerate; }
    // As the header says; negative when it does not say (a stream).
    std::int64_t frames() const noexcept;
    int format() const noexcept { return info.format; }
    const std::string& path() const noexcept { return filePath; }
    // The header promises more audio than the file holds: how many bytes
    // it promises and how many there are; 0 when it is whole.
    std::int64_t promisedBytes() const noexcept { return promised; }
    std::int64_t presentBytes() const noexcept { return present; }

    // Reads up to `frames` interleaved frames as doubles, full scale 1.0;
    // returns how many it read (0 at the end). Throws Failure(inputFile).
    std::size_t read(double* interleaved, std::size_t frames);
    // Samples read so far that were NaN or infinite.
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite; }

private:
    std::string filePath;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    std::int64_t promised = 0;
    std::int64_t present = 0;
    std::int64_t nonFinite = 0;
    // Read ahead in large pieces, so the block size does not set the
    // number of system calls.
    std::vector<double> buffer;
    std::size_t bufferedFrames = 0;
    std::size_t bufferStart = 0;
};

// Where finished bytes go. A regular file (new, or replaced with overwrite)
// is written beside its name, flushed to disk and renamed into place; one
// with other hard links is copied into place so the links keep it; a
// symbolic link is followed to its target. A device or FIFO, "-" for
// standard output and a descriptor named as /dev/stdout or /dev/fd/N is
// written, never replaced: directly when it can seek, else from a spool file
// at the end.
class OutputFile {
public:
    // Throws Failure(output) when path may not be written.
    OutputFile(const std::string& path, bool overwrite);
    ~OutputFile();  // without commit(), removes what it wrote
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int descriptor() const noexcept { return fd; }
    // Flushes and moves or copies the bytes to their place. Throws
    // Failure(output).
    void commit();
    [[noreturn]] void fail(const std::string& reason);

private:
    enum class Mode { rename, copyInPlace, direct, spool };
    void discard() noexcept;

    std::string path;    // as given
    std::string target;  // the file it comes to, links followed
    std::string temporaryPath;
    bool overwrite = false;
    Mode mode = Mode::rename;
    int fd = -1;           // what is written
    int destination = -1;  // spool and direct: the device, FIFO or standard output
};

class AudioWriter {
public:
    // Checks at once that `path` may be written and opens what it writes to.
    // Throws Failure(output) or, for a format libsndfile refuses,
    // Failure(usage).
    AudioWriter(const std::string& path, const AudioFormat& format, int channels, int sampleRate,
                bool overwrite);
    ~AudioWriter();  // without commit(), leaves nothing behind
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved frames, full scale 1.0. Integer encodings are rounded to
    // nearest and held to full scale here, by the same arithmetic in every
    // build; a NaN or infinite sample is written as 0 in every encoding but
    // the float ones, which get the values as they are.
    void write(const double* interleaved, std::size_t frames);
    // Closes the file and moves it to its name. Without overwrite it refuses
    // a file that appeared meanwhile rather than replace it.
    void commit();

    // Samples that were held to full scale, and those that were NaN or
    // infinite.
    std::int64_t clippedSamples() const noexcept { return clipped; }
    std::int64_t nonFiniteSamples() const noexcept { return nonFinite; }
    bool writesNonFiniteAsZero() const noexcept;  // all but float files

private:
    void fail(const std::string& reason);
    void flush();

    OutputFile output;
    int channelCount = 0;
    int encoding = 0;
    SNDFILE* file = nullptr;
    // Converted samples gather here and go to libsndfile in large pieces.
    std::vector<int> codes;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::size_t pendingFrames = 0;
    std::int64_t clipped = 0;
    std::int64_t nonFinite = 0;
};

// The open descriptor that path names through /dev/stdout, /dev/fd/N or
// /proc/self/fd/N (links followed), which is written as it stands; -1 for
// any other path. Throws Failure(output) when that descriptor is not open.
int descriptorNamed(const std::string& path);
// "-", /dev/stdout and the like: what velmaris says then goes to stderr.
bool writesToStandardOutput(const std::string& path);
// The whole of a small file: a preset, a list of points. Throws
// Failure(inputFile), saying that a folder is not `kind` ("a preset file").
std::string readWholeFile(const std::string& path, const std::string& kind);
// Writes bytes to path as OutputFile does. Throws Failure(output).
void writeFileAtomically(const std::string& path, const std::string& bytes, bool overwrite);
// Throws Failure(output) when path is a regular file (links followed) and
// overwrite is not set, or a folder.
void checkMayWrite(const std::string& path, bool overwrite);

}  // namespace cli
